#include "measurement/run_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "kelmo/core/numeric.hpp"
#include "kelmo/core/path_text.hpp"
#include "kelmo/core/profiles.hpp"

namespace kelmo::hw::detail {
namespace {

// What a real rig can do. Requests beyond it are refused before anything moves: a batch with no practical
// end, a stage sent beyond its travel, or a capture too long to hold in memory would otherwise run on.
constexpr std::uint64_t kMaxPlans = 500;
constexpr std::size_t kMaxHeights = 100;
constexpr double kMinHeightMm = 5.0;  // the command target, 5 mm below, must not go below the stage's zero
constexpr double kMaxHeightMm = 1000.0;
constexpr std::uint64_t kMaxRepeats = 10;
constexpr double kMaxStimulusS = 60.0;
constexpr double kMaxSilenceS = 10.0;

// The sound played and recorded at each capture, and the band analysed.
Status check_signal(const MeasurementRunRequest& request, double sample_rate_hz) {
    if (!(request.stimulus_duration_s >= 0.1)) return fail("stimulus duration must be at least 0.1 s");
    if (!(request.stimulus_duration_s <= kMaxStimulusS)) {
        return fail(fmt::format("stimulusDurationS must be at most {} s", shortest_decimal(kMaxStimulusS)));
    }
    if (!(request.post_recording_silence_s <= kMaxSilenceS)) {
        return fail(
            fmt::format("postRecordingSilenceS must be at most {} s", shortest_decimal(kMaxSilenceS)));
    }
    if (!(0.0 < request.frequency_min_hz && request.frequency_min_hz < request.frequency_max_hz &&
          request.frequency_max_hz < sample_rate_hz / 2.0)) {
        return fail("frequency range must satisfy 0 < min < max < Nyquist");
    }
    return {};
}

// The heights and the captures at each; the heights are known not to be empty.
Status check_heights(const MeasurementRunRequest& request, std::uint64_t repeats) {
    const std::uint64_t heights = request.measurement_z_mm.size();
    if (!checked_mul(heights, repeats)) {
        return fail(
            fmt::format("too many captures per measurement: {} heights x {} repeats", heights, repeats));
    }
    if (heights > kMaxHeights) {
        return fail(fmt::format("measurementZMm must hold at most {} heights, not {}", kMaxHeights, heights));
    }
    for (double height : request.measurement_z_mm) {
        if (!(kMinHeightMm <= height && height <= kMaxHeightMm)) {
            return fail(fmt::format(
                "Measurement Z mm: each height must lie within the stage's travel of {} to {} mm, not {}",
                shortest_decimal(kMinHeightMm), shortest_decimal(kMaxHeightMm), shortest_decimal(height)));
        }
    }
    if (request.repeats_per_pos > kMaxRepeats) {
        return fail(fmt::format("repeatsPerPos must be at most {}", kMaxRepeats));
    }
    return {};
}

}  // namespace

Result<CheckedRunRequest> check_run_request(const MeasurementRunRequest& request, double sample_rate_hz) {
    TRY(check_signal(request, sample_rate_hz));
    if (request.measurement_z_mm.empty()) return fail("measurement heights must not be empty");
    const std::uint64_t repeats = std::max<std::uint64_t>(request.repeats_per_pos, 1);
    TRY(check_heights(request, repeats));
    if (!(0.0 <= request.system_volume_percent && request.system_volume_percent <= 100.0)) {
        return fail(fmt::format("systemVolumePercent must lie within 0 to 100 %, not {}",
                                request.system_volume_percent));
    }
    const std::pair<std::string_view, const std::string*> paths[] = {
        {"archiveDir", &request.archive_dir},
        {"filePrefix", &request.file_prefix},
        {"outputRoot", &request.output_root},
        {"calibrationCacheDir", &request.calibration_cache_dir}};
    for (const auto& [member, path] : paths) TRY(check_path_has_no_nul(member, *path));
    auto plans =
        TRY(measurement_output_plans(request.file_prefix, request.demo_index_start, request.demo_index_end));
    if (plans.size() > kMaxPlans) {
        return fail(
            fmt::format("demoIndexEnd must be at most {} above demoIndexStart ({} result files per run)",
                        kMaxPlans - 1, kMaxPlans));
    }
    auto targets = command_targets_mm(request.measurement_z_mm, kTargetOffsetMm);
    const std::uint64_t total = targets.size() * repeats;
    return CheckedRunRequest{std::move(targets), repeats, total, std::move(plans)};
}

}  // namespace kelmo::hw::detail
