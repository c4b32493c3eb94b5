#include "kelmo/hw/dropout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kelmo/core/numeric.hpp"

namespace kelmo::hw {
namespace {

constexpr std::uint64_t kMinFrames = 3;
constexpr double kActivityFactor = 0.2;
constexpr std::int64_t kMaxLagFrames = 24;
constexpr std::size_t kMinActiveLevels = 3;
constexpr double kDropoutFactor = 0.08;
constexpr double kReferenceFactor = 0.01;
constexpr double kLevelFloor = 1.0;

double median_of_positive(const std::vector<double>& levels) {
    std::vector<double> positive;
    for (double v : levels)
        if (v > 0.0) positive.push_back(v);
    return median(std::move(positive));
}

// The second frame of the first pair of consecutive frames that pass `active`.
template <class Active>
std::optional<std::int64_t> onset(std::uint64_t frames, Active active) {
    for (std::uint64_t k = 1; k < frames; ++k)
        if (active(k - 1) && active(k)) return static_cast<std::int64_t>(k);
    return std::nullopt;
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
    if (n < kMinFrames) return {};

    std::vector<double> s(n), a(n), r(n);
    const double len = static_cast<double>(frame_len);
    for (std::uint64_t k = 0; k < n; ++k) {
        double ss = 0.0, as = 0.0, rs = 0.0;
        std::uint64_t taken = 0;
        for (std::uint64_t i = k * frame_len; i < (k + 1) * frame_len; ++i) {
            ss += stimulus[i] * stimulus[i];
            const auto& row = capture[i];
            const std::uint64_t width = std::min<std::uint64_t>(array_channels, row.size());
            for (std::uint64_t c = 0; c < width; ++c) as += row[c] * row[c];
            taken += width;
            if (reference_channel >= 1 && reference_channel <= row.size()) {
                const double v = row[reference_channel - 1];
                rs += v * v;
            }
        }
        s[k] = std::sqrt(ss / len);
        a[k] = taken == 0 ? 0.0 : std::sqrt(as / static_cast<double>(taken));
        r[k] = std::sqrt(rs / len);
    }

    const double ms = median_of_positive(s);
    std::vector<bool> active(n);
    for (std::uint64_t k = 0; k < n; ++k) active[k] = s[k] >= kActivityFactor * ms;

    std::int64_t lag = 0;
    if (auto stim_onset = onset(n, [&](std::uint64_t k) { return active[k]; })) {
        const double ma = median_of_positive(a);
        if (ma > 0.0) {
            if (auto array_onset = onset(n, [&](std::uint64_t k) { return a[k] >= kActivityFactor * ma; })) {
                lag = *array_onset - *stim_onset;
                const std::int64_t limit =
                    std::min<std::int64_t>(static_cast<std::int64_t>(n / 3), kMaxLagFrames);
                if (std::llabs(lag) > limit) lag = 0;
            }
        }
    }

    const auto shifted = [&](std::uint64_t k) -> std::optional<std::uint64_t> {
        const std::int64_t j = static_cast<std::int64_t>(k) + lag;
        if (j < 0 || j >= static_cast<std::int64_t>(n)) return std::nullopt;
        return static_cast<std::uint64_t>(j);
    };
    const auto active_levels = [&](const std::vector<double>& levels) {
        std::vector<double> out;
        for (std::uint64_t k = 0; k < n; ++k) {
            if (!active[k]) continue;
            if (auto j = shifted(k); j && levels[*j] > 0.0) out.push_back(levels[*j]);
        }
        return out;
    };

    const auto array_active = active_levels(a);
    if (array_active.size() < kMinActiveLevels)
        return fail("array channels did not show reliable active energy");
    const double maa = median(array_active);
    const double threshold = std::max(kDropoutFactor * maa, kLevelFloor);

    bool previous_low = false;
    for (std::uint64_t k = 0; k < n; ++k) {
        const auto j = shifted(k);
        if (!j) continue;
        const bool low = active[k] && a[*j] < threshold;
        if (low && previous_low)
            return fail(fmt::format("dropout suspected: active frames below {:.1f} counts RMS", threshold));
        previous_low = low;
    }

    const auto reference_active = active_levels(r);
    if (reference_active.size() < kMinActiveLevels)
        return fail("reference channel did not show reliable active energy");
    const double mr = median(reference_active);
    if (mr < std::max(kReferenceFactor * maa, kLevelFloor))
        return fail(fmt::format("reference channel energy is too low: median {:.1f} counts RMS", mr));
    return {};
}

}  // namespace kelmo::hw
