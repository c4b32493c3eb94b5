#include "kelmo/core/acoustics.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "analysis_helpers.hpp"
#include "fft_kernels.hpp"
#include "kelmo/core/stimulus.hpp"

namespace kelmo {

using analysis_detail::ascii_lower;
using analysis_detail::kInf;
using analysis_detail::kNaN;
using analysis_detail::load_real;

namespace {

constexpr double kNominalCenters[] = {50,  63,   80,   100,  125,  160,  200,  250,  315,  400,  500,  630,
                                      800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000};

// Frequency of bin k of an n-point transform, folded onto [0, fs / 2].
double folded_frequency(std::size_t k, std::size_t n, double fs) {
    const double f = (static_cast<double>(k) * fs) / static_cast<double>(n);
    return std::fmin(f, fs - f);
}

// Deconvolves many recordings against one stimulus: the stimulus spectrum, the band and the regularisation
// are prepared once per transform length.
class SweepDeconvolver {
  public:
    SweepDeconvolver(const std::vector<double>& stimulus, double fs, double fmin, double fmax)
        : stimulus_(stimulus), fs_(fs) {
        remove_mean(stimulus_);
        lo_ = std::fmax(0.9 * fmin, 1.0);
        hi_ = std::fmin(1.1 * fmax, 0.98 * fs * 0.5);
    }

    // The response of `recorded` (count samples), or empty.
    std::vector<double> run(const double* recorded, std::size_t count) {
        if (count < 8 || stimulus_.size() < 8) return {};
        const std::size_t n = static_cast<std::size_t>(next_pow2(count + stimulus_.size() - 1));
        if (n != prepared_n_) prepare(n);
        if (!(peak_power_ > 0.0)) return {};

        std::vector<double> x(recorded, recorded + count);
        remove_mean(x);
        load_real(buffer_, x.data(), x.size(), n);
        fft_complex(buffer_, false);
        std::size_t next = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (next < in_band_.size() && in_band_[next] == k) {
                const Complex X = buffer_[k];
                const Complex S = spectrum_[k];
                const double power = S.real() * S.real() + S.imag() * S.imag();
                const double denom = power + epsilon_;
                buffer_[k] = Complex((X.real() * S.real() + X.imag() * S.imag()) / denom,
                                     (X.imag() * S.real() - X.real() * S.imag()) / denom);
                ++next;
            } else {
                buffer_[k] = Complex(0.0, 0.0);
            }
        }
        fft_complex(buffer_, true);
        std::vector<double> h(count);
        for (std::size_t i = 0; i < count; ++i) h[i] = buffer_[i].real();
        return h;
    }

  private:
    void prepare(std::size_t n) {
        prepared_n_ = n;
        load_real(spectrum_, stimulus_.data(), stimulus_.size(), n);
        fft_complex(spectrum_, false);
        in_band_.clear();
        peak_power_ = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const double f = folded_frequency(k, n, fs_);
            if (!(lo_ <= f && f <= hi_)) continue;
            in_band_.push_back(k);
            const Complex S = spectrum_[k];
            const double power = S.real() * S.real() + S.imag() * S.imag();
            if (power > peak_power_) peak_power_ = power;
        }
        epsilon_ = 1e-6 * peak_power_;
    }

    std::vector<double> stimulus_;
    double fs_;
    double lo_ = 0.0;
    double hi_ = 0.0;
    std::size_t prepared_n_ = 0;
    ComplexVector spectrum_;
    std::vector<std::size_t> in_band_;
    double peak_power_ = 0.0;
    double epsilon_ = 0.0;
    ComplexVector buffer_;
};

// Band-limits one response to many bands: its spectrum is computed once.
class BandSplitter {
  public:
    explicit BandSplitter(const std::vector<double>& response) : length_(response.size()) {
        if (length_ == 0) return;
        load_real(spectrum_, response.data(), length_, static_cast<std::size_t>(next_pow2(length_)));
        fft_complex(spectrum_, false);
    }

    std::vector<double> band(double fs, double lower, double upper) {
        if (length_ == 0) return {};
        const std::size_t n = spectrum_.size();
        buffer_.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const double f = folded_frequency(k, n, fs);
            buffer_[k] = (f < lower || f > upper) ? Complex(0.0, 0.0) : spectrum_[k];
        }
        fft_complex(buffer_, true);
        std::vector<double> out(length_);
        for (std::size_t i = 0; i < length_; ++i) out[i] = buffer_[i].real();
        return out;
    }

  private:
    std::size_t length_;
    ComplexVector spectrum_;
    ComplexVector buffer_;
};

// Index of the largest magnitude among the first `span` values; the later index wins a tie.
std::size_t peak_index(const std::vector<double>& values, std::size_t span) {
    const std::size_t end = std::min(span, values.size());
    std::size_t best = 0;
    double best_value = end > 0 ? std::fabs(values[0]) : 0.0;
    for (std::size_t i = 1; i < end; ++i) {
        const double v = std::fabs(values[i]);
        if (v >= best_value) {
            best_value = v;
            best = i;
        }
    }
    return best;
}

bool is_sweep(std::string_view stimulus_type) {
    return ascii_lower(stimulus_type) == "sweep";
}

