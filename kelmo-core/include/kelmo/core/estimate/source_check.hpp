#pragma once
// The fitted source held against what the measurement itself says of it, before any band is reported.
//
// A loudspeaker in a room is fitted from the same disturbed data as the floor: a tail the window could not
// remove can draw the fit to a far place whose field explains it better than the floor does, and the
// uncertainty worked out there is small. Two pieces of evidence do not share that pull:
//   - the direct sound's arrival at each microphone (the node's window finds it in each response): the
//     differences of those times place the source, each height with its own offset, since the floor's
//     reflection merges with the direct sound's pulse at a low microphone and shifts its peak alike there;
//   - what the floor's field from the place leaves unexplained at the frequencies where the room's sound is
//     no longer alike at the microphones, each frequency with its own best admittance: a fit the room drew
//     off can stay within the times' freedom while those pressures, which it did not rest on, rule it out;
//   - fits of parts of the data (the low and the high frequencies, every height in each) from the fitted
//     place: a source the whole measurement supports is found again by each part, within what the parts' own
//     disturbance moves it by.
// A source the arrival times rule out, or whose misfit there is far larger than the least anywhere along the
// direction the times give, is not used. The source's plausible places are those of the whole fit's
// covariance, grown where the parts disagree with the whole by more than their own covariances allow: each
// frequency's absorption is worked out at them too, and parts that ran elsewhere make the bands uncertain
// rather than the source refused (a part has less to go on than the whole).

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelmo/core/estimate/source_fit.hpp"

namespace kelmo::estimate {

// Where the direct sound's arrival times put the source.
struct ArrivalPlace {
    Point3 place{};
    // The times' own scatter about the best place (seconds): what one microphone's time is uncertain by.
    double timing_s = 0.0;
    // The sum of squared misfits (s^2) at the best place, per-height offsets removed.
    double least = 0.0;
};

// The place whose distances best explain the problem's arrival times, each height with its own offset;
// nothing without times for every microphone.
std::optional<ArrivalPlace> place_from_arrivals(const Problem& problem);

// How far `source` is from the arrival times' evidence: the fall of their misfit from it to the best
// place, in units of one time's variance (a chi-square of three degrees of freedom for the true source).
double arrival_disagreement(const Problem& problem, const ArrivalPlace& best, const Point3& source);

struct SourceCheck {
    // Why the source cannot be used, in a user's words; nothing when it can.
    std::optional<std::string> refused;
    // Where else the source may plausibly be: the place along the arrival times' direction that the pressures
    // cannot tell from the fitted one, and the fit's place moved along its covariance (grown by the parts'
    // disagreement), or the parts' own places where their covariances say nothing.
    std::vector<Point3> plausible;
    // Where a source refused should be fitted again from, when the check found a place that explains the
    // measurement better than where the arrival times put it.
    std::optional<Point3> instead;
};

// The fitted source held against the arrival times (when the problem has them) and the fits of parts of the
// data. Nullopt when stopped.
std::optional<SourceCheck> check_source(const Problem& problem, std::span<const std::size_t> frequencies,
                                        const SourceFit& fit, const std::optional<ArrivalPlace>& arrivals,
                                        const Checkpoint& checkpoint);

}  // namespace kelmo::estimate
