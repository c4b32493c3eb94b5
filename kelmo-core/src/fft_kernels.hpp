#pragma once
// Building blocks for the hot loops of the analysis. Real signals go through the real-input transforms,
// which compute only the lower half of a spectrum: the numbers are those of the complex transforms of the
// same signals (up to rounding) at half the cost.

#include <algorithm>
#include <span>
#include <vector>

#include "kelmo/core/fft_utils.hpp"

namespace kelmo::analysis_detail {

// A forward transform's input, zero-padded to the transform's length. The forward real transforms leave
// their input as it is, so the padding is written once: only what an earlier, longer signal left past this
// one's end is cleared again. (An inverse's output needs a buffer of its own.)
struct PaddedInput {
    RealVector values;
    std::size_t written = 0;  // values[written, size) is zero

    // The buffer made n long with [used, n) zero, for the caller to write [0, used).
    double* prepare(std::size_t n, std::size_t used) {
        values.resize(n);
        const std::size_t dirty = std::min(written, n);
        if (dirty > used)
            std::fill(values.begin() + static_cast<std::ptrdiff_t>(used),
                      values.begin() + static_cast<std::ptrdiff_t>(dirty), 0.0);
        written = used;
        return values.data();
    }
};

// One worker's buffers for a transform: its padded input, the half spectrum and an inverse's output. The
// steps of an analysis run one after another, so a workspace gives every step the same ones.
struct TransformBuffers {
    PaddedInput input;
    ComplexVector half;
    RealVector output;
};

// The spectra a step keeps from one of its passes to the next, one for each capture or row it works on (the
// alignment's phase ramps, the reference rating's responses). The steps run one after another, so a workspace
// gives every step the same ones: their megabytes are held once, not once by each step.
struct StepSpectra {
    std::vector<ComplexVector> spectra;

