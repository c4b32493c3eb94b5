#pragma once
// Impulse responses from sweep captures, one-third-octave band limiting, the reference channel's
// signal-to-noise rating and the room-acoustic figures (DRR, direct-peak time, EDT, T20, T30).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/fft_utils.hpp"

namespace kelmo {

// 2^(1/6): a one-third-octave band of centre fc reaches from fc / r to fc x r.
inline constexpr double kThirdOctaveBandFactor = 1.122462048309373;

// The nominal centres 50 Hz .. 10 kHz whose band lies inside [fmin, fmax] and below 95 % of Nyquist.
std::vector<double> one_third_octave_centers(double fmin_hz, double fmax_hz, double sample_rate_hz);

// Regularised division of the recording's spectrum by the stimulus's, restricted to the measurement range
// widened by 10 % (at least 1 Hz, at most 49 % of the sample rate). As long as the recording; empty when no
// response can be formed (fewer than 8 samples on either side, or no stimulus power in the band).
std::vector<double> deconvolve_sweep_impulse_response(const std::vector<double>& recorded,
                                                      const std::vector<double>& stimulus,
                                                      double sample_rate_hz, double fmin_hz, double fmax_hz);

// Ideal zero-phase band-pass over next_pow2(len) points: bins whose folded frequency lies outside
// [lower, upper] are cleared. As long as the input.
std::vector<double> bandpass_impulse_response(const std::vector<double>& response, double sample_rate_hz,
                                              double lower_hz, double upper_hz);

// Reference-channel rating of one capture: one value in dB (or NaN) per band centre.
std::vector<double> estimate_reference_quality_snr(const std::vector<double>& reference,
                                                   const std::vector<double>& stimulus, double sample_rate_hz,
                                                   const std::vector<double>& centers_hz,
                                                   std::string_view stimulus_type, double fmin_hz,
                                                   double fmax_hz);

// Level of the band-limited response around its peak against the noise before the direct sound (or, when
// there is none to measure, in the tail), in dB; NaN when either level is missing or zero.
double estimate_band_ir_snr(const std::vector<double>& band_response, std::uint64_t peak_index,
                            double sample_rate_hz, double center_hz);

// Median of the mean-removed RMS levels of half-overlapping windows of `window` samples; NaN when no
// window fits.
double windowed_rms_median(const std::vector<double>& signal, std::uint64_t window);

// The smallest finite value, +infinity when there is none.
double finite_min(const std::vector<double>& values);
// The median of the finite values, NaN when there is none.
double finite_median(const std::vector<double>& values);

}  // namespace kelmo
