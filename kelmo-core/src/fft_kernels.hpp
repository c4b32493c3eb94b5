#pragma once
// In-place building blocks for the hot loops of the analysis; each gives exactly the numbers of the public
// operations of fft_utils, without their allocations.

#include <algorithm>
#include <vector>

#include "kelmo/core/fft_utils.hpp"

namespace kelmo::analysis_detail {

// buffer = the first min(len(values), n) values as real parts, zeros after; `buffer` is resized to n.
inline void load_real(ComplexVector& buffer, const double* values, std::size_t count, std::size_t n) {
    buffer.resize(n);
    const std::size_t used = std::min(count, n);
    for (std::size_t i = 0; i < used; ++i) buffer[i] = Complex(values[i], 0.0);
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(used), buffer.end(), Complex(0.0, 0.0));
}

// ifft_symmetric_real in place: completes the upper half from the lower one by Hermitian symmetry and
// inverse-transforms; the real parts of `buffer` are then the signal.
inline void symmetric_inverse_in_place(ComplexVector& b) {
    const std::size_t n = b.size();
    if (n == 0) return;
    b[0] = Complex(b[0].real(), 0.0);
    const std::size_t upper = (n % 2 == 1) ? (n - 1) / 2 : n / 2 - 1;
    for (std::size_t k = 1; k <= upper; ++k) b[n - k] = std::conj(b[k]);
    if (n % 2 == 0) b[n / 2] = Complex(b[n / 2].real(), 0.0);
    fft_complex(b, true);
}

}  // namespace kelmo::analysis_detail
