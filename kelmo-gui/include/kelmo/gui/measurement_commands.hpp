#pragma once
// The measurement screen's native side: the run guard that lets one batch run at a time and carries the
// stop request to it, the request records of a batch and of the audio tests, and the test report.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/hw/types.hpp"

namespace kelmo::gui {

// A run's cancel flag, shared by the run state, the command's task and the runner. Two tokens are the same
// token only when they are the same object.
using RunToken = std::shared_ptr<std::atomic<bool>>;
RunToken new_run_token();

inline constexpr std::string_view kMeasurementAlreadyRunning = "measurement is already running";

// One lock over an optional run token. Empty: no batch. A token with a clear flag: a batch is running. A
// token with a set flag: the batch was asked to stop and is winding down.
class MeasurementRunState {
  public:
    // Claims the slot for `token`, replacing a cancelled one; refused while a batch runs un-cancelled.
    Status begin(const RunToken& token);
    // Empties the slot if it still holds this very token.
    void finish(const RunToken& token);
    // Sets the stored token's flag; false when no batch holds the slot.
    bool cancel();
    // Whether a token holds the slot.
    bool occupied() const;

  private:
    mutable std::mutex mutex_;
    RunToken token_;
};

// Holds the slot for one batch and releases it on every way out of the scope.
class RunSlot {
  public:
    RunSlot(MeasurementRunState& state, RunToken token) : state_(&state), token_(std::move(token)) {}
    ~RunSlot() {
        if (state_) state_->finish(token_);
    }
    RunSlot(RunSlot&& other) noexcept : state_(other.state_), token_(std::move(other.token_)) {
        other.state_ = nullptr;
    }
    RunSlot(const RunSlot&) = delete;
    RunSlot& operator=(const RunSlot&) = delete;
    RunSlot& operator=(RunSlot&&) = delete;
    const RunToken& token() const { return token_; }

  private:
    MeasurementRunState* state_;
    RunToken token_;
};

struct MeasurementRunRequest {
    std::string profile;
    std::string serial_suffix;
    std::vector<double> measurement_z_mm;
    std::string archive_dir;
    std::string file_prefix;
    std::uint64_t demo_index_start = 0;
    std::uint64_t demo_index_end = 0;
    std::uint64_t repeats_per_pos = 0;
    double system_volume_percent = 0.0;
    std::string stimulus_type;
    double frequency_min_hz = 0.0;
    double frequency_max_hz = 0.0;
    double stimulus_duration_s = 0.0;
    double post_recording_silence_s = 0.0;
    std::optional<std::string> output_device_name;
    std::string output_root;
    std::string calibration_cache_dir;
};
KELMO_JSON_RECORD(MeasurementRunRequest, "MeasurementRunRequest",
                  field("profile", &MeasurementRunRequest::profile),
                  field("serialSuffix", &MeasurementRunRequest::serial_suffix),
                  field("measurementZMm", &MeasurementRunRequest::measurement_z_mm),
                  field("archiveDir", &MeasurementRunRequest::archive_dir),
                  field("filePrefix", &MeasurementRunRequest::file_prefix),
                  field("demoIndexStart", &MeasurementRunRequest::demo_index_start),
                  field("demoIndexEnd", &MeasurementRunRequest::demo_index_end),
                  field("repeatsPerPos", &MeasurementRunRequest::repeats_per_pos),
                  field("systemVolumePercent", &MeasurementRunRequest::system_volume_percent),
                  field("stimulusType", &MeasurementRunRequest::stimulus_type),
                  field("frequencyMinHz", &MeasurementRunRequest::frequency_min_hz),
                  field("frequencyMaxHz", &MeasurementRunRequest::frequency_max_hz),
                  field("stimulusDurationS", &MeasurementRunRequest::stimulus_duration_s),
                  field("postRecordingSilenceS", &MeasurementRunRequest::post_recording_silence_s),
                  field("outputDeviceName", &MeasurementRunRequest::output_device_name),
                  field("outputRoot", &MeasurementRunRequest::output_root),
                  field("calibrationCacheDir", &MeasurementRunRequest::calibration_cache_dir));

// The request's 17 values moved over unchanged.
hw::MeasurementRunConfig run_config(MeasurementRunRequest request);

struct AudioTestRequest {
    std::string profile;
    std::optional<std::string> output_device_name;
};
KELMO_JSON_RECORD(AudioTestRequest, "AudioTestRequest", field("profile", &AudioTestRequest::profile),
                  field("outputDeviceName", &AudioTestRequest::output_device_name));

struct AudioTestReport {
    bool success = true;
    std::vector<std::string> log;
};
KELMO_JSON_RECORD(AudioTestReport, "AudioTestReport", field("success", &AudioTestReport::success),
                  field("log", &AudioTestReport::log));

}  // namespace kelmo::gui
