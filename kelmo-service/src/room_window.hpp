#pragma once
// Keeps the room out of a measurement's spectra before they are fitted.
//
// A result file samples each microphone's spectrum every 10 Hz, so with the stimulus divided out it is the
// room's response folded onto 100 ms: the direct sound, its floor reflection, the walls, the diffuse tail,
// and the tail of every earlier 100 ms laid over them all. The node transforms each spectrum into that
// folded response, finds the direct sound (the strongest arrival) and the first later arrival (the first
// sound well above both the folded tail and the direct sound's own ringing, after the floor's reflections
// are in), and windows (kelmo/core/estimate/window.hpp) so that only the direct and the floor's sound are
// left. What the folded tail leaves under the window it cannot remove: the node measures it on the same
// window laid over the response just ahead of the direct sound, where nothing but that tail is, and hands it
// to the estimate with the lowest frequency the window resolves.

#include <complex>
#include <functional>
#include <optional>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/estimate/window.hpp"

namespace kelmo::service {

// [microphone][frequency]
using Spectra = std::vector<std::vector<std::complex<double>>>;

// What bounds the direct sound's and the floor reflection's arrival times across the array.
struct ArrayExtent {
    double largest_height_m = 0.0;  // of a microphone above the surface
    double aperture_m = 0.0;        // the largest distance between two microphones
};

struct RoomKeptOut {
    // The grid's frequencies the band taper keeps (kLeastTaperGain), rising.
    std::vector<double> frequencies;
    // The windowed responses at those frequencies.
    Spectra pressures;
    // Per frequency: the RMS at one microphone of what the folded tail leaves under the window, in the units
    // of `pressures`.
    std::vector<double> disturbance;
    // The direct sound's time on the folded response (from the file's time origin, within one period).
    double direct_s = 0.0;
    // Each microphone's own direct sound, on the same time scale: the differences place the loudspeaker.
    std::vector<double> arrival_s;
    // The first later arrival after the direct sound; none in a free field.
    std::optional<double> later_arrival_s;
    // The window, in seconds from the direct sound.
    TimeWindow window;
    // The window's (lowest_resolved_hz of window.hpp), or the first of `frequencies` where that is higher.
    double lowest_resolved_hz = 0.0;
};

// `responses`: each microphone's spectrum over the stimulus's, at `frequencies` (an even grid, rising).
// Fails, in a user's words, when the grid or its band cannot be folded or no window fits between the
// arrivals; with "cancelled" when `stop_requested` says so.
Result<RoomKeptOut> keep_room_out(const std::vector<double>& frequencies, const Spectra& responses,
                                  const ArrayExtent& extent, double speed_of_sound_m_s,
                                  const std::function<bool()>& stop_requested);

}  // namespace kelmo::service
