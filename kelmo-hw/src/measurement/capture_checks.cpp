// The check that repeats at the same height agree: each repeat's reference channel against repeat 1's,
// measured position by position (the batch measures each position as soon as it is aligned).

#include <fmt/format.h>

#include <cmath>

#include "kelmo/core/alignment.hpp"
#include "kelmo/hw/measurement.hpp"

namespace kelmo::hw {
namespace {

// The reference channel of a capture, mean removed.
std::vector<double> reference_signal(const ChannelAlignment& aligned, std::size_t capture,
                                     std::size_t index) {
    const auto channel = aligned.channel(capture, index);
    std::vector<double> values(channel.begin(), channel.end());
    double sum = 0.0;
    for (double v : values) sum += v;
    const double mean = values.empty() ? 0.0 : sum / static_cast<double>(values.size());
    for (double& v : values) v -= mean;
    return values;
}

}  // namespace

std::vector<double> repeat_residual_lags(const ChannelAlignment& aligned, std::uint64_t position,
                                         std::uint64_t positions, std::uint64_t repeats,
                                         std::uint64_t ref_channel) {
    std::vector<double> lags;
    if (repeats <= 1) return lags;
    const std::size_t ref_index = ref_channel == 0 ? 0 : ref_channel - 1;
    const auto first = reference_signal(aligned, position, ref_index);
    for (std::uint64_t r = 2; r <= repeats; ++r) {
        const auto other = reference_signal(aligned, position + positions * (r - 1), ref_index);
        lags.push_back(gcc_phat_frac(first, other, 1));
    }
    return lags;
}

Status check_repeat_lags(std::uint64_t position, const std::vector<double>& lags,
                         std::vector<std::string>& log) {
    for (std::size_t k = 0; k < lags.size(); ++k) {
        const double lag = lags[k];
        const std::size_t r = k + 2;
        log.push_back(fmt::format("Position {} repeat {} residual reference lag: {:.3f} samples",
                                  position + 1, r, lag));
        if (!(std::abs(lag) <= 1.0)) {
            return fail(
                fmt::format("reference lag consistency failed at position {} repeat {}: {:.3f} samples",
                            position + 1, r, lag));
        }
    }
    return {};
}

Status validate_repeat_alignment(const ChannelAlignment& aligned, std::uint64_t positions,
                                 std::uint64_t repeats, std::uint64_t ref_channel,
                                 std::vector<std::string>& log) {
    if (repeats <= 1) return {};
    // Position by position, so that a failing one leaves the later ones unmeasured.
    for (std::uint64_t p = 0; p < positions; ++p)
        TRY(check_repeat_lags(p, repeat_residual_lags(aligned, p, positions, repeats, ref_channel), log));
    return {};
}

}  // namespace kelmo::hw
