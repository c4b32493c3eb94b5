#pragma once
// The surface impedance of a locally reacting plane, estimated from the array's calibrated pressures.
//
// Model: a point source above the plane through the job's surface vertices. At frequency f (wavenumber k
// from the speed of sound at the job's temperature) microphone i hears
//     p_i = A(f) * [e^{-jk r1}/r1 + R(theta) e^{-jk r2}/r2]
//     R(theta) = (zeta cos(theta) - 1) / (zeta cos(theta) + 1)
// with r1 and r2 the distances from the source and from its mirror image, theta the image path's angle of
// incidence and zeta(f) the normalised surface impedance. The source position is shared by every frequency;
// A and zeta are fitted per frequency. Everything is deterministic: the same job gives the same numbers bit
// for bit.

#include <array>
#include <complex>
#include <functional>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"

namespace kelmo {

// What an analysis job's body carries for the estimate (the members the job builder writes).
struct ImpedanceJob {
    std::vector<double> frequencies;                           // Hz, one column of `pressures` each
    std::vector<std::array<double, 3>> microphones;            // metres, centred on the array
    std::vector<std::array<double, 3>> surface_vertices;       // metres, shifted like the microphones
    std::vector<std::vector<std::complex<double>>> pressures;  // [microphone][frequency]
    // As the result file writes it, without a unit: above 150 it is read as kelvin, else as degrees Celsius.
    double temperature = 20.0;
    int epochs = 2500;
    double learning_rate = 0.001;
    int max_attempts = 3;
};

// Reads a job body (JSON text). Fails with a text that names the member at fault.
Result<ImpedanceJob> read_impedance_job(std::string_view job_body_json);

// Hooks of a running estimate: checked and reported once per epoch of the source-position fit.
struct EstimateControl {
    std::function<bool()> stop_requested;
    std::function<void(int epoch, int epochs)> on_epoch;
};

struct ImpedanceEstimate {
    std::vector<double> freq;
    std::vector<double> zeta_real, zeta_imag;     // normalised surface impedance
    std::vector<double> absorption;               // at normal incidence
    std::vector<double> residual;                 // |p - model| / |p| over all microphones, per frequency
    std::vector<double> third_octave_freq;        // nominal centres of the bands that hold a frequency
    std::vector<double> third_octave_absorption;  // band means of `absorption`
    std::array<double, 3> source{};               // fitted source position, in the job's coordinates
};

// Fails with a clear text for a job it cannot estimate (fewer than three microphones, pressures all zero or
// not finite, a surface that spans no plane, ...), and with "cancelled" when `stop_requested` says so.
Result<ImpedanceEstimate> estimate_surface_impedance(const ImpedanceJob& job, const EstimateControl& control);

// The result's artifact: freq, impedance_est {real, imag}, absorption_est, absorption_est_1_3_oct {freq,
// values}, residual and source_position [x, y, z].
json::Value impedance_artifact(const ImpedanceEstimate& estimate);

// Speed of sound in air at a temperature read as `ImpedanceJob::temperature` is.
double speed_of_sound_m_s(double temperature);

// Normal-incidence absorption of a normalised surface impedance: 1 - |(zeta - 1) / (zeta + 1)|^2.
double normal_incidence_absorption(std::complex<double> zeta);

// Means of `values` over the one-third-octave bands (nominal centres 50 Hz .. 10 kHz, each from centre /
// 2^(1/6) to centre x 2^(1/6), both ends included) that hold at least one of `freq`.
std::pair<std::vector<double>, std::vector<double>> third_octave_means(const std::vector<double>& freq,
                                                                       const std::vector<double>& values);

}  // namespace kelmo
