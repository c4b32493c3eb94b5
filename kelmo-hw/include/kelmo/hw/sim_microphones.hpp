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
#include <string>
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

// Where a simulated array's microphones come from: a response at hand, or a built-in calibration that is
// loaded when a stream first needs it. Reading a calibration takes longer than anything else the rig does to
// start, and listing the rig's devices (a hardware scan, which a stop of the application waits for) never
// needs it. Copies share what was loaded.
class SimMicSource {
  public:
    SimMicSource() = default;  // ideal microphones
    SimMicSource(std::shared_ptr<const SimMicResponse> response) : at_hand_(std::move(response)) {}
    // The microphones of `sim_builtin_microphones(profile, serial_suffix)`, loaded on first use.
    static SimMicSource builtin(std::string profile, std::string serial_suffix);

    explicit operator bool() const { return at_hand_ != nullptr || pending_ != nullptr; }
    // Whether the response is at hand: given, or loaded by this or a copy.
    bool loaded() const;
    // The response of a source that has one (`operator bool`), loaded now if it was not yet. A built-in
    // calibration that fails to load throws: the built-in data is checked when it is made.
    const SimMicResponse& operator*() const;

  private:
    struct Pending;
    std::shared_ptr<const SimMicResponse> at_hand_;
    std::shared_ptr<Pending> pending_;
};

// One microphone at a stream's rate. Its response is split in three: its delay (the phase slope between 1
// and 2 kHz, taken as an exact fractional delay of every sound it hears), its low-frequency roll-off (a
// first-order high-pass whose corner of a few hertz is read off the phase at the lowest calibrated
// frequency; as a filter its tail would be far longer than any FIR filter) and what remains (a short FIR
// filter). Feed it one sample at a time.
class SimMicrophone {
  public:
    SimMicrophone(double delay_s, double corner_hz, double sample_rate_hz,
                  const std::vector<std::complex<double>>& rest);
    double delay_s() const { return delay_s_; }
    // What the microphone does at a frequency: its delay, roll-off and filter together.
    std::complex<double> response(double frequency_hz) const;
    double process(double input);

  private:
    double delay_s_;
    double corner_hz_;
    double sample_rate_hz_;
    // y[n] = b (x[n] - x[n-1]) + a y[n-1]: the bilinear transform of s / (s + 2 pi corner).
    double b_, a_;
    double last_input_ = 0.0, last_output_ = 0.0;
    SimResponseFilter filter_;
};

// The first `mics` microphones at a stream's rate: each one's response interpolated linearly between the
// calibration's frequencies and held at its first and last value outside them. Empty (ideal microphones)
// when the response does not cover them all.
std::vector<SimMicrophone> sim_microphones(const SimMicResponse& response, std::size_t mics,
                                           double sample_rate_hz);

}  // namespace kelmo::hw
