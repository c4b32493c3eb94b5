// The spectra's bin-by-bin products: on every processor the same operations on each bin, two bins to a
// vector where AVX2 is there (kelmo-core builds without multiply-add contraction, so the AVX2 code computes
// exactly what the baseline's does).

#include <cstring>

#include "fft_kernels.hpp"
#include "processor_features.hpp"

namespace kelmo::analysis_detail {

namespace {

// One bin: re = ar br - ai bi, im = ar bi + ai br.
template <bool Add>
[[gnu::always_inline]] inline void product_bins(double* z, const double* x, const double* __restrict y,
                                                std::size_t from, std::size_t count) {
    for (std::size_t k = 2 * from; k < 2 * count; k += 2) {
        const double ar = x[k], ai = x[k + 1], br = y[k], bi = y[k + 1];
        if constexpr (Add) {
            z[k] += ar * br - ai * bi;
            z[k + 1] += ar * bi + ai * br;
        } else {
            z[k] = ar * br - ai * bi;
            z[k + 1] = ar * bi + ai * br;
        }
    }
}

typedef double TwoBins __attribute__((vector_size(32)));
typedef long long TwoBinsMask __attribute__((vector_size(32)));

// Two bins at a time: (ar br, ai br) - or + (ai bi, ar bi); ai br + ar bi is ar bi + ai br, as addition
// commutes exactly. Loads and stores go through memcpy, as the bins need not be 32-byte aligned.
template <bool Add>
[[gnu::target("avx2"), gnu::always_inline]] inline void product_bins_avx2(double* z, const double* x,
                                                                          const double* __restrict y,
                                                                          std::size_t count) {
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2) {
        TwoBins a, b;
        std::memcpy(&a, x + 2 * k, sizeof a);
        std::memcpy(&b, y + 2 * k, sizeof b);
        const TwoBins b_re = __builtin_shuffle(b, TwoBinsMask{0, 0, 2, 2});
        const TwoBins b_im = __builtin_shuffle(b, TwoBinsMask{1, 1, 3, 3});
        const TwoBins a_swapped = __builtin_shuffle(a, TwoBinsMask{1, 0, 3, 2});
        const TwoBins p = a * b_re;
        const TwoBins q = a_swapped * b_im;
        TwoBins r = __builtin_shuffle(p - q, p + q, TwoBinsMask{0, 5, 2, 7});
        if constexpr (Add) {
            TwoBins s;
            std::memcpy(&s, z + 2 * k, sizeof s);
            r = s + r;
        }
        std::memcpy(z + 2 * k, &r, sizeof r);
    }
    product_bins<Add>(z, x, y, k, count);
}

[[gnu::target("avx2")]] void multiply_bins_avx2(double* z, const double* x, const double* y,
                                                std::size_t count) {
    product_bins_avx2<false>(z, x, y, count);
}

[[gnu::target("avx2")]] void multiply_add_bins_avx2(double* __restrict z, const double* __restrict x,
                                                    const double* __restrict y, std::size_t count) {
    product_bins_avx2<true>(z, x, y, count);
}

}  // namespace

void multiply_bins(Complex* out, const Complex* a, const Complex* b, std::size_t count) {
    multiply_bins(out, a, b, count, true);
}

void multiply_add_bins(Complex* sum, const Complex* a, const Complex* b, std::size_t count) {
    multiply_add_bins(sum, a, b, count, true);
}

void multiply_bins(Complex* out, const Complex* a, const Complex* b, std::size_t count, bool avx2) {
    double* z = reinterpret_cast<double*>(out);
    const double* x = reinterpret_cast<const double*>(a);
    const double* y = reinterpret_cast<const double*>(b);
    if (avx2 && processor_has_avx2()) return multiply_bins_avx2(z, x, y, count);
    product_bins<false>(z, x, y, 0, count);
}

void multiply_add_bins(Complex* sum, const Complex* a, const Complex* b, std::size_t count, bool avx2) {
    double* __restrict z = reinterpret_cast<double*>(sum);
    const double* __restrict x = reinterpret_cast<const double*>(a);
    const double* __restrict y = reinterpret_cast<const double*>(b);
    if (avx2 && processor_has_avx2()) return multiply_add_bins_avx2(z, x, y, count);
    product_bins<true>(z, x, y, 0, count);
}

}  // namespace kelmo::analysis_detail
