// The spectra's bin-by-bin products: the bits of the plain complex product on every processor, whether the
// bins go two to a vector or one at a time.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fft_kernels.hpp"

namespace {

using kelmo::Complex;

// (ac - bd) + (ad + bc)i, one bin at a time.
Complex product(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

std::vector<Complex> bins(std::size_t count, double seed) {
    std::vector<Complex> out(count);
    for (std::size_t k = 0; k < count; ++k)
        out[k] = {
            std::sin(seed * static_cast<double>(k) + 0.3) * std::exp(0.01 * static_cast<double>(k % 97)),
            std::cos(seed * 1.7 * static_cast<double>(k)) * 1e-3};
    if (count > 2) out[2] = {-0.0, 1e300};
    return out;
}

bool same_bits(const std::vector<Complex>& a, const std::vector<Complex>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex)) == 0);
}

TEST(BinProducts, AreThePlainComplexProductBitForBitForEveryCountAndInPlace) {
    // Counts below, at and past a vector's two bins, odd and even, and a half spectrum's n / 2 + 1.
    for (std::size_t count : {0u, 1u, 2u, 3u, 4u, 7u, 1001u, 4097u}) {
        const std::vector<Complex> a = bins(count, 0.37), b = bins(count, 1.91);
        std::vector<Complex> want(count), sum_want = bins(count, 2.5);
        for (std::size_t k = 0; k < count; ++k) {
            want[k] = product(a[k], b[k]);
            sum_want[k] = {sum_want[k].real() + want[k].real(), sum_want[k].imag() + want[k].imag()};
        }
        for (bool avx2 : {false, true}) {
            std::vector<Complex> got(count);
            kelmo::analysis_detail::multiply_bins(got.data(), a.data(), b.data(), count, avx2);
            EXPECT_TRUE(same_bits(got, want)) << count << (avx2 ? " with AVX2" : "");
            std::vector<Complex> in_place = a;
            kelmo::analysis_detail::multiply_bins(in_place.data(), in_place.data(), b.data(), count, avx2);
            EXPECT_TRUE(same_bits(in_place, want)) << count << " in place" << (avx2 ? " with AVX2" : "");
            std::vector<Complex> sum = bins(count, 2.5);
            kelmo::analysis_detail::multiply_add_bins(sum.data(), a.data(), b.data(), count, avx2);
            EXPECT_TRUE(same_bits(sum, sum_want)) << count << " added" << (avx2 ? " with AVX2" : "");
        }
    }
}

}  // namespace
