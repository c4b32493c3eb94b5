#pragma once
// Pieces shared by the measurement commands' tests: a start request the simulated rig can run, its argument
// object, and progress events without a position.

#include <filesystem>
#include <optional>
#include <string>

#include "kelmo/core/json.hpp"
#include "kelmo/hw/measurement.hpp"
#include "kelmo/hw/types.hpp"

namespace kelmo::gui::testing {

// Two heights on the 4x4 array, one capture each, one result file under `output_root`.
inline hw::MeasurementRunRequest simulated_rig_request(const std::filesystem::path& output_root) {
    hw::MeasurementRunRequest r;
    r.profile = "4x4_18mic";
    r.serial_suffix = "1607";
    r.measurement_z_mm = {20.0, 50.0};
    r.archive_dir = "Room2";
    r.file_prefix = "Air";
    r.demo_index_start = 1;
    r.demo_index_end = 1;
    r.repeats_per_pos = 1;
    r.system_volume_percent = 62.5;
    r.stimulus_type = "sweep";
    r.frequency_min_hz = 200.0;
    r.frequency_max_hz = 4000.0;
    r.stimulus_duration_s = 0.5;
    r.post_recording_silence_s = 0.6;
    r.output_root = output_root.string();
    return r;
}

// The start command's argument object.
inline std::string start_args(const hw::MeasurementRunRequest& r) {
    return "{\"request\":" + json::write_compact(r) + "}";
}

// An event that carries no position.
inline hw::MeasurementProgressEvent unplaced(std::string phase, std::string message, double progress) {
    return {std::move(phase), std::move(message), progress,    std::nullopt,
            std::nullopt,     std::nullopt,       std::nullopt};
}

}  // namespace kelmo::gui::testing
