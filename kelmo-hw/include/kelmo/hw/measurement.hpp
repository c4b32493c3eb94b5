#pragma once
// The measurement runner: one batch from a run configuration to result files, an inspection preview and a
// run report, with progress events, cancellation and the small helpers the batch is made of (plans, run
// folders, the last-position file, the inspection preview, the repeat check and the result assembly).
//
// Starting a batch (what the start-measurement command does):
//
//     auto cancel = std::make_shared<std::atomic<bool>>(false);
//     auto report = run_measurement(std::move(request), sink, &controller, cancel);
//
// `report` is an error only for a failure before the run folder exists; from then on every outcome is a
// report. Setting `*cancel` stops the batch at its next check (within 100 ms during a travel wait). The run
// folder holds "run-log.txt", written as the batch goes; a batch that saves no result file removes the
// folder (and the parents it created) when it ends. Every batch adds one line to the hardware log.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/alignment.hpp"
#include "kelmo/core/clock.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/core/fft_utils.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/types.hpp"
#include "kelmo/hw/motion.hpp"
#include "kelmo/hw/types.hpp"

namespace kelmo::hw {

// ---------------------------------------------------------------------------------------------------------
// Cancellation

// The run's cancel flag, shared with whoever may stop it; null means the run cannot be cancelled.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::chrono::milliseconds kCancelSlice{100};

// True when a flag is given and set.
bool cancel_requested(const CancelFlag& cancel);
// Fails with "measurement cancelled" when a flag is given and set.
Status check_cancel(const CancelFlag& cancel);
// Sleeps `duration` on `clock` in slices of at most 100 ms, reading the flag before every slice and once
// after the last; fails with "measurement cancelled" as soon as it reads it set. Without a flag it cannot
// fail.
Status sleep_with_cancel(Clock& clock, const CancelFlag& cancel, std::chrono::nanoseconds duration);

// ---------------------------------------------------------------------------------------------------------
// Progress

struct ProgressPosition {
    std::uint64_t position_index = 0;
    std::uint64_t position_count = 0;
    std::uint64_t repeat_index = 0;  // 0: the event concerns no particular repeat
    std::uint64_t repeat_count = 0;
};

// Builds one event (progress clamped to 0..1; a NaN passes) and hands it to the sink.
void emit_progress(const MeasurementProgressSink& sink, std::string_view phase, std::string message,
                   double progress, std::optional<ProgressPosition> position = std::nullopt);

// The share of the bar of plan `plan` (from 0) of `plans` for an in-plan progress value, for 2 or more plans.
double batch_progress(double progress, std::uint64_t plan, std::uint64_t plans);

// A sink for the events of one planned file: with 2 or more plans, maps the progress into the plan's share
// of the bar and prefixes the message with "Measurement {k + 1} of {N}: " (except in phase "complete").
class BatchProgressSink {
  public:
    BatchProgressSink(std::uint64_t plan, std::uint64_t plans, MeasurementProgressSink inner);
    void operator()(MeasurementProgressEvent event) const;

  private:
    std::uint64_t plan_;
    std::uint64_t plans_;
    MeasurementProgressSink inner_;
};

// ---------------------------------------------------------------------------------------------------------
// Plans, folders and the last-position file

struct MeasurementOutputPlan {
    std::string file_stem;
    std::string display_name;
    std::uint64_t index = 0;
    bool operator==(const MeasurementOutputPlan&) const = default;
};

// The planned result files of a batch, made one at a time on demand (a range of any size costs nothing).
class MeasurementOutputPlans {
  public:
    MeasurementOutputPlans(std::string base_name, std::uint64_t start, std::uint64_t end);
    std::uint64_t size() const { return end_ - start_ + 1; }
    // Plan number `k` (from 0, below size()).
    MeasurementOutputPlan at(std::uint64_t k) const;

