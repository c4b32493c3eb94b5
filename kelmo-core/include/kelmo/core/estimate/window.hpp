#pragma once
// The time window that keeps the room out of a measurement's spectra.
//
// A result file holds each microphone's pressure at one frequency every 10 Hz, so the response behind it is
// folded: every 100 ms the room's whole response falls back onto the direct sound. Seen in time, the direct
// sound and its floor reflection come first, then the room's later arrivals (walls, ceiling, the diffuse
// tail). The window keeps the first two and gives the later ones zero weight; what the folded tail leaves
// under the window stays in the spectra as a disturbance.
//
// The reference shape is ISO 13472-1's Adrienne window: a flat portion between the rising half of a
// four-term Blackman-Harris window (0.5 ms) and its falling half (2.22 ms), 7.9 ms in all, its flat portion
// opening 0.2 ms ahead of the direct sound. The node keeps the two edges and places the flat portion by the
// arrivals it finds in the data: it opens well ahead of the direct sound, since spectra that stop at the
// measurement's band edges ring for a few milliseconds around each arrival (band_taper() keeps that short),
// and it ends so that the window has closed just before the first later arrival.

#include <optional>
#include <vector>

#include "kelmo/core/error.hpp"

namespace kelmo {

// Times in seconds, in rising order: zero gain up to `rise_start_s`, one from `flat_start_s` to
// `flat_end_s`, zero again from `fall_end_s` on.
struct TimeWindow {
    double rise_start_s = 0.0;
    double flat_start_s = 0.0;
    double flat_end_s = 0.0;
    double fall_end_s = 0.0;
};

// The edges and flat portion of the Adrienne window.
inline constexpr double kAdrienneRiseS = 0.5e-3;
inline constexpr double kAdrienneFlatS = 5.18e-3;
inline constexpr double kAdrienneFallS = 2.22e-3;
inline constexpr double kAdrienneLeadS = 0.2e-3;  // the flat portion opens this far ahead of the direct sound

// The reference window for a direct arrival at `direct_s`.
TimeWindow adrienne_window(double direct_s);

// The window's gain at time `t_s`: the halves of the four-term Blackman-Harris window on its edges.
double window_gain(const TimeWindow& window, double t_s);

// What the data show around the direct sound, in seconds on one time axis.
struct Arrivals {
    double direct_s = 0.0;
    // Where the floor's reflection of the farthest microphone has arrived (direct_s plus twice the largest
    // microphone height over the speed of sound: no path over the floor is longer than that).
    double reflections_end_s = 0.0;
    // The first later arrival: a wall, the ceiling, the diffuse tail. None in a free field.
    std::optional<double> later_s;
};

// How far the node's window may reach.
struct WindowReach {
    // The flat portion opens this far ahead of the direct sound: the ringing of the band-limited direct
    // pulse ahead of it stays inside (5 ms for band_taper's 250 Hz ramps keeps the spectra within 1 % of an
    // unwindowed free field; see the window's tests).
    double lead_s = 5e-3;
    // The window has closed this far ahead of the later arrival's peak: a band-limited pulse rises for about
    // a millisecond ahead of it.
    double guard_s = 1e-3;
    // Without a later arrival, the window closes this long after the direct sound.
    double reach_s = 40e-3;
    // The shortest falling edge the window may get when a later arrival comes early.
    double shortest_fall_s = 0.5e-3;
};

// The node's window for the arrivals: Adrienne's edges (the falling one shortened, down to
// `reach.shortest_fall_s`, when the later arrival leaves no room for it), the flat portion from `lead_s`
// ahead of the direct sound to where the window must start falling. Fails, in a user's words, when a later
// arrival comes so early that the flat portion cannot hold the floor's reflections.
Result<TimeWindow> window_for_arrivals(const Arrivals& arrivals, const WindowReach& reach = {});

// The lowest frequency a window resolves after a direct arrival: two periods of it fit between the direct
// sound and the window's end (278 Hz for the Adrienne window, near the 250 Hz where ISO 13472-1's range
// starts).
double lowest_resolved_hz(const TimeWindow& window, double direct_s);

// Gains over a spectrum's frequencies (rising) that bring it smoothly to zero at both of its ends: a raised
// cosine over `ramp_hz` from each end. A spectrum cut off sharply at its band edges rings in time as 1/t and
// no window could hold its direct pulse; with these ramps the pulse rings for a few ms only.
std::vector<double> band_taper(const std::vector<double>& frequencies, double ramp_hz = 250.0);

// The gain below which a frequency of a tapered spectrum is not used after the window: close to the band
// edges the spectrum, divided back by a small gain, is not to be trusted.
inline constexpr double kLeastTaperGain = 0.9;

}  // namespace kelmo
