#pragma once
// Decay times of one one-third-octave band of an impulse response: the band filter, the backward
// integration with the band's noise taken out, the three line fits and the rule that a fit range must end
// well above the noise.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis_helpers.hpp"

namespace kelmo::analysis_detail {

// y[n] = gain x (x[n] - x[n-2]) - a1 y[n-1] - a2 y[n-2] per section: a band-pass section with its zeros at DC
// and at Nyquist.
struct BandSection {
    double a1 = 0.0;
    double a2 = 0.0;
};

// The one-third-octave band of centre fc (edges fc / r and fc x r) as the IEC 61260 class-1 filter: a
// third-order Butterworth band-pass (six poles) by the bilinear transform, its edges prewarped so that the
// digital filter is -3 dB exactly at them and 1 at the geometric centre of the prewarped edges.
struct ThirdOctaveBand {
    std::array<BandSection, 3> sections;
    double gain = 0.0;
    // Samples after which the filter's kernel has died out: what lies further away changes an output
    // sample by less than the recursion's own rounding does.
    std::size_t settle = 0;
};

// Needs 0 < fc x r < fs / 2; the callers' centres stay below 47.5 % of the sample rate.
ThirdOctaveBand third_octave_band(double sample_rate_hz, double center_hz);

// `response` filtered by the band backwards in time, into `out` (as long as the response). Backwards, the
// filter's own ringing falls before each sound instead of after it, so the decay after the direct sound holds
// the room's decay alone, whatever the band's width and the room's decay time; run forwards, a narrow low
// band's ringing would bend the decay of a short room.
void filter_band_backwards(const ThirdOctaveBand& band, const std::vector<double>& response,
                           std::vector<double>& out);

// The same for samples [first, end) only, into out[first, end) (`out` is made `end` long; what lies before
// `first` is left unspecified). The samples after `end` reach these through the filter's state alone, so
// the pass starts `band.settle` samples after `end` rather than at the response's end.
void filter_band_backwards(const ThirdOctaveBand& band, const std::vector<double>& response,
                           std::size_t first, std::size_t end, std::vector<double>& out);

// How many bands filter_bands_backwards runs side by side on this processor: 4 with AVX2, else 2 (a vector of
// two doubles, which every x86-64 processor has); at most kMaxBandLanes.
std::size_t band_lanes();
inline constexpr std::size_t kMaxBandLanes = 4;

// Up to band_lanes() bands' passes over the same samples at once, out[i] for bands[i] (out as long as
// bands): bit for bit filter_band_backwards of each. One pass starts where the band that needs the most
// settling samples starts; every other band's lane is cleared where its own pass begins, so it runs from
// rest from there exactly as alone. `lanes` picks a narrower width than the processor's (2 or 4, at most
// band_lanes()): the tests compare them.
void filter_bands_backwards(std::span<const ThirdOctaveBand> bands, const std::vector<double>& response,
                            std::size_t first, std::size_t end, std::span<std::vector<double>> out);
void filter_bands_backwards(std::size_t lanes, std::span<const ThirdOctaveBand> bands,
                            const std::vector<double>& response, std::size_t first, std::size_t end,
                            std::span<std::vector<double>> out);

struct DecayTimes {
    double edt = kNaN;
    double t20 = kNaN;
    double t30 = kNaN;
    // How many of the three were left out because their fit range ends less than 10 dB above the noise.
    std::uint64_t noise_limited = 0;
};

struct DecayLengths {
    std::size_t noise = 0;     // samples at the end of the usable part that measure the band's noise
    std::size_t shortest = 0;  // the shortest decay, from the peak, that is analysed
};

// Where a response's decay is read: from its direct-sound peak up to `usable`. Only the first `usable`
// samples are analysed: beyond them the capture no longer holds the stimulus's whole response, so both the
// room's decay and the noise fade out of the deconvolved response band by band.
struct DecayRange {
    std::size_t peak = 0;
    std::size_t usable = 0;
    double sample_rate_hz = 0.0;
    DecayLengths lengths;
};

// EDT, T20 and T30 of a band response over the range. The band response is the working space: from the peak
// on it holds the decay curve afterwards, in dB as far as the fits read it (down to the first point below
// -35 dB).
DecayTimes band_decay_times(std::vector<double>& band, const DecayRange& range);

// The same for up to band_lanes() bands of one response at once, out[i] for bands[i]: the bands filtered
// side by side over [peak, usable) as filter_bands_backwards does, each band's backward integration done
// lane by lane in the same pass, bit for bit band_decay_times on each band's filter_band_backwards output.
// `curves` (at least as many as bands) are the working space.
void band_group_decay_times(std::span<const ThirdOctaveBand> bands, const std::vector<double>& response,
                            const DecayRange& range, std::span<std::vector<double>> curves,
                            std::span<DecayTimes> out);
void band_group_decay_times(std::size_t lanes, std::span<const ThirdOctaveBand> bands,
                            const std::vector<double>& response, const DecayRange& range,
                            std::span<std::vector<double>> curves, std::span<DecayTimes> out);

// The steps of band_decay_times that both forms share. The band noise's mean energy per sample from the
// squares of its last samples.
double band_noise_energy(std::vector<double> squares);
// A decay curve's point where taking the noise out leaves no energy: the smallest normal double.
inline constexpr double kSmallestEnergy = 2.2250738585072014e-308;
// A backward-integrated decay curve, point j at points[j x stride], and the band noise's mean energy per
// sample that the fits' noise rule compares with.
struct DecayCurve {
    const double* points = nullptr;
    std::size_t stride = 1;
    std::size_t length = 0;
    double noise = 0.0;
};
// The decay times from the curve; db[j] gets point j in dB as far as the fits read (db may be the curve's
// points themselves when the stride is 1).
DecayTimes decay_curve_times(const DecayCurve& curve, double sample_rate_hz, double* db);

}  // namespace kelmo::analysis_detail
