#pragma once
// How far the estimate's absorption may be off, and the rules that withhold a band the estimate cannot stand
// behind.
//
// At each frequency the fit is linearised at its optimum: a small change dp of the pressures moves the
// admittance by d(beta) = u dp, u the admittance's row of the least-squares solution (J^H J)^-1 J^H of the
// model's Jacobian J = [m, A dm/dbeta]. Two disturbances move it:
//   - what the model does not explain, seen in its misfit: independent at each microphone and frequency, of
//     variance |p - A m|^2 / (M - 2) per microphone;
//   - the room's tail that the window left, of the RMS the node measured: a diffuse field, whose pressures
//     at two microphones a distance d apart correlate as sin(kd) / (kd), and which changes slowly with
//     frequency: a window of length T leaves a disturbance whose values df apart correlate as
//     max(0, 1 - |df| T). The window's length follows from the lowest frequency it resolves (two periods fit
//     in it); without a window every frequency of a band counts as one disturbance.
// and the source's place, whose own uncertainty comes from its fit (source_fit.hpp) and moves every
// frequency's admittance by d(beta) = -H^-1 C d(source). The absorption's change follows from
// alpha = 4 Re beta / |1 + beta|^2.
//
// The linearisation sees only the valley the fit ended in. Where another valley of the cost lies within the
// room's disturbance of the best (its cost no more above the best's than the disturbance can lower it), the
// disturbance may as well have moved the fit from that one: the absorption may be either, and the distance
// between them counts in full.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelmo/core/estimate/source_fit.hpp"

namespace kelmo::estimate {

// The coverage factor of the expanded uncertainty: the standard deviation times this.
inline constexpr double kCoverage = 2.5;

using SourceCovariance = std::array<std::array<double, 3>, 3>;

// Standard deviations of one frequency's absorption.
struct AbsorptionSpread {
    double frequency_hz = 0.0;
    double misfit = 0.0;       // from what the model does not explain
    double disturbance = 0.0;  // from the room's tail the node measured
    double source = 0.0;       // from the uncertainty of the source's place
    // The largest change of the absorption to another admittance the disturbance cannot tell from the best;
    // not a standard deviation: it counts in full.
    double branch = 0.0;
    // d(alpha)/d(source): the source's error is one for every frequency.
    std::array<double, 3> source_gradient{};
    // The absorption's change with the source at each of its plausible places (source_check.hpp), in the
    // same order at every frequency.
    std::vector<double> place_shifts{};
};

// The spread of the absorption fitted at one frequency (`fit` at `field`, prepared with derivatives for the
// final source), for pressures disturbed by the job's disturbance level there.
AbsorptionSpread absorption_spread(const Problem& problem, std::size_t f, const Point3& source,
                                   const FieldAtFrequency& field, const AdmittanceFit& fit,
                                   const SourceCovariance& covariance, FitScratch& scratch);

// The relative cost within which another admittance cannot be told from the best at frequency `f`: what the
// declared disturbance may lower the best's cost below the truth's, relative to the pressures' energy. 0
// without one.
double branch_allowance(const Problem& problem, std::size_t f);

// The largest change of the absorption from `best` to any of `rivals`.
double branch_spread(Complex best, std::span<const AdmittanceFit> rivals);

// The expanded uncertainty of one frequency's absorption.
double expanded_uncertainty(const AbsorptionSpread& spread);

// The expanded uncertainty of a band's mean over its frequencies: the misfit's parts independent, the
// disturbance's parts correlated over the window's `lowest_resolved_hz` (all one without it), the source's
// error one, the branches' mean in full.
double band_uncertainty(std::span<const AbsorptionSpread> members, const SourceCovariance& covariance,
                        std::optional<double> lowest_resolved_hz);

// Why a band with this mean absorption and uncertainty is not reported, or nothing when it is. A band whose
// lower edge lies below `lowest_resolved_hz` is not resolved.
std::optional<WithheldBand> withheld_band(double centre_hz, double value, double uncertainty,
                                          std::optional<double> lowest_resolved_hz);

// The failure's text when no band is left, in a user's words.
std::string nothing_reported_text(std::span<const WithheldBand> withheld);

}  // namespace kelmo::estimate
