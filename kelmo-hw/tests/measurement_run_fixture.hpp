#pragma once
// Whole batches on the simulated rig in virtual time: a stage that moves the simulated array at once, a
// clock that can set the cancel flag at a virtual deadline, and a rig with a two-height, two-repeat batch.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelmo/hw/calibration_cache.hpp"
#include "kelmo/hw/measurement.hpp"
#include "kelmo/hw/output_volume.hpp"
#include "motion_test_support.hpp"
#include "sim_rig_fixture.hpp"

namespace kelmo::hw::testing {

// A stage that moves the simulated array at once and remembers every target.
class RecordingStage final : public MotionController {
  public:
    explicit RecordingStage(SimWorld& world) : world_(world) {}
    kelmo::Status set_pos(double target_mm) override {
        targets.push_back(target_mm);
        world_.stage_height_mm = target_mm;
        return {};
    }
    std::string_view port_name() const override { return "/dev/pts/7"; }
    std::vector<double> targets;

  private:
    SimWorld& world_;
};

// A clock that sets the cancel flag once the virtual time passes a deadline (armed by the test).
class CancellingClock final : public kelmo::Clock {
  public:
    CancellingClock(kelmo::VirtualClock& inner, CancelFlag cancel)
        : inner_(inner), cancel_(std::move(cancel)) {}
    SteadyTime now() const override { return inner_.now(); }
    SystemTime system_now() const override { return inner_.system_now(); }
    void sleep_for(std::chrono::nanoseconds d) override {
        slices.push_back(d);
        inner_.sleep_for(d);
        if (deadline && inner_.now() >= *deadline) cancel_->store(true);
    }
    bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline_time,
                    const std::function<bool()>& pred) override {
        return inner_.wait_until(cv, lock, deadline_time, pred);
    }
    std::optional<SteadyTime> deadline;
    std::vector<std::chrono::nanoseconds> slices;

  private:
    kelmo::VirtualClock& inner_;
    CancelFlag cancel_;
};

// The calibration asset of the rig's 4x4 array (serial suffix 1607, the one its profile offers first), and a
// calibration file of one constant sensitivity for every channel and frequency.
inline constexpr const char* kRigAsset = "Infineon18_423855W260301Y51607_plane_wave_sensitivity.json";

inline std::string flat_calibration(std::size_t channels, double real, double imag) {
    CalibrationCache cache;
    cache.source_file = "Array1607_measured.mat";
    cache.freq = {20.0, 10000.0};
    cache.real.assign(2, std::vector<double>(channels, real));
    cache.imag.assign(2, std::vector<double>(channels, imag));
    return kelmo::json::write_compact(cache);
}

using test_support::read_text;

// Two heights, two repeats, one result file: a sweep the room analysis can use.
inline MeasurementRunRequest batch_config(const std::filesystem::path& output_root) {
    MeasurementRunRequest c;
    c.profile = "4x4_18mic";
    c.serial_suffix = "1607";
    c.measurement_z_mm = {20.0, 50.0};
    c.archive_dir = "Room2";
    c.file_prefix = "Air";
    c.demo_index_start = 1;
    c.demo_index_end = 1;
    c.repeats_per_pos = 2;
    c.system_volume_percent = 62.5;
    c.stimulus_type = " sweep ";
    c.frequency_min_hz = 200.0;
    c.frequency_max_hz = 4000.0;
    c.stimulus_duration_s = 0.5;
    c.post_recording_silence_s = 0.6;
    c.output_root = output_root.string();
    return c;
}

struct RunnerRig {
    SimRig rig;
    ScratchDir dir;
    RecordingStage stage{rig.world};
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    CancellingClock clock{rig.clock, cancel};
    std::vector<MeasurementProgressEvent> events;
    std::function<void(const MeasurementProgressEvent&)> on_event;
    MeasurementRunEnvironment environment;
    std::vector<std::string> hardware_log;

    RunnerRig() {
        environment.clock = &clock;
        environment.temp_dir = dir.path() / "tmp";
        environment.hardware_log = [this](std::string_view line) { hardware_log.emplace_back(line); };
        environment.set_volume = [this](double percent, std::string_view pattern,
                                        std::vector<std::string>& log) {
            set_simulated_volume(percent, pattern, rig.world, log);
        };
    }

    std::filesystem::path output_root() const { return dir.path() / "out"; }

    MeasurementRunRequest config() const { return batch_config(output_root()); }

    kelmo::Result<MeasurementRunReport> run(MeasurementRunRequest c) {
        const MeasurementProgressSink sink = [this](MeasurementProgressEvent e) {
            events.push_back(e);
            if (on_event) on_event(events.back());
        };
        return run_measurement(std::move(c), sink, &stage, cancel, environment);
    }

    SimDeviceSpec& array_device() { return rig.device(0); }
};

}  // namespace kelmo::hw::testing