  private:
    std::string base_name_;
    std::uint64_t start_;
    std::uint64_t end_;
};

// Fails with "measurement index range must start at 1 or above" or "end index must be greater than or equal
// to start index".
Result<MeasurementOutputPlans> measurement_output_plans(std::string_view file_prefix, std::uint64_t start,
                                                        std::uint64_t end);

// ASCII letters, digits and "-" kept, everything else "_", "_" trimmed from both ends, at most 48 characters;
// none when nothing is left.
std::optional<std::string> safe_file_token(std::string_view text);

// The requested root when it is not blank, else "Documents/KELMO Measurements" in the user's profile folder,
// else the relative folder "KELMO Measurements".
std::filesystem::path resolve_output_root(std::string_view requested);

// output root / archive / prefix token / "{local time}-{8 characters of a UUID}" (an absolute archive folder
// replaces the output root). Creates nothing.
std::filesystem::path measurement_run_output_dir(std::string_view archive_dir, std::string_view file_prefix,
                                                 const std::filesystem::path& output_root,
                                                 Clock::SystemTime now);

// A random version 4 UUID: 36 lower-case characters in the groups 8-4-4-4-12.
std::string uuid_v4_string();

inline constexpr const char* kLastPositionFileName = "kelmo_last_position_state_nuvo.json";

// The last-position file's record.
struct MotionState {
    std::string kelmo_device_name;
    double last_position_mm = 0.0;
    bool operator==(const MotionState&) const = default;
};
KELMO_JSON_RECORD(MotionState, "MotionState", field("kelmo_device_name", &MotionState::kelmo_device_name),
                  field("last_position_mm", &MotionState::last_position_mm));

// The stored height for this device, or none (missing, unreadable or unparsable file, another device).
std::optional<double> load_last_position(const std::filesystem::path& path, std::string_view device_name);
// Writes the file whole; a failure appends "Could not save motion state to {path}" to the log.
void save_last_position(const std::filesystem::path& path, std::string_view device_name, double position_mm,
                        std::vector<std::string>& log);

// ---------------------------------------------------------------------------------------------------------
// Inspection preview

struct InspectionChannelPreview {
    std::uint64_t channel_index = 0;
    std::string label;
    std::uint64_t sample_stride = 1;
    double mean = 0.0;
    double rms = 0.0;
    double peak = 0.0;
    std::vector<double> samples;
    bool operator==(const InspectionChannelPreview&) const = default;
};
KELMO_JSON_RECORD(InspectionChannelPreview, "InspectionChannelPreview",
                  field("channelIndex", &InspectionChannelPreview::channel_index),
                  field("label", &InspectionChannelPreview::label),
                  field("sampleStride", &InspectionChannelPreview::sample_stride),
                  field("mean", &InspectionChannelPreview::mean),
                  field("rms", &InspectionChannelPreview::rms),
                  field("peak", &InspectionChannelPreview::peak),
                  field("samples", &InspectionChannelPreview::samples));

struct InspectionRunPreview {
    std::uint64_t run_index = 0;
    std::uint64_t position_index = 0;
    std::uint64_t repeat_index = 0;
    std::vector<InspectionChannelPreview> channels;
    bool operator==(const InspectionRunPreview&) const = default;
};
KELMO_JSON_RECORD(InspectionRunPreview, "InspectionRunPreview",
                  field("runIndex", &InspectionRunPreview::run_index),
                  field("positionIndex", &InspectionRunPreview::position_index),
                  field("repeatIndex", &InspectionRunPreview::repeat_index),
                  field("channels", &InspectionRunPreview::channels));

inline constexpr const char* kInspectionSchema = "kelmo-inspection-preview-v1";
// The previews' folder inside the application's folder in the user's cache folder.
inline constexpr const char* kInspectionFolderName = "inspection";
// Previews are tens of MB each: the folder keeps the newest this many, and every preview this process wrote.
inline constexpr std::size_t kInspectionPreviewsKept = 20;

struct MeasurementInspectionPreview {
    std::string schema_version = kInspectionSchema;
    std::string profile;
    double sample_rate_hz = 0.0;
    std::uint64_t ref_channel = 0;
    std::uint64_t total_runs = 0;
    std::vector<double> alignment_lags_samples;
    std::vector<InspectionRunPreview> runs;
    bool operator==(const MeasurementInspectionPreview&) const = default;
};
KELMO_JSON_RECORD(MeasurementInspectionPreview, "MeasurementInspectionPreview",
                  field("schemaVersion", &MeasurementInspectionPreview::schema_version),
                  field("profile", &MeasurementInspectionPreview::profile),
                  field("sampleRateHz", &MeasurementInspectionPreview::sample_rate_hz),
                  field("refChannel", &MeasurementInspectionPreview::ref_channel),
                  field("totalRuns", &MeasurementInspectionPreview::total_runs),
                  field("alignmentLagsSamples", &MeasurementInspectionPreview::alignment_lags_samples),
                  field("runs", &MeasurementInspectionPreview::runs));

// The first two aligned captures channel by channel with their mean, RMS and peak. Cannot fail.
MeasurementInspectionPreview build_inspection_preview(const MeasurementProfile& profile,
                                                      const std::vector<Capture>& aligned,
                                                      const std::vector<double>& lags, double sample_rate_hz,
                                                      std::uint64_t positions);
// The same from captures aligned by channel, with their lags.
MeasurementInspectionPreview build_inspection_preview(const MeasurementProfile& profile,
                                                      const ChannelAlignment& aligned, double sample_rate_hz,
                                                      std::uint64_t positions);

// Writes the preview, compact and streamed to the file, as "{root}/inspection/{token}_{local
// time}.inspection.json"; the folder is private to the user (0700, owned by us, never a link). Then prunes
// the folder to the newest previews, sparing every preview this process wrote. Returns the path, or none
// with a log line on failure.
std::optional<std::string> write_temp_inspection_file(const MeasurementInspectionPreview& preview,
                                                      std::string_view display_name,
                                                      std::vector<std::string>& log,
                                                      const std::filesystem::path& temp_dir,
                                                      Clock::SystemTime now);

// Whether this process wrote the inspection preview at `path` (the interface may read those back).
bool written_inspection_preview(const std::filesystem::path& path);

// Deletes the previews ("*.inspection.json" files) in `folder` beyond the newest `keep` by modification
// time, except those in `spared`; other entries are left alone. A preview that cannot be deleted adds a log
// line.
void prune_inspection_previews(const std::filesystem::path& folder, std::size_t keep,
                               const std::set<std::filesystem::path>& spared, std::vector<std::string>& log);

// The compact JSON text of a preview exactly as the streamed writer produces it.
std::string inspection_preview_json(const MeasurementInspectionPreview& preview);

// ---------------------------------------------------------------------------------------------------------
// Capture checks

// Compares every repeat's reference channel with repeat 1 at the same position; fails with "reference lag
// consistency failed at position {p} repeat {r}: {lag} samples" for a residual lag above 1 sample.
Status validate_repeat_alignment(const ChannelAlignment& aligned, std::uint64_t positions,
                                 std::uint64_t repeats, std::uint64_t ref_channel,
                                 std::vector<std::string>& log);
// Its two halves for one position (from 0): the residual lags of repeats 2.. against repeat 1, and their log
// lines and refusal.
std::vector<double> repeat_residual_lags(const ChannelAlignment& aligned, std::uint64_t position,
                                         std::uint64_t positions, std::uint64_t repeats,
                                         std::uint64_t ref_channel);
Status check_repeat_lags(std::uint64_t position, const std::vector<double>& lags,
                         std::vector<std::string>& log);

// ---------------------------------------------------------------------------------------------------------
// The batch

// What a run uses besides its arguments; every member has a default.
struct MeasurementRunEnvironment {
    // Travel waits and time stamps; the process clock when null.
    Clock* clock = nullptr;
    // Sets the system output volume; `set_system_volume` when empty.
    std::function<void(double percent, std::string_view pattern, std::vector<std::string>& log)> set_volume;
    // What the result file names as the rig it came from ("simulated"); none for real hardware.
    std::optional<std::string> rig_id;
    // The folder in which the inspection preview folder is made; the application's folder in the user's
    // cache folder when empty.
    std::optional<std::filesystem::path> temp_dir;
    // Takes the batch's line for the hardware log; `append_hardware_log` when empty.
    std::function<void(std::string_view line)> hardware_log;
    // Writes a result file whole; `write_file_text` when empty.
    std::function<Status(const std::filesystem::path& path, std::string_view text)> write_result;
};

// Runs one batch with a borrowed stage controller. Without a controller the run fails before the first
// move with "motion controller is not connected".
Result<MeasurementRunReport> run_measurement(MeasurementRunRequest config, MeasurementProgressSink progress,
                                             MotionController* motion, CancelFlag cancel,
                                             const MeasurementRunEnvironment& environment = {});

}  // namespace kelmo::hw
