#pragma once
// Rooms made sound by sound at a result file's 10 Hz grid, for the tests of the node's room window: a point
// source over a floor of constant reflection factor, perhaps a wall, perhaps a diffuse tail, heard by the
// 4 x 4 array at 20 and 50 mm, with the output latency a capture carries.

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelmo/core/porous_absorber.hpp"

namespace kelmo::service::testing {

using Point = std::array<double, 3>;
using FieldSpectra = std::vector<std::vector<std::complex<double>>>;  // [microphone][frequency]

inline constexpr double kRoomSpeed = 342.0;
inline constexpr double kRoomLatency = 0.004;
inline constexpr Point kRoomSource{0.9, 0.6, 0.35};

struct Room {
    double floor_reflection = 0.6;
    // A porous layer instead, locally reacting: the floor's sound is the exact field's (the wavenumber
    // integral), which spreads over a few ms after the reflection's own arrival.
    std::optional<PorousLayer> floor_layer;
    bool wall = false;         // an image source whose sound comes 8.4 ms after the direct sound
    double tail_gain = 0.0;    // of the diffuse tail's first pulses, relative to the direct sound at 1 m
    double tail_onset = 8e-3;  // after the direct sound
    bool tail_alike = false;   // the same tail at every microphone, as a small room's is at low frequencies
    std::uint64_t seed = 7;    // of the tail's pulses: another seed, another room
    Point source = kRoomSource;
    std::array<double, 2> heights_m{0.02, 0.05};
};

struct RoomField {
    std::vector<Point> mics;
    std::vector<double> f;
    double low = 80.0, high = 4050.0;  // the sweep's band
    FieldSpectra direct_and_floor, whole;
};

// The grid a 24 kHz capture of 131072 frames gives: the first bin at or above each 10 Hz step.
std::vector<double> capture_grid(double low, double high);

// Direct sound, floor reflection, perhaps a wall, and a diffuse tail of random pulses (one per 0.5 ms,
// falling 60 dB in 0.5 s, drawn anew for each microphone unless `tail_alike`) that runs on for a whole
// second, so that the 10 Hz grid folds ten periods of it onto the first.
RoomField measure_room(const Room& room, double low = 80.0, double high = 4050.0);

// The result file of a 0.5 s sweep over the field's band played into a room measured by measure_room: each
// pressure the room's response times the sweep's spectrum, summed sample by sample. `stimulus` is the file's
// metadata.measurement.stimulusType (none: the file names no stimulus).
std::string room_result_file(const RoomField& field, const std::optional<std::string>& stimulus);

}  // namespace kelmo::service::testing
