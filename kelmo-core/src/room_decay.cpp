#include "room_decay.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <span>

#include "band_cascade.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/numeric.hpp"

namespace kelmo::analysis_detail {

namespace {

using Pole = std::complex<double>;

// The median of a squared Gaussian variable (chi-square, one degree of freedom) over its mean: the median
// of the squared band noise keeps clear of a stray loud sample, and this factor makes it the noise's mean
// energy, which is what the backward integration accumulates.
constexpr double kSquaredGaussianMedian = 0.4549364231195727;

// The fit ranges of EDT, T20 and T30 on the decay curve, in dB below its start; T30's reaches lowest.
struct FitRange {
    double upper;
    double lower;
};
constexpr FitRange kEdtRange{0.0, -10.0}, kT20Range{-5.0, -25.0}, kT30Range{-5.0, -35.0};

// The section whose poles are the bilinear images of the analog poles s1 and s2 (a conjugate pair, or two
// real poles).
BandSection section_of(Pole s1, Pole s2, double two_fs, double& largest_radius) {
    const Pole z1 = (two_fs + s1) / (two_fs - s1);
    const Pole z2 = (two_fs + s2) / (two_fs - s2);
    largest_radius = std::fmax(largest_radius, std::fmax(std::abs(z1), std::abs(z2)));
    return {-(z1 + z2).real(), (z1 * z2).real()};
}

// Samples after which rho^k, summed from there on, is below 2^-80 (of the kernel's start, taken as 1): the
// slowest pole (radius rho) sets the kernel's fall. The margin beyond a double's 2^-53 covers the sections'
// resonance, which lifts the kernel's peak above its start.
std::size_t settle_length(double rho) {
    if (!(rho > 0.0 && rho < 1.0)) return std::numeric_limits<std::size_t>::max();
    const double samples = (80.0 * std::numbers::ln2 - std::log1p(-rho)) / -std::log(rho);
    return static_cast<std::size_t>(std::ceil(samples));
}

// Least-squares slope, in dB per second, of the decay points between `upper` and `lower` dB (both
// included); NaN when the curve never reaches `lower`, fewer than 8 points lie in the range or the points
// stand at one time.
double fit_slope(std::span<const double> y, double lowest, double fs, double upper, double lower) {
    if (lowest > lower) return kNaN;
    double n = 0.0, st = 0.0, sy = 0.0, stt = 0.0, sty = 0.0;
    for (std::size_t j = 0; j < y.size(); ++j) {
        if (!(lower <= y[j] && y[j] <= upper)) continue;
        const double t = static_cast<double>(j) / fs;
        n += 1.0;
        st += t;
        sy += y[j];
        stt += t * t;
        sty += t * y[j];
    }
    if (n < 8.0) return kNaN;
    const double den = n * stt - st * st;
    if (std::fabs(den) <= 2.220446049250313e-16) return kNaN;
    return (n * sty - st * sy) / den;
}

}  // namespace

ThirdOctaveBand third_octave_band(double sample_rate_hz, double center_hz) {
    const double two_fs = 2.0 * sample_rate_hz;
    const double pi = std::numbers::pi;
    const double w_low = two_fs * std::tan(pi * (center_hz / kThirdOctaveBandFactor) / sample_rate_hz);
    const double w_high = two_fs * std::tan(pi * (center_hz * kThirdOctaveBandFactor) / sample_rate_hz);
    const double w0_squared = w_low * w_high;
    const double width = w_high - w_low;

    // Each pole p of the normalised Butterworth low-pass of order 3 becomes the two band-pass poles that
    // solve s^2 - p x width x s + w0^2 = 0; the prototype's conjugate pole gives their conjugates.
    auto band_poles = [&](Pole p) {
        const Pole half = p * (width / 2.0);
        const Pole root = std::sqrt(half * half - w0_squared);
        return std::pair{half + root, half - root};
    };
    const auto [a, b] = band_poles(Pole(-0.5, std::sqrt(3.0) / 2.0));
    const auto [c, d] = band_poles(Pole(-1.0, 0.0));

    ThirdOctaveBand band;
    double rho = 0.0;
    band.sections = {section_of(a, std::conj(a), two_fs, rho), section_of(b, std::conj(b), two_fs, rho),
                     section_of(c, d, two_fs, rho)};
    band.settle = settle_length(rho);
    // H(s) = (width s)^3 / prod (s - s_i); under the bilinear transform each factor s - s_i becomes
    // (two_fs - s_i)(z - z_i) / (z + 1), which leaves this constant in front of the sections.
    Pole denominator = (two_fs - a) * (two_fs - std::conj(a)) * (two_fs - b) * (two_fs - std::conj(b)) *
                       (two_fs - c) * (two_fs - d);
    band.gain = std::pow(width * two_fs, 3) / denominator.real();
    return band;
}

void filter_band_backwards(const ThirdOctaveBand& band, const std::vector<double>& response,
                           std::vector<double>& out) {
    filter_band_backwards(band, response, 0, response.size(), out);
}

namespace {

Cascade<double> cascade_of(const ThirdOctaveBand& band) {
    Cascade<double> c;
    for (std::size_t k = 0; k < 3; ++k) {
        c.a1[k] = band.sections[k].a1;
        c.a2[k] = band.sections[k].a2;
    }
    return c;
}

}  // namespace

void filter_band_backwards(const ThirdOctaveBand& band, const std::vector<double>& response,
                           std::size_t first, std::size_t end, std::vector<double>& out) {
    end = std::min(end, response.size());
    out.resize(end);
    if (first >= end) return;
    const std::size_t start = pass_start(band, response.size(), end);
    Cascade<double> c = cascade_of(band);
    for (std::size_t i = start; i-- > end;) {
        double x = response[i];
        c.step(x);
    }
    for (std::size_t i = end; i-- > first;) {
        double x = response[i];
        c.step(x);
        out[i] = band.gain * x;
    }
}

DecayTimes band_decay_times(std::vector<double>& band, const DecayRange& range) {
    DecayTimes out;
    const std::size_t peak = range.peak;
    const std::size_t m = std::min(range.usable, band.size());
    if (peak >= m) return out;
    const std::size_t length = m - peak;
    if (length < range.lengths.shortest) return out;

    const std::size_t noise_count = std::min(length, range.lengths.noise);
    std::vector<double> tail(noise_count);
    for (std::size_t i = 0; i < noise_count; ++i) {
        const double v = band[m - noise_count + i];
        tail[i] = v * v;
    }
    const double noise = band_noise_energy(std::move(tail));

    // The decay curve takes the place of the samples it has summed: d[j] is band[peak + j]. Each point is
    // the largest of itself and every later one as it is made, so the curve never rises and its first
    // point is its largest. (band_lanes.cpp runs the same steps on several bands at once.)
    double* d = band.data() + peak;
    double sum = 0.0;
    double later = kNaN;  // d[j + 1]; none after the last point
    for (std::size_t j = length; j-- > 0;) {
        const double v = d[j];
        sum += v * v;
        double e = sum - static_cast<double>(length - j) * noise;
        if (e <= 0.0) e = kSmallestEnergy;
        // std::fmax(e, later), without the call: a NaN loses to a number.
        if (std::isnan(e) || e < later) e = later;
        d[j] = e;
        later = e;
    }
    return decay_curve_times({.points = d, .stride = 1, .length = length, .noise = noise},
                             range.sample_rate_hz, d);
}

double band_noise_energy(std::vector<double> squares) {
    return median(std::move(squares)) / kSquaredGaussianMedian;
}

DecayTimes decay_curve_times(const DecayCurve& decay, double fs, double* db) {
    const double* curve = decay.points;
    const std::size_t stride = decay.stride;
    const std::size_t length = decay.length;
    const double noise = decay.noise;
    DecayTimes out;
    const double d_max = std::fmax(curve[0], 0.0);
    // In dB only as far as a fit reads: the curve never rises, so past its first point below the lowest fit
    // bound no point is in any range.
    std::size_t in_db = 0;
    double lowest = kInf;
    while (in_db < length) {
        const double v = 10.0 * std::log10(curve[in_db * stride] / d_max);
        db[in_db++] = v;
        if (v < lowest) lowest = v;  // std::fmin(lowest, v): lowest is never NaN
        if (v < kT30Range.lower) break;
    }
    const std::span<const double> y(db, in_db);

    auto decay_time = [&](double upper, double lower) {
        const double slope = fit_slope(y, lowest, fs, upper, lower);
        if (!(slope < 0.0)) return kNaN;
        // ISO 3382-1: a range must end at least 10 dB above the noise. Where the decay curve stands at
        // `lower`, the decay's own energy per sample is the curve's energy there times its decay rate
        // (-slope x ln 10 / 10 per second).
        const double energy_at_end =
            d_max * std::pow(10.0, lower / 10.0) * (-slope) * std::numbers::ln10 / 10.0 / fs;
        if (energy_at_end < 10.0 * noise) {
            ++out.noise_limited;
            return kNaN;
        }
        return -60.0 / slope;
    };
    out.edt = decay_time(kEdtRange.upper, kEdtRange.lower);
    out.t20 = decay_time(kT20Range.upper, kT20Range.lower);
    out.t30 = decay_time(kT30Range.upper, kT30Range.lower);
    return out;
}

}  // namespace kelmo::analysis_detail
