#pragma once
// What a room does to a played signal in the analysis tests: the signal convolved with the room's impulse
// response.

#include <cstddef>
#include <vector>

#include "kelmo/core/fft_utils.hpp"

namespace kelmo::testing {

// Linear convolution of x with h, cut or padded to `length` samples.
inline std::vector<double> convolve(const std::vector<double>& x, const std::vector<double>& h,
                                    std::size_t length) {
    const std::size_t n = next_pow2(x.size() + h.size());
    auto X = fft_real(x, n);
    const auto H = fft_real(h, n);
    for (std::size_t k = 0; k < n; ++k) X[k] *= H[k];
    fft_complex(X, true);
    std::vector<double> y(length);
    for (std::size_t i = 0; i < length && i < n; ++i) y[i] = X[i].real();
    return y;
}

}  // namespace kelmo::testing
