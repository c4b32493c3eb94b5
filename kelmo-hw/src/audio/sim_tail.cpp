// The room's diffuse tail at every microphone of the simulated array.

#include <algorithm>
#include <cmath>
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

}  // namespace

SimDiffuseTail::SimDiffuseTail(const SimRoom& room, const std::vector<std::pair<double, double>>& offsets_m,
                               double sample_rate_hz, std::uint64_t seed) {
    const double rate = sample_rate_hz > 0.0 ? sample_rate_hz : 1.0;
    const double decay = room.decay_time_s > 0.0 ? room.decay_time_s : 1e-3;
    const double slot = std::max(1.0, kTailSlot_s * rate);
    const double length = decay * kTailRange_dB / 60.0 * rate;
    // One reflection per slot carries the slot's energy: amplitude^2 / slot = (tail_gain * direct_gain)^2 at
    // t = 0.
    const double start = room.tail_gain * room.direct_gain * std::sqrt(slot);
    const std::size_t size = static_cast<std::size_t>(std::ceil(length)) + 2 * kLead;
    responses_.assign(offsets_m.size(), std::vector<double>(size, 0.0));
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (double first = 0.0; first < length; first += slot) {
        const double arrival = std::floor(first + uniform(rng) * slot);
        const double sign = uniform(rng) < 0.5 ? -1.0 : 1.0;
        // A direction spread evenly over the sphere.
        const double z = 2.0 * uniform(rng) - 1.0, azimuth = 2.0 * std::numbers::pi * uniform(rng);
        const double across = std::sqrt(std::max(0.0, 1.0 - z * z));
        const double ux = across * std::cos(azimuth), uy = across * std::sin(azimuth);
        const double gain = sign * start * std::pow(10.0, -3.0 * arrival / rate / decay);
        for (std::size_t mic = 0; mic < offsets_m.size(); ++mic) {
            // A wave coming from direction u reaches a point x early by u . x / c.
            const auto [x, y] = offsets_m[mic];
            const double early = (ux * x + uy * y) / room.speed_of_sound_m_s * rate;
            add_reflection(responses_[mic], arrival + static_cast<double>(kLead) - early, gain);
        }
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