std::vector<double> reference_snr_row(SweepDeconvolver& deconvolver, const std::vector<double>& reference,
                                      double fs, const std::vector<double>& centers) {
    std::vector<double> row(centers.size(), kNaN);
    const std::vector<double> h = deconvolver.run(reference.data(), reference.size());
    if (h.empty()) return row;
    const std::size_t limit = static_cast<std::size_t>(std::max<std::uint64_t>(rounded_count(fs), 1));
    const std::size_t peak = peak_index(h, limit);
    BandSplitter splitter(h);
    for (std::size_t j = 0; j < centers.size(); ++j) {
        const double fc = centers[j];
        if (fc * kThirdOctaveBandFactor >= fs * 0.98 * 0.5) continue;
        const std::vector<double> band =
            splitter.band(fs, fc / kThirdOctaveBandFactor, fc * kThirdOctaveBandFactor);
        row[j] = estimate_band_ir_snr(band, peak, fs, fc);
    }
    return row;
}

}  // namespace

std::vector<double> one_third_octave_centers(double fmin_hz, double fmax_hz, double sample_rate_hz) {
    std::vector<double> out;
    for (double fc : kNominalCenters) {
        const double lower = fc / kThirdOctaveBandFactor;
        const double upper = fc * kThirdOctaveBandFactor;
        if (lower >= fmin_hz && upper <= fmax_hz && upper < sample_rate_hz * 0.95 * 0.5) out.push_back(fc);
    }
    return out;
}

std::vector<double> deconvolve_sweep_impulse_response(const std::vector<double>& recorded,
                                                      const std::vector<double>& stimulus,
                                                      double sample_rate_hz, double fmin_hz, double fmax_hz) {
    SweepDeconvolver deconvolver(stimulus, sample_rate_hz, fmin_hz, fmax_hz);
    return deconvolver.run(recorded.data(), recorded.size());
}

std::vector<double> bandpass_impulse_response(const std::vector<double>& response, double sample_rate_hz,
                                              double lower_hz, double upper_hz) {
    BandSplitter splitter(response);
    return splitter.band(sample_rate_hz, lower_hz, upper_hz);
}

std::vector<double> estimate_reference_quality_snr(const std::vector<double>& reference,
                                                   const std::vector<double>& stimulus, double sample_rate_hz,
                                                   const std::vector<double>& centers_hz,
                                                   std::string_view stimulus_type, double fmin_hz,
                                                   double fmax_hz) {
    if (!is_sweep(stimulus_type)) return std::vector<double>(centers_hz.size(), kNaN);
    SweepDeconvolver deconvolver(stimulus, sample_rate_hz, fmin_hz, fmax_hz);
    return reference_snr_row(deconvolver, reference, sample_rate_hz, centers_hz);
}

double estimate_band_ir_snr(const std::vector<double>& b, std::uint64_t peak, double fs, double fc) {
    const std::uint64_t len = b.size();
    if (peak >= len) return kNaN;
    const double w = std::clamp(3.0 / std::fmax(fc, 1.0), 0.006, 0.04);
    std::uint64_t L = rounded_count(w * fs);
    if (L < 16) L = 16;
    if (L % 2 == 1) ++L;

    const std::uint64_t left = peak > L / 2 ? peak - L / 2 : 0;
    const std::uint64_t end = std::min(len, left + L);
    const std::uint64_t start = end > L ? end - L : 0;
    double energy = 0.0;
    for (std::uint64_t i = start; i < end; ++i) energy += b[i] * b[i];
    const double signal = std::sqrt(energy / static_cast<double>(end - start));

    const std::uint64_t guard = std::max<std::uint64_t>(rounded_count(0.002 * fs), L / 2) + 1;
    const std::uint64_t noise_end = peak > guard ? peak - guard : 0;
    double noise = kNaN;
    if (noise_end >= L) noise = windowed_rms_median(std::vector<double>(b.begin(), b.begin() + noise_end), L);
    if (!std::isfinite(noise)) {
        const std::uint64_t tail = std::min(len, peak + std::max<std::uint64_t>(rounded_count(0.05 * fs), L));
        noise = windowed_rms_median(std::vector<double>(b.begin() + tail, b.end()), L);
    }
    if (signal > 0.0 && noise > 0.0) return 20.0 * std::log10(signal / noise);
    return kNaN;
}

double windowed_rms_median(const std::vector<double>& x, std::uint64_t window) {
    if (window == 0 || window > x.size()) return kNaN;
    const std::size_t L = static_cast<std::size_t>(window);
    const std::size_t hop = std::max<std::size_t>(L / 2, 1);
    std::vector<double> levels;
    std::vector<double> copy(L);
    for (std::size_t start = 0; start + L <= x.size(); start += hop) {
        std::copy(x.begin() + start, x.begin() + start + L, copy.begin());
        remove_mean(copy);
        double sum = 0.0;
        for (double v : copy) sum += v * v;
        levels.push_back(std::sqrt(sum / static_cast<double>(L)));
    }
    return median(std::move(levels));
}

double finite_min(const std::vector<double>& values) {
    double best = kInf;
    for (double v : values)
        if (std::isfinite(v) && v < best) best = v;
    return best;
}

double finite_median(const std::vector<double>& values) {
    std::vector<double> finite;
    for (double v : values)
        if (std::isfinite(v)) finite.push_back(v);
    return median(std::move(finite));
}

}  // namespace kelmo
