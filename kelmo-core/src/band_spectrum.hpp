#pragma once
// Ideal band-passes of one response: its spectrum is transformed once and every band is cut from it by
// clearing the bins outside the band. The spectrum and the table of its bins' frequencies are read-only once
// made, so several workers can cut bands from the same response at once, each into its own buffers.

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "fft_kernels.hpp"

namespace kelmo::analysis_detail {

// Frequency of bin k of an n-point transform, folded onto [0, fs / 2].
inline double folded_frequency(std::size_t k, std::size_t n, double fs) {
    const double f = (static_cast<double>(k) * fs) / static_cast<double>(n);
    return std::fmin(f, fs - f);
}

// The folded frequency of every bin 0..n/2 of an n-point transform, and of its mirror n - k.
struct BinFrequencies {
    std::size_t n = 0;
    double fs = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> lower_hz;
    std::vector<double> mirror_hz;

    // Made for n points at rate fs; kept as it is when it already is.
    void prepare(std::size_t points, double sample_rate_hz);
};

// A response's half spectrum at next_pow2(length) points.
struct BandSpectrum {
    std::size_t length = 0;
    std::size_t n = 0;
    ComplexVector half;
};

// The spectrum of response[0..length) into `out`, whose storage is reused.
void load_band_spectrum(BandSpectrum& out, const double* response, std::size_t length, PaddedInput& input);

// The response limited to the band [lower, upper] (bins whose folded frequency lies outside it, or whose
// mirror's does, weighted as mirror_weight weighs them), as long as the response; valid until `buffer` or
// `out` is used again. `bins` is prepared for the spectrum's n.
std::span<const double> band_view(const BandSpectrum& spectrum, const BinFrequencies& bins, double lower,
                                  double upper, ComplexVector& buffer, RealVector& out);

// One response and its bands, all buffers its own.
class BandSplitter {
  public:
    BandSplitter() = default;
    BandSplitter(const std::vector<double>& response, double fs) { load(response, fs); }

    // Takes the next response; its buffers and, for an unchanged length and rate, its bin table are kept.
    void load(const std::vector<double>& response, double fs);
    std::vector<double> band(double lower, double upper);
    // The same, valid until the next call.
    std::span<const double> band_view(double lower, double upper);

  private:
    BandSpectrum spectrum_;
    BinFrequencies bins_;
    PaddedInput input_;
    ComplexVector buffer_;
    RealVector scratch_;
};

}  // namespace kelmo::analysis_detail
