/*
 * Cuts the capture and the stimulus into frames of equal length, reduces each frame to RMS levels
 * and judges the capture by comparing those levels with their medians. The stimulus decides which
 * frames should carry sound, and the onsets of stimulus and array give the lag at which to read
 * them in the capture. Array energy, dropouts and reference energy are then checked in that order,
 * as the later two take their limits from the array's median; the first failure is returned.
 */
#include "dropout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "kelmo/core/numeric.hpp"

namespace kelmo::hw {
namespace {

constexpr std::uint64_t kMinFrames = 3;
// Share of a median level from which a frame counts as active: with a median of 100, from 20 up.
constexpr double kActivityFactor = 0.2;
constexpr std::int64_t kMaxLagFrames = 24;
constexpr std::size_t kMinActiveLevels = 3;
constexpr double kDropoutFactor = 0.08;
constexpr double kReferenceFactor = 0.01;
constexpr double kLevelFloor = 1.0;

// Silent frames (and NaN, which fails the comparison) are left out, so long pauses do not pull the
// median down. With no positive level the result is 0.0.
double median_of_positive(const std::vector<double>& levels) {
    std::vector<double> positive;
    for (double v : levels)
        if (v > 0.0) positive.push_back(v);
    return median(std::move(positive));
}

// The second frame of the first pair of consecutive frames that pass `active`.
template <class Active>
std::optional<std::int64_t> onset(std::uint64_t frames, Active active) {
    // A single active frame is no onset: for 0, 1, 0, 1, 1 the result is 4. Fewer than two frames
    // give none.
    for (std::uint64_t k = 1; k < frames; ++k)
        if (active(k - 1) && active(k)) return static_cast<std::int64_t>(k);
    return std::nullopt;
}

// Each frame's RMS level: of the stimulus, of the array's channels together and of the reference channel.
struct FrameLevels {
    std::vector<double> stimulus, array, reference;
};

// The caller must keep `n * frame_len` within both inputs and `frame_len` above zero; samples are
// indexed here without a check.
FrameLevels frame_levels(const std::vector<std::vector<double>>& capture, const std::vector<double>& stimulus,
                         std::uint64_t n, std::uint64_t frame_len, std::uint64_t array_channels,
                         std::uint64_t reference_channel) {
    FrameLevels levels{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    const double len = static_cast<double>(frame_len);
    for (std::uint64_t k = 0; k < n; ++k) {
        double ss = 0.0, as = 0.0, rs = 0.0;
        std::uint64_t taken = 0;
        for (std::uint64_t i = k * frame_len; i < (k + 1) * frame_len; ++i) {
            ss += stimulus[i] * stimulus[i];
            const auto& row = capture[i];
            // A row may be shorter than `array_channels`, so `taken` counts the values really
            // summed and the mean is over those alone.
            const std::uint64_t width = std::min<std::uint64_t>(array_channels, row.size());
            for (std::uint64_t c = 0; c < width; ++c) as += row[c] * row[c];
            taken += width;
            // Channel 0, or one beyond the row, adds nothing, which leaves the reference level at
            // 0 and fails the energy check later.
            if (reference_channel >= 1 && reference_channel <= row.size()) {
                const double v = row[reference_channel - 1];
                rs += v * v;
            }
        }
        levels.stimulus[k] = std::sqrt(ss / len);
        levels.array[k] = taken == 0 ? 0.0 : std::sqrt(as / static_cast<double>(taken));
        levels.reference[k] = std::sqrt(rs / len);
    }
    return levels;
}

// How many frames the array's onset trails the stimulus's; none when either has no onset or the lag is
// too long to be the path through the room.
std::int64_t onset_lag(const std::vector<double>& array, const std::vector<bool>& active, std::uint64_t n) {
    const auto stim_onset = onset(n, [&](std::uint64_t k) { return active[k]; });
    if (!stim_onset) return 0;
    const double ma = median_of_positive(array);
    // A zero median would make the threshold zero, and every frame of a silent array would pass as
    // active.
    if (!(ma > 0.0)) return 0;
    const auto array_onset = onset(n, [&](std::uint64_t k) { return array[k] >= kActivityFactor * ma; });
    if (!array_onset) return 0;
    const std::int64_t lag = *array_onset - *stim_onset;
    // With 30 frames the limit is 10, with 90 it is 24. The lag may be negative, so its size is
    // what is compared.
    const std::int64_t limit = std::min<std::int64_t>(static_cast<std::int64_t>(n / 3), kMaxLagFrames);
    return std::llabs(lag) > limit ? 0 : lag;
}

// The frames where the stimulus plays, each read `lag` frames later in the capture.
class ActiveFrames {
  public:
    ActiveFrames(std::vector<bool> active, std::int64_t lag) : active_(std::move(active)), lag_(lag) {}

    std::uint64_t size() const { return active_.size(); }
    bool active(std::uint64_t k) const { return active_[k]; }

    // The capture's frame that frame `k` of the stimulus lands in, if it lies inside the capture.
    std::optional<std::uint64_t> shifted(std::uint64_t k) const {
        // Signed, as a negative lag can point before the first frame. With 10 frames and a lag of
        // 2, frame 8 lands on 10 and has no counterpart.
        const std::int64_t j = static_cast<std::int64_t>(k) + lag_;
        if (j < 0 || j >= static_cast<std::int64_t>(size())) return std::nullopt;
        return static_cast<std::uint64_t>(j);
    }

    // The positive levels the capture shows while the stimulus plays.
    std::vector<double> levels(const std::vector<double>& levels) const {
        std::vector<double> out;
        for (std::uint64_t k = 0; k < size(); ++k) {
            if (!active_[k]) continue;
            if (auto j = shifted(k); j && levels[*j] > 0.0) out.push_back(levels[*j]);
        }
        return out;
    }

  private:
    std::vector<bool> active_;
    std::int64_t lag_;
};

// Two active frames in a row whose array level falls below `threshold` are a dropout.
Status check_no_dropout(const ActiveFrames& frames, const std::vector<double>& array, double threshold) {
    bool previous_low = false;
    for (std::uint64_t k = 0; k < frames.size(); ++k) {
        const auto j = frames.shifted(k);
        // The lag is constant, so frames without a counterpart lie at one end only and cannot
        // separate two low frames.
        if (!j) continue;
        // An inactive frame ends a run of low ones. At a threshold of 40, active levels 30, 45, 30
        // pass while 30, 35 fail.
        const bool low = frames.active(k) && array[*j] < threshold;
        if (low && previous_low)
            return fail(fmt::format("dropout suspected: active frames below {:.1f} counts RMS", threshold));
        previous_low = low;
    }
    return {};
}

}  // namespace

double median(std::vector<double> values) {
    return kelmo::median(std::move(values), 0.0);
}

Status validate_capture(const std::vector<std::vector<double>>& capture, const std::vector<double>& stimulus,
                        std::uint64_t frame_len, std::uint64_t array_channels,
                        std::uint64_t reference_channel) {
    if (capture.empty() || stimulus.empty()) return fail("capture or stimulus is empty");
    if (frame_len == 0) return fail("frame length must be positive");
    const std::uint64_t n = std::min<std::uint64_t>(capture.size(), stimulus.size()) / frame_len;
    // Too short to judge: fewer than three frames could not supply the three active levels
    // required below, so such a capture is accepted here.
    if (n < kMinFrames) return {};

    const FrameLevels levels =
        frame_levels(capture, stimulus, n, frame_len, array_channels, reference_channel);
    const double ms = median_of_positive(levels.stimulus);
    std::vector<bool> active(n);
    for (std::uint64_t k = 0; k < n; ++k) active[k] = levels.stimulus[k] >= kActivityFactor * ms;
    const std::int64_t lag = onset_lag(levels.array, active, n);
    const ActiveFrames frames(std::move(active), lag);

    const auto array_active = frames.levels(levels.array);
    if (array_active.size() < kMinActiveLevels)
        return fail("array channels did not show reliable active energy");
    const double maa = median(array_active);
    TRY(check_no_dropout(frames, levels.array, std::max(kDropoutFactor * maa, kLevelFloor)));

    const auto reference_active = frames.levels(levels.reference);
    if (reference_active.size() < kMinActiveLevels)
        return fail("reference channel did not show reliable active energy");
    const double mr = median(reference_active);
    // An array median of 500 asks for at least 5 counts here; one of 50 would ask for 0.5, which
    // the floor raises to 1.
    if (mr < std::max(kReferenceFactor * maa, kLevelFloor))
        return fail(fmt::format("reference channel energy is too low: median {:.1f} counts RMS", mr));
    return {};
}

}  // namespace kelmo::hw
