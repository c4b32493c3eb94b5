#pragma once
// The surface impedance of a locally reacting plane, estimated from the array's calibrated pressures: what an
// analysis job hands in and what it gets back.
//
// Model: a point source above the plane through the job's surface vertices. At frequency f (wavenumber k
// from the speed of sound at the job's temperature) microphone i hears
//     p_i = A(f) [e^{-jk R1}/R1 + e^{-jk R2}/R2 - 2 k beta Int_0^inf e^{-k beta q} e^{-jk Rq}/Rq dq]
//     Rq = sqrt(r^2 + (z + zs - j q)^2)
// the exact field of a point source above a plane of normalised admittance beta = 1 / zeta (Re beta >= 0),
// written as a line of image sources below the mirror image (exact_field.hpp), with R1 and R2 the distances
// from the source and from its mirror image, r the horizontal distance, z and zs the heights of the
// microphone and of the source. The source position is shared by every frequency; A and beta are fitted
// per frequency (admittance_fit.hpp, source_fit.hpp). Each reported frequency and band carries an uncertainty
// (uncertainty.hpp); a band the estimate cannot stand behind is withheld with its reason. Everything is
// deterministic: the same job gives the same numbers bit for bit.

#include <array>
#include <complex>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"

namespace kelmo {

using Point3 = std::array<double, 3>;

// What an analysis job carries for the estimate: the members the job builder writes, and what the node adds
// when it has looked at the measurement's room.
struct ImpedanceJob {
    std::vector<double> frequencies;                           // Hz, one column of `pressures` each
    std::vector<Point3> microphones;                           // metres, in the job's coordinates
    std::vector<Point3> surface_vertices;                      // metres, in the same coordinates
    std::vector<std::vector<std::complex<double>>> pressures;  // [microphone][frequency]
    // As the result file writes it, without a unit: above 150 it is read as kelvin, else as degrees Celsius.
    double temperature = 20.0;
    // The most iterations the source's fit may take; it stops earlier once it has converged.
    int epochs = 2500;
    double learning_rate = 0.001;  // read from the body and kept; the fit chooses its own steps
    int max_attempts = 3;
    // What the pressures hold besides the direct and the floor's sound, one value per frequency: the RMS of
    // that disturbance at one microphone, in the pressures' own units (the room's tail that the window could
    // not remove). Empty when it was not measured; the fit's own misfit counts either way.
    std::vector<double> disturbance;
    // Per microphone, when the node found it: the time of the direct sound's arrival (seconds, from any
    // origin common to every microphone). Empty otherwise.
    std::vector<double> direct_arrival_s;
    // The lowest frequency the pressures resolve (the window's length sets it): bands below it are withheld.
    std::optional<double> lowest_resolved_hz;
    // The reported frequencies and bands lie inside these bounds (the job's freqMin and freqMax); every
    // frequency still helps to place the source.
    std::optional<double> report_min_hz;
    std::optional<double> report_max_hz;
};

// The temperatures of air a measurement can be made in, in degrees Celsius.
inline constexpr double kColdestAirC = -100.0;
inline constexpr double kHottestAirC = 100.0;

// The speed of sound at a temperature as a job writes it (above 150 kelvin, else degrees Celsius). Fails
// naming `temperature` when no air has it (NaN included).
Result<double> checked_speed_of_sound(double temperature);

// Reads a job body (JSON text). Fails with a text that names the member at fault.
Result<ImpedanceJob> read_impedance_job(std::string_view job_body_json);

// The body of a job as the desktop's job builder writes it (each microphone's coordinates repeated once per
// frequency, the pressures as real and imaginary rows), which read_impedance_job reads back; what the node
// adds (the disturbance, the lowest resolved frequency) has no place in it.
std::string impedance_job_body(const ImpedanceJob& job);

// Hooks of a running estimate. No piece of work between two calls of `stop_requested` takes longer than a
// few milliseconds on one core, and `on_progress` follows the work as it is done.
struct EstimateControl {
    // True stops the estimate, which then fails with "cancelled".
    std::function<bool()> stop_requested;
    // The share of the whole estimate done so far, from 0 to 1, never falling; called often.
    std::function<void(double done)> on_progress;
};

// Why a one-third-octave band is not reported.
enum class WithheldReason {
    Unresolved,  // below the lowest frequency the window resolves
    Uncertain,   // its uncertainty exceeds kMaxReportedUncertainty
    OutOfRange,  // its value lies outside [0, 1] by more than its uncertainty
    Unplaced,    // the loudspeaker's place could not be found from the measurement
};

// The largest uncertainty of a band's absorption that the estimate reports. The uncertainty is taken at about
// 95 % coverage, so at a limit of 0.1 one band in twenty reported at the limit would lie more than 0.1 off,
// an error that changes a rating; at 0.09 such a band stays within 0.1 at over 2.2 standard deviations. Over
// the rig's rooms the bands reported at 0.09 to 0.1 were the ones that fell more than 0.1 off.
inline constexpr double kMaxReportedUncertainty = 0.09;

struct WithheldBand {
    double centre_hz = 0.0;  // the band's nominal centre
    WithheldReason reason = WithheldReason::Uncertain;
    double value = 0.0;        // the band's estimated absorption (NaN for an unresolved band)
    double uncertainty = 0.0;  // and its uncertainty (NaN for an unresolved band)
    std::string text;          // the reason in a user's words
};

struct ImpedanceEstimate {
    // Per reported frequency: those of the job inside the report bounds whose band is reported.
    std::vector<double> freq;
    std::vector<double> zeta_real, zeta_imag;  // normalised surface impedance
    std::vector<double> absorption;            // at normal incidence
    // The expanded uncertainty of `absorption` (about two standard deviations): what the disturbance of the
    // pressures and the spread over the microphones may change it by.
    std::vector<double> absorption_uncertainty;
    std::vector<double> residual;  // |p - model| / |p| over all microphones, per frequency
    // Per reported one-third-octave band (nominal centres), in rising order.
    std::vector<double> third_octave_freq;
    std::vector<double> third_octave_absorption;   // band means of `absorption`
    std::vector<double> third_octave_uncertainty;  // the band mean's expanded uncertainty
    // The bands inside the report bounds that are not reported, in rising order.
    std::vector<WithheldBand> excluded;
    Point3 source{};  // fitted source position, in the job's coordinates
};

// Every band inside the report bounds, each reported or withheld with its reason: an estimate that reports
// no band is an answer too, the same for the same job. Fails with a clear text for a job it cannot estimate
// (fewer than three microphones, pressures all zero or not finite, a surface that spans no plane, ...) and
// with "cancelled" when `stop_requested` says so. With no frequency inside the bounds nothing is fitted.
Result<ImpedanceEstimate> estimate_surface_bands(const ImpedanceJob& job, const EstimateControl& control);

// Why an estimate reports no band, in a user's words; nothing when it reports one.
std::optional<std::string> nothing_reported(const ImpedanceEstimate& estimate);

// As estimate_surface_bands, and fails with nothing_reported's text when no band can be reported.
Result<ImpedanceEstimate> estimate_surface_impedance(const ImpedanceJob& job, const EstimateControl& control);

// The result's artifact: freq, impedance_est {real, imag}, absorption_est, absorption_uncertainty,
// absorption_est_1_3_oct {freq, values, uncertainty}, excluded [{freq, reason, text}] (reason "unresolved",
// "uncertain", "out_of_range" or "unplaced"), residual and source_position [x, y, z].
json::Value impedance_artifact(const ImpedanceEstimate& estimate);

// The word an artifact writes for a reason.
std::string_view withheld_reason_name(WithheldReason reason);

// Means of `values` over the one-third-octave bands (nominal centres 50 Hz .. 10 kHz, each from centre /
// 2^(1/6) to centre x 2^(1/6), both ends included) that hold at least one of `freq`.
std::pair<std::vector<double>, std::vector<double>> third_octave_means(const std::vector<double>& freq,
                                                                       const std::vector<double>& values);

}  // namespace kelmo
