#pragma once
// The array calibration (complex plane-wave sensitivity per calibration frequency and array channel) brought
// onto the analysis frequencies.

#include <cstdint>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/fft_utils.hpp"

namespace kelmo {

// One row per target frequency with `channels` values: each channel's sensitivity interpolated linearly (real
// and imaginary parts apart) between the calibration frequencies that enclose the target; NaN outside the
// calibrated range.
Result<std::vector<std::vector<Complex>>> interpolate_scomplex(
    const std::vector<double>& calibration_frequencies_hz, const std::vector<std::vector<Complex>>& scomplex,
    const std::vector<double>& target_frequencies_hz, std::uint64_t channels);

}  // namespace kelmo
