#pragma once
// The records of one measurement batch: what it is to do (MeasurementRunRequest, as the interface sends it),
// its progress events and its report (written compact to the interface, every optional member as null when
// absent), the calibration status every report carries, and one audio endpoint of the device list.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/json.hpp"

namespace kelmo::hw {

// What a measurement batch is to do: the argument `request` of the start-measurement command. Every member
// is required except `outputDeviceName` (null or absent: none); other members are ignored.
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
    bool operator==(const MeasurementRunRequest&) const = default;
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

// Phase names of the progress events.
namespace phase {
inline constexpr std::string_view kSetup = "setup";
inline constexpr std::string_view kStimulus = "stimulus";
inline constexpr std::string_view kHardware = "hardware";
inline constexpr std::string_view kMotion = "motion";
inline constexpr std::string_view kCalibration = "calibration";
inline constexpr std::string_view kCapture = "capture";
inline constexpr std::string_view kProcessing = "processing";
inline constexpr std::string_view kSaving = "saving";
inline constexpr std::string_view kComplete = "complete";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kCancelled = "cancelled";
}  // namespace phase

// One progress report of a running batch (payload of "measurement-progress").
struct MeasurementProgressEvent {
    std::string phase;
    std::string message;
    double progress = 0.0;                        // 0 .. 1
    std::optional<std::uint64_t> position_index;  // 1-based
    std::optional<std::uint64_t> position_count;
    std::optional<std::uint64_t> repeat_index;  // 1-based; absent while the stage moves
    std::optional<std::uint64_t> repeat_count;
    bool operator==(const MeasurementProgressEvent&) const = default;
};
KELMO_JSON_RECORD(MeasurementProgressEvent, "MeasurementProgressEvent",
                  field("phase", &MeasurementProgressEvent::phase),
                  field("message", &MeasurementProgressEvent::message),
                  field("progress", &MeasurementProgressEvent::progress),
                  field("positionIndex", &MeasurementProgressEvent::position_index),
                  field("positionCount", &MeasurementProgressEvent::position_count),
                  field("repeatIndex", &MeasurementProgressEvent::repeat_index),
                  field("repeatCount", &MeasurementProgressEvent::repeat_count));

// Receives every progress event of a run; cannot fail towards the runner.
using MeasurementProgressSink = std::function<void(MeasurementProgressEvent)>;

// Which calibration the runner finds for a profile, a serial suffix and a calibration folder, and how.
struct CalibrationCacheStatus {
    std::string profile;
    std::string serial_suffix;
    std::string asset_name;                  // empty when none exists for the pair
    std::optional<std::string> source_file;  // set only when a calibration loaded
    std::string source_kind;  // "external_cache", "builtin_fallback", "parse_failed", "missing"
    std::optional<std::string> source_path;
    bool ready = false;
    bool production_safe = false;
    std::string message;
    bool operator==(const CalibrationCacheStatus&) const = default;
};
KELMO_JSON_RECORD(CalibrationCacheStatus, "CalibrationCacheStatus",
                  field("profile", &CalibrationCacheStatus::profile),
                  field("serialSuffix", &CalibrationCacheStatus::serial_suffix),
                  field("assetName", &CalibrationCacheStatus::asset_name),
                  field("sourceFile", &CalibrationCacheStatus::source_file),
                  field("sourceKind", &CalibrationCacheStatus::source_kind),
                  field("sourcePath", &CalibrationCacheStatus::source_path),
                  field("ready", &CalibrationCacheStatus::ready),
                  field("productionSafe", &CalibrationCacheStatus::production_safe),
                  field("message", &CalibrationCacheStatus::message));

// The outcome of one planned output (one result file) of a batch.
struct MeasurementRunEntry {
    std::uint64_t index = 0;
    bool success = false;
    std::optional<std::string> path;
    std::string display_name;
    std::optional<std::string> inspection_file;
    std::optional<std::string> error;
    bool operator==(const MeasurementRunEntry&) const = default;
};
KELMO_JSON_RECORD(MeasurementRunEntry, "MeasurementRunEntry", field("index", &MeasurementRunEntry::index),
                  field("success", &MeasurementRunEntry::success), field("path", &MeasurementRunEntry::path),
                  field("displayName", &MeasurementRunEntry::display_name),
                  field("inspectionFile", &MeasurementRunEntry::inspection_file),
                  field("error", &MeasurementRunEntry::error));

// The outcome of a whole batch (the start-measurement command's result).
struct MeasurementRunReport {
    bool success = false;
    std::vector<std::string> saved_files;
    std::vector<MeasurementRunEntry> entries;
    std::optional<std::string> inspection_file;
    CalibrationCacheStatus calibration;
    std::vector<std::string> log;
    bool operator==(const MeasurementRunReport&) const = default;
};
KELMO_JSON_RECORD(MeasurementRunReport, "MeasurementRunReport",
                  field("success", &MeasurementRunReport::success),
                  field("savedFiles", &MeasurementRunReport::saved_files),
                  field("entries", &MeasurementRunReport::entries),
                  field("inspectionFile", &MeasurementRunReport::inspection_file),
                  field("calibration", &MeasurementRunReport::calibration),
                  field("log", &MeasurementRunReport::log));

// One audio endpoint of the device list (in memory only).
struct AudioDeviceInfo {
    std::string name;
    bool is_input = false;
    bool is_output = false;
    bool operator==(const AudioDeviceInfo&) const = default;
};

}  // namespace kelmo::hw
