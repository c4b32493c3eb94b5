/*
 * Resamples a table of complex values, with a row for each calibration frequency and a column for
 * each channel, onto another set of frequencies. The table's shape is checked in full first; then
 * each channel is taken out as a column and interpolated by itself, so no channel affects another.
 */
#include "kelmo/core/calibration.hpp"

#include <fmt/format.h>

namespace kelmo {

Result<std::vector<std::vector<Complex>>> interpolate_scomplex(
    const std::vector<double>& calibration_frequencies_hz, const std::vector<std::vector<Complex>>& scomplex,
    const std::vector<double>& target_frequencies_hz, std::uint64_t channels) {
    if (calibration_frequencies_hz.size() != scomplex.size())
        return fail(fmt::format("calibration frequency count {} does not match Scomplex rows {}",
                                calibration_frequencies_hz.size(), scomplex.size()));
    for (const auto& row : scomplex)
        if (row.size() != channels) return fail("Scomplex channel count does not match active profile");

    const std::size_t c_count = static_cast<std::size_t>(channels);
    // Sized up front because the loops fill it by column: for 3 targets and 2 channels, c = 0
    // writes out[0][0], out[1][0] and out[2][0].
    std::vector<std::vector<Complex>> out(target_frequencies_hz.size(), std::vector<Complex>(c_count));
    for (std::size_t c = 0; c < c_count; ++c) {
        const std::vector<Complex> column = take_column(scomplex, c);
        for (std::size_t t = 0; t < target_frequencies_hz.size(); ++t)
            out[t][c] = interp_linear_complex(calibration_frequencies_hz, column, target_frequencies_hz[t]);
    }
    return out;
}

}  // namespace kelmo
