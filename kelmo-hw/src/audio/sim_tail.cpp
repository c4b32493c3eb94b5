// The room's diffuse tail: its reflections drawn once, heard at every microphone's own place.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "audio/sim_convolver.hpp"
#include "kelmo/hw/sim_room.hpp"

namespace kelmo::hw {
namespace {

constexpr double kTailSlot_s = 0.0005;
constexpr double kTailRange_dB = 80.0;

// Adds `gain` at the fractional sample position `at` of `response`, band-limited by the rig's own fractional
// delay.
void add_reflection(std::vector<double>& response, double at, double gain) {
    const double whole = std::floor(at);
    double taps[32];
    sim_fractional_delay_taps(at - whole, taps);
    for (int k = 0; k < 32; ++k) {
        const long index = static_cast<long>(whole) - 15 + k;
        if (index >= 0 && index < static_cast<long>(response.size()))
            response[static_cast<std::size_t>(index)] += gain * taps[k];
    }
}

// When a reflection reaches a point: a wave coming from direction u passes x early by u . x / c.
double arrival_at(const SimRoom& room, const SimReflection& reflection, const SimPoint& x) {
    const SimPoint& u = reflection.direction;
    return reflection.arrival_s - (u.x_m * x.x_m + u.y_m * x.y_m + u.z_m * x.z_m) / room.speed_of_sound_m_s;
}

}  // namespace

std::vector<SimReflection> sim_tail_reflections(const SimRoom& room) {
    const double decay = room.decay_time_s > 0.0 ? room.decay_time_s : 1e-3;
    const double length = decay * kTailRange_dB / 60.0;
    const double first = sim_direct_delay_s(room, SimPoint{}) + room.tail_onset_s;
    // One reflection per slot carries the slot's energy: at the start, gain^2 * rate / (slot * rate) =
    // (tail_gain * direct_gain)^2 per sample.
    const double start = room.tail_gain * room.direct_gain * std::sqrt(kTailSlot_s);
    std::vector<SimReflection> out;
    std::mt19937_64 rng(room.room_seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (double slot = 0.0; slot < length; slot += kTailSlot_s) {
        const double after = slot + uniform(rng) * kTailSlot_s;
        const double sign = uniform(rng) < 0.5 ? -1.0 : 1.0;
        // A direction spread evenly over the sphere.
        const double z = 2.0 * uniform(rng) - 1.0, azimuth = 2.0 * std::numbers::pi * uniform(rng);
        const double across = std::sqrt(std::max(0.0, 1.0 - z * z));
        out.push_back({first + after, sign * start * std::pow(10.0, -3.0 * after / decay),
                       SimPoint{across * std::cos(azimuth), across * std::sin(azimuth), z}});
    }
    return out;
}

SimDiffuseTail::SimDiffuseTail(const SimRoom& room, std::span<const SimReflection> reflections,
                               const std::vector<SimPoint>& points, double sample_rate_hz) {
    const double rate = sample_rate_hz > 0.0 ? sample_rate_hz : 1.0;
    double earliest = std::numeric_limits<double>::infinity(), latest = -earliest;
    for (const SimReflection& reflection : reflections)
        for (const SimPoint& x : points) {
            earliest = std::min(earliest, arrival_at(room, reflection, x));
            latest = std::max(latest, arrival_at(room, reflection, x));
        }
    if (!(earliest <= latest)) earliest = latest = 0.0;
    start_s_ = std::floor(earliest * rate) / rate;
    const auto size = static_cast<std::size_t>(std::ceil((latest - start_s_) * rate)) + 2 * kLead;
    responses_.assign(points.size(), std::vector<double>(size, 0.0));
    const double scale = std::sqrt(rate);
    for (const SimReflection& reflection : reflections)
        for (std::size_t mic = 0; mic < points.size(); ++mic) {
            const double at = (arrival_at(room, reflection, points[mic]) - start_s_) * rate;
            add_reflection(responses_[mic], at + static_cast<double>(kLead), reflection.gain * scale);
        }

    // Blocks of 128 samples share the work between the direct part and the FFT's about evenly.
    convolver_ = std::make_unique<SimConvolver>(responses_, 128);
}

SimDiffuseTail::~SimDiffuseTail() = default;

void SimDiffuseTail::process(std::span<const double> feed, std::vector<std::vector<double>>& heard) {
    std::vector<std::span<double>> out;
    for (auto& row : heard) out.emplace_back(row);
    convolver_->process(feed, out);
}

}  // namespace kelmo::hw
