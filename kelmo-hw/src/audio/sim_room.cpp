#include "kelmo/hw/sim_room.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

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

// Delays of the comb filters and the all-pass diffusers in seconds: mutually incommensurate lengths in the
// range of a small room's mean free path, so their resonances interleave into a dense tail.
constexpr double kCombDelays_s[] = {0.0253, 0.0269, 0.0290, 0.0307, 0.0322, 0.0338, 0.0353, 0.0367};
constexpr double kAllPassDelays_s[] = {0.0126, 0.0100, 0.0077, 0.0051};
constexpr double kAllPassGain = 0.5;

std::size_t delay_samples(double seconds, double rate) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(seconds * rate)));
}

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
    double density = 0.0;
    for (double d : kCombDelays_s) {
        Comb comb;
        const std::size_t length = delay_samples(d, rate);
        comb.line.assign(length, 0.0);
        // 60 dB of decay in `decay` seconds: each pass round the loop of length L loses 60 dB * L / decay.
        comb.feedback = std::pow(10.0, -3.0 * static_cast<double>(length) / rate / decay);
        density += 1.0 / static_cast<double>(length);
        combs_.push_back(std::move(comb));
    }
    for (double d : kAllPassDelays_s) {
        AllPass pass;
        pass.line.assign(delay_samples(d, rate), 0.0);
        pass.gain = kAllPassGain;
        allpasses_.push_back(std::move(pass));
    }
    // A unit impulse leaves each comb as one unit spike per loop length; the bank's mean energy per sample at
    // the start is the sum of 1/L, so this makes the tail's starting RMS tail_gain * direct_gain.
    input_gain_ = room.tail_gain * room.direct_gain / std::sqrt(density);
}

double SimReverbTail::process(double input) {
    const double x = input * input_gain_;
    double sum = 0.0;
    for (auto& comb : combs_) {
        const double y = x + comb.feedback * comb.line[comb.index];
        comb.line[comb.index] = y;
        comb.index = comb.index + 1 == comb.line.size() ? 0 : comb.index + 1;
        sum += y;
    }
    for (auto& pass : allpasses_) {
        const double delayed = pass.line[pass.index];
        const double w = sum + pass.gain * delayed;
        pass.line[pass.index] = w;
        pass.index = pass.index + 1 == pass.line.size() ? 0 : pass.index + 1;
        sum = -pass.gain * w + delayed;
    }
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
