#include "kelmo/hw/sim_room.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace kelmo::hw {
namespace {

double distance(const SimPoint& a, double x, double y, double z) {
    return std::hypot(a.x_m - x, a.y_m - y, a.z_m - z);
}

double direct_distance(const SimRoom& room, const SimPoint& mic) {
    return std::max(distance(mic, room.speaker_x_m, room.speaker_y_m, room.speaker_z_m), 0.01);
}

double reflection_distance(const SimRoom& room, const SimPoint& mic) {
    return std::max(distance(mic, room.speaker_x_m, room.speaker_y_m, -room.speaker_z_m), 0.01);
}

constexpr double kTailSlot_s = 0.0005;
constexpr double kTailRange_dB = 80.0;

}  // namespace

SimPoint sim_mic_point(std::pair<double, double> position_m, double stage_height_mm) {
    return {position_m.first, position_m.second, stage_height_mm / 1000.0};
}

double sim_direct_delay_s(const SimRoom& room, const SimPoint& mic) {
    return direct_distance(room, mic) / room.speed_of_sound_m_s;
}

double sim_reflection_delay_s(const SimRoom& room, const SimPoint& mic) {
    return reflection_distance(room, mic) / room.speed_of_sound_m_s;
}

double sim_direct_gain(const SimRoom& room, const SimPoint& mic) {
    return room.direct_gain / direct_distance(room, mic);
}

double sim_reflection_gain(const SimRoom& room, const SimPoint& mic) {
    return room.direct_gain * room.floor_reflection / reflection_distance(room, mic);
}

SimReverbTail::SimReverbTail(const SimRoom& room, double sample_rate_hz) {
    const double rate = sample_rate_hz > 0.0 ? sample_rate_hz : 1.0;
    const double decay = room.decay_time_s > 0.0 ? room.decay_time_s : 1e-3;
    const double slot = std::max(1.0, kTailSlot_s * rate);
    const double length = decay * kTailRange_dB / 60.0 * rate;
    // One impulse per slot carries the slot's energy: amplitude^2 / slot = (tail_gain * direct_gain)^2 at t =
    // 0.
    const double start = room.tail_gain * room.direct_gain * std::sqrt(slot);
    std::mt19937_64 rng(room.noise_seed ^ 0x7461696cULL);
    std::uniform_real_distribution<double> where(0.0, 1.0);
    for (double first = 0.0; first < length; first += slot) {
        const auto delay = static_cast<std::size_t>(first + where(rng) * slot);
        const double t = static_cast<double>(delay) / rate;
        const double sign = where(rng) < 0.5 ? -1.0 : 1.0;
        taps_.emplace_back(delay, sign * start * std::pow(10.0, -3.0 * t / decay));
    }
    history_.assign(taps_.empty() ? 1 : taps_.back().first + 1, 0.0);
}

double SimReverbTail::process(double input) {
    const std::size_t size = history_.size();
    history_[position_] = input;
    double sum = 0.0;
    for (const auto& [delay, gain] : taps_) {
        const std::size_t index = position_ >= delay ? position_ - delay : position_ + size - delay;
        sum += gain * history_[index];
    }
    position_ = position_ + 1 == size ? 0 : position_ + 1;
    return sum;
}

void sim_fractional_delay_taps(double fraction, double (&taps)[32]) {
    constexpr double half = 16.0;
    for (int k = 0; k < 32; ++k) {
        const double x = static_cast<double>(k - 15) - fraction;
        const double sinc =
            std::abs(x) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double window = std::abs(x) >= half ? 0.0 : 0.5 * (1.0 + std::cos(std::numbers::pi * x / half));
        taps[k] = sinc * window;
    }
}

}  // namespace kelmo::hw
