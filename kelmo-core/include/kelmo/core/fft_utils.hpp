#pragma once
// Signal utilities shared by the acoustic analysis: the power-of-two size rule, discrete Fourier transforms
// with one scaling convention (forward unscaled, inverse scaled by 1/n), the real inverse of a half spectrum,
// the symmetric Hann window, the median, linear interpolation and column extraction.
//
// Transforms run on FFTW plans made with FFTW_ESTIMATE unless measured plans are asked for (see
// use_measured_fft_plans). Every thread keeps its own cache of plans, one per (length, direction); plans are
// shared, read-only objects. FFTW's planner is not thread-safe, so making or destroying a plan is serialised
// by one lock; executing a plan is not.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "kelmo/core/numeric.hpp"

namespace kelmo {

using Complex = std::complex<double>;

// A capture: frames in time order, each frame one value (in counts) per input channel.
using Frame = std::vector<double>;
using Capture = std::vector<Frame>;

// Allocator that places every buffer on a 64-byte boundary, so all transforms see the same alignment and
// FFTW picks the same (SIMD) code path for every buffer of a length: results are identical call to call.
template <class T>
struct AlignedAllocator {
    using value_type = T;
    static constexpr std::align_val_t alignment{64};
    AlignedAllocator() = default;
    template <class U>
    AlignedAllocator(const AlignedAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, alignment); }
    template <class U>
    bool operator==(const AlignedAllocator<U>&) const noexcept {
        return true;
    }
};

// A spectrum or complex signal: contiguous complex values.
using ComplexVector = std::vector<Complex, AlignedAllocator<Complex>>;
// A real signal laid out for the real-input transforms.
using RealVector = std::vector<double, AlignedAllocator<double>>;

// 1 for n = 0 and n = 1, else the smallest power of two >= n. A value above the largest power of two that
// fits in 64 bits gives that largest power (2^63) instead of overflowing.
std::uint64_t next_pow2(std::uint64_t n);

// One transform of a fixed length and direction, obtained from this thread's plan cache. Execution
// transforms `n` values in place, unscaled in both directions.
class FftPlan {
  public:
    FftPlan(std::size_t n, bool inverse);
    ~FftPlan();
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;

    std::size_t size() const { return n_; }
    bool inverse() const { return inverse_; }
    // Transforms data[0..n) in place; `data` must hold at least n values.
    void execute(Complex* data) const;

  private:
    std::size_t n_;
    bool inverse_;
    void* plan_ = nullptr;  // fftw_plan
};

// The calling thread's plan for (n, direction): made on first request, then returned from the cache.
std::shared_ptr<const FftPlan> fft_plan(std::size_t n, bool inverse);

// The same transform for real signals, computing only the lower half of the spectrum: forward, n real
// values give bins 0..n/2 of their (unscaled) spectrum; inverse, bins 0..n/2 of a Hermitian spectrum give
// the n real values of its unscaled inverse (the imaginary parts of the DC and, for even n, the Nyquist bin
// are taken as zero; the input bins are overwritten). Buffers must come from AlignedAllocator.
class RealFftPlan {
  public:
    RealFftPlan(std::size_t n, bool inverse);
    ~RealFftPlan();
    RealFftPlan(const RealFftPlan&) = delete;
    RealFftPlan& operator=(const RealFftPlan&) = delete;

    std::size_t size() const { return n_; }
    void forward(const double* in, Complex* out) const;
    void inverse(Complex* in, double* out) const;

  private:
    std::size_t n_;
    bool inverse_;
    void* plan_ = nullptr;  // fftw_plan
};

std::shared_ptr<const RealFftPlan> real_fft_plan(std::size_t n, bool inverse);

// Plans are estimated from FFTW's rules by default: nothing is timed, and every run makes the same plans.
// Measured plans are faster. Each length and direction is then timed once on this machine (for at most a
// quarter of a second) and the choice kept in `wisdom_file` (read now, replaced whole as it grows): every
// later plan of that transform, on any thread of this run or of a later run that reads the file, is the same
// plan and gives the same numbers. A file that can't be read or written only costs the measuring again. Every
// thread's cached plans are dropped.
void use_measured_fft_plans(const std::filesystem::path& wisdom_file);
// Back to estimated plans, with the measurements forgotten (the file is left as it is).
void use_estimated_fft_plans();

// Transforms of any length and direction executed so far in the process, on every thread (for benchmarks
// and tests that hold an analysis to the transforms its work needs).
std::uint64_t fft_transforms_done();

// In-place transform of the whole buffer; the inverse is scaled by 1/n. An empty buffer is left alone.
void fft_complex(ComplexVector& buffer, bool inverse);

// n complex bins of the forward transform of `values` cut or zero-padded to n samples.
ComplexVector fft_real(const std::vector<double>& values, std::size_t n);

// The inverse transform (scaled 1/n) of a copy of `spectrum`.
ComplexVector ifft_complex(const ComplexVector& spectrum);

// Real signal of length n from the lower half (bins 0..n/2) of a spectrum of length n, completed by
// Hermitian symmetry; the imaginary parts of the DC bin and, for even n, of the Nyquist bin are dropped.
std::vector<double> ifft_symmetric_real(const ComplexVector& spectrum);

// Symmetric Hann window of n points (period n - 1); cosine_window(1) = {1.0}.
std::vector<double> cosine_window(std::size_t n);

// `median` (NaN for no value; for an even count the mean of the two middle values; NaN sorted after every
// number) comes from numeric.hpp.

// Linear interpolation in an ascending table; NaN outside [xs.front(), xs.back()] or on a malformed table.
double interp_linear(const std::vector<double>& xs, const std::vector<double>& ys, double x);

// Real and imaginary parts interpolated separately; (NaN, NaN) outside the table or on a malformed table.
Complex interp_linear_complex(const std::vector<double>& xs, const std::vector<Complex>& ys, double x);

// Element `index` of every row. A row too short for `index` is a broken invariant: std::out_of_range
// naming the index and the row length.
std::vector<double> take_column(const std::vector<std::vector<double>>& rows, std::size_t index);
std::vector<Complex> take_column(const std::vector<std::vector<Complex>>& rows, std::size_t index);

}  // namespace kelmo
