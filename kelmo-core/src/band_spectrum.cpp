/*
 * Transforms a response once, then cuts each band by weighting its half spectrum and transforming
 * back. BandSplitter::load must come before its band calls, since it fills the spectrum and the
 * bin table they read. Each cut writes only the work buffer and the output, so the next band
 * starts from the same spectrum.
 */
#include "band_spectrum.hpp"

#include <algorithm>

#include "kelmo/core/fft_utils.hpp"

namespace kelmo::analysis_detail {

void BinFrequencies::prepare(std::size_t points, double sample_rate_hz) {
    // A new table's fs is NaN, which equals nothing, so the first call fills it.
    if (points == n && sample_rate_hz == fs) return;
    n = points;
    fs = sample_rate_hz;
    lower_hz.resize(n / 2 + 1);
    mirror_hz.resize(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        lower_hz[k] = folded_frequency(k, n, fs);
        // With n = 8 at 8000 Hz, bin 3 mirrors bin 5, whose 5000 Hz folds to 3000.
        mirror_hz[k] = folded_frequency((n - k) % n, n, fs);
    }
}

void load_band_spectrum(BandSpectrum& out, const double* response, std::size_t length, PaddedInput& input) {
    out.length = length;
    // An empty response leaves the old n and bins in place; the zero length tells band_view to
    // ignore them.
    if (length == 0) return;
    out.n = static_cast<std::size_t>(next_pow2(length));
    real_spectrum(input, out.half, response, length, out.n);
}

std::span<const double> band_view(const BandSpectrum& spectrum, const BinFrequencies& bins, double lower,
                                  double upper, ComplexVector& buffer, RealVector& out) {
    if (spectrum.length == 0) return {};
    const std::size_t n = spectrum.n;
    buffer.assign(n / 2 + 1, Complex(0.0, 0.0));
    // Both bin tables rise with k, so the bins in the band (or whose mirror is) form one run in each; every
    // other bin stays zero.
    auto run = [&](const std::vector<double>& hz) {
        return std::pair{std::lower_bound(hz.begin(), hz.end(), lower) - hz.begin(),
                         std::upper_bound(hz.begin(), hz.end(), upper) - hz.begin()};
    };
    const auto [low_first, low_end] = run(bins.lower_hz);
    const auto [mirror_first, mirror_end] = run(bins.mirror_hz);
    const std::size_t first = static_cast<std::size_t>(std::min(low_first, mirror_first));
    // The range spans both runs; the weights below still test each bin against both tables.
    const std::size_t end = static_cast<std::size_t>(std::max(low_end, mirror_end));
    const double half_scale = 0.5 / static_cast<double>(n);
    const auto& lower_hz = bins.lower_hz;
    const auto& mirror_hz = bins.mirror_hz;
    const auto& half = spectrum.half;
    for (std::size_t k = first; k < end; ++k) {
        // The average of the bin and its mirror, and the 1/n of the inverse, folded into one factor.
        const double w = ((lower_hz[k] < lower || lower_hz[k] > upper) ? 0.0 : half_scale) +
                         ((mirror_hz[k] < lower || mirror_hz[k] > upper) ? 0.0 : half_scale);
        // For n = 8 a bin inside by both tables is scaled by 1/8, by one alone 1/16.
        buffer[k] = Complex(half[k].real() * w, half[k].imag() * w);
    }
    real_inverse_unscaled(buffer, out, n);
    // The inverse yields n samples; the padded tail is dropped, so 700 samples transformed at 1024
    // return 700.
    return std::span<const double>(out.data(), spectrum.length);
}

void BandSplitter::load(const std::vector<double>& response, double fs) {
    load_band_spectrum(spectrum_, response.data(), response.size(), input_);
    if (spectrum_.length != 0) bins_.prepare(spectrum_.n, fs);
}

std::vector<double> BandSplitter::band(double lower, double upper) {
    const std::span<const double> out = band_view(lower, upper);
    return std::vector<double>(out.begin(), out.end());
}

std::span<const double> BandSplitter::band_view(double lower, double upper) {
    return analysis_detail::band_view(spectrum_, bins_, lower, upper, buffer_, scratch_);
}

}  // namespace kelmo::analysis_detail