    // The first `count`, the caller's until its step ends; what they hold is the last step's.
    std::span<ComplexVector> first(std::size_t count) {
        if (spectra.size() < count) spectra.resize(count);
        return {spectra.data(), count};
    }
};

// Bins 0..n/2 of the forward transform of values[0..count) cut or zero-padded to n samples.
inline void real_spectrum(PaddedInput& input, ComplexVector& half, const double* values, std::size_t count,
                          std::size_t n) {
    const std::size_t used = std::min(count, n);
    double* in = input.prepare(n, used);
    std::copy(values, values + used, in);
    half.resize(n / 2 + 1);
    real_fft_plan(n, false)->forward(in, half.data());
}

// The mean of values[0..count), summed in index order from -0.0 as remove_mean sums; 0 for no values.
inline double mean_of(const double* values, std::size_t count) {
    double sum = -0.0;
    for (std::size_t i = 0; i < count; ++i) sum += values[i];
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

// Bins 0..n/2 of the forward transform of values[0..count) after removing `mean`, their mean_of, cut or
// zero-padded to n samples.
inline void centred_real_spectrum(PaddedInput& input, ComplexVector& half, const double* values,
                                  std::size_t count, double mean, std::size_t n) {
    const std::size_t used = std::min(count, n);
    double* in = input.prepare(n, used);
    for (std::size_t i = 0; i < used; ++i) in[i] = values[i] - mean;
    half.resize(n / 2 + 1);
    real_fft_plan(n, false)->forward(in, half.data());
}

// The same, the mean computed here.
inline void centred_real_spectrum(PaddedInput& input, ComplexVector& half, const double* values,
                                  std::size_t count, std::size_t n) {
    centred_real_spectrum(input, half, values, count, mean_of(values, count), n);
}

// The unscaled real inverse: callers that fold the 1/n into their own spectrum weights (a power of two
// scales exactly) save a pass. `half` is overwritten.
inline void real_inverse_unscaled(ComplexVector& half, RealVector& out, std::size_t n) {
    out.resize(n);
    real_fft_plan(n, true)->inverse(half.data(), out.data());
}

// The n-point real signal whose spectrum has the lower half `half` (Hermitian completion, the imaginary
// parts of DC and Nyquist dropped), scaled by 1/n: ifft_symmetric_real without its copies. `half` is
// overwritten.
inline void real_inverse(ComplexVector& half, RealVector& out, std::size_t n) {
    out.resize(n);
    real_fft_plan(n, true)->inverse(half.data(), out.data());
    const double scale = static_cast<double>(n);
    for (auto& v : out) v /= scale;
}

// Products of spectra bin by bin, in the compiler's own complex product, (ac - bd) + (ad + bc)i, without its
// retry of a product whose parts are both NaN (which only infinite bins reach): the check keeps the loops
// from being vectorised, and finite bins give the same bits either way. Two bins to a vector where the
// processor has AVX2, the same operations lane by lane.
// out[k] = a[k] x b[k] for k < count; `out` may be `a`.
void multiply_bins(Complex* out, const Complex* a, const Complex* b, std::size_t count);

// sum[k] += a[k] x b[k] for k < count, the product as in multiply_bins; `sum` is neither `a` nor `b`.
void multiply_add_bins(Complex* sum, const Complex* a, const Complex* b, std::size_t count);

// The same with the vectors of AVX2 only when `avx2` is true (and the processor has it), else one bin at a
// time: the tests compare the two.
void multiply_bins(Complex* out, const Complex* a, const Complex* b, std::size_t count, bool avx2);
void multiply_add_bins(Complex* sum, const Complex* a, const Complex* b, std::size_t count, bool avx2);

// Bin k of the full spectrum of a real signal from its lower half.
inline Complex full_bin(const ComplexVector& half, std::size_t n, std::size_t k) {
    return k <= n / 2 ? half[k] : std::conj(half[n - k]);
}

}  // namespace kelmo::analysis_detail

namespace kelmo::analysis_detail {

// The first `channels` channels of a capture side by side: channel j occupies data[j * frames, (j + 1) *
// frames). One pass over the frames instead of one strided pass per channel. A frame with fewer values is a
// broken invariant (std::out_of_range).
struct ChannelMajor {
    std::size_t frames = 0;
    std::size_t channels = 0;
    std::vector<double> data;
    // Each channel's mean_of, once the channels hold their last values (set_channel_means); empty before.
    std::vector<double> means;
    const double* channel(std::size_t j) const { return data.data() + j * frames; }
};

// Fills `means` from the channels as they are now: several channels summed side by side, each in its own
// order, so that the chains of additions overlap in time.
void set_channel_means(ChannelMajor& capture);

ChannelMajor channel_major(const Capture& capture, std::size_t channels);
// Channels [first, first + channels) into `out`, reusing its storage.
void channel_major_into(const Capture& capture, std::size_t channels, ChannelMajor& out,
                        std::size_t first = 0);

// The channels of a list of captures, each contiguous: either captures already laid out by channel, or
// frame-form captures whose channels [first, first + count) are copied out on demand into a buffer of the
// caller's (one per worker, so several workers can read at once). A capture or channel outside the list,
// or a frame too narrow, is a broken invariant (std::out_of_range).
class CaptureChannels {
  public:
    explicit CaptureChannels(const std::vector<ChannelMajor>& ready) : ready_(&ready) {}
    CaptureChannels(const std::vector<Capture>& frames, std::size_t first, std::size_t count)
        : frames_(&frames), first_(first), count_(count) {}

    std::size_t size() const { return ready_ ? ready_->size() : frames_->size(); }
    std::size_t frames(std::size_t i) const;
    // Channel j of capture i; valid until `buffer` is used again.
    const double* channel(std::size_t i, std::size_t j, std::vector<double>& buffer) const;
    // The mean_of channel j of capture i, whose values `values` holds: the one kept with the capture, else
    // computed.
    double mean(std::size_t i, std::size_t j, const double* values) const;

  private:
    const std::vector<ChannelMajor>* ready_ = nullptr;
    const std::vector<Capture>* frames_ = nullptr;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

}  // namespace kelmo::analysis_detail
