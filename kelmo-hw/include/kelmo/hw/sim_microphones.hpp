#pragma once
// The simulated array's microphones: each one turns the sound pressure at its place into its channel's
// signal through its own plane-wave sensitivity, the complex response per frequency that the array's
// calibration states. A run that divides by that calibration then reads the pressure the room made.
//
// The calibration is in counts per pascal; the simulated room speaks in full-scale units. The rig keeps the
// levels the room sets: every microphone's response is taken relative to the array's nominal gain (the mean
// magnitude over its microphones at 1 kHz), so the calibrated pressures are the room's pressures times one
// constant for the whole array.

#include <complex>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "kelmo/hw/sim_room.hpp"

namespace kelmo::hw {

struct SimMicResponse {
    std::vector<double> frequencies_hz;
    // One row per frequency, one value per microphone (array channel k + 1 at entry k), relative to the
    // nominal gain.
    std::vector<std::vector<std::complex<double>>> rows;
};

// The microphones of the built-in calibration of a profile and serial suffix (shared, loaded once per
// process). Fails with the calibration's own error.
Result<std::shared_ptr<const SimMicResponse>> sim_builtin_microphones(std::string_view profile,
                                                                      std::string_view serial_suffix);

// One microphone at a stream's rate: its response is its delay (the phase slope between 1 and 2 kHz, taken
// as an exact fractional delay of every sound it hears) times what remains (a short filter).
struct SimMicrophone {
    double delay_s = 0.0;
    SimResponseFilter filter;
};

// The first `mics` microphones at a stream's rate: each one's response interpolated linearly between the
// calibration's frequencies and held at its first and last value outside them. Empty (ideal microphones)
// when the response does not cover them all.
std::vector<SimMicrophone> sim_microphones(const SimMicResponse& response, std::size_t mics,
                                           double sample_rate_hz);

}  // namespace kelmo::hw
