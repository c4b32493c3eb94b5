/*
 * Shapes the time window that keeps the direct sound and the wanted reflections and fades out
 * before the room's later arrivals. A TimeWindow holds four instants in ascending order, set
 * either by the fixed Adrienne lengths or from detected arrivals; window_gain turns them into a
 * gain, and lowest_resolved_hz into a frequency limit. band_taper stands apart and fades the edges
 * of a frequency range.
 */
#include "kelmo/core/estimate/window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelmo {
namespace {

// The rising half of the four-term Blackman-Harris window, u from 0 (gain 0) to 1 (gain 1).
double rising_blackman_harris(double u) {
    constexpr double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
    const double x = std::numbers::pi * std::clamp(u, 0.0, 1.0);
    // At u = 0 the terms leave 0.00006 rather than 0; window_gain itself returns 0 at the outer
    // edges.
    return a0 - a1 * std::cos(x) + a2 * std::cos(2.0 * x) - a3 * std::cos(3.0 * x);
}

double raised_cosine(double u) {
    return 0.5 - 0.5 * std::cos(std::numbers::pi * std::clamp(u, 0.0, 1.0));
}

}  // namespace

TimeWindow adrienne_window(double direct_s) {
    const double flat_start = direct_s - kAdrienneLeadS;
    return {flat_start - kAdrienneRiseS, flat_start, flat_start + kAdrienneFlatS,
            flat_start + kAdrienneFlatS + kAdrienneFallS};
}

double window_gain(const TimeWindow& window, double t_s) {
    if (t_s <= window.rise_start_s || t_s >= window.fall_end_s) return 0.0;
    if (t_s < window.flat_start_s)
        return rising_blackman_harris((t_s - window.rise_start_s) /
                                      (window.flat_start_s - window.rise_start_s));
    if (t_s <= window.flat_end_s) return 1.0;
    return rising_blackman_harris((window.fall_end_s - t_s) / (window.fall_end_s - window.flat_end_s));
}

Result<TimeWindow> window_for_arrivals(const Arrivals& arrivals, const WindowReach& reach) {
    const double direct = arrivals.direct_s;
    TimeWindow window;
    window.flat_start_s = direct - reach.lead_s;
    window.rise_start_s = window.flat_start_s - kAdrienneRiseS;
    window.fall_end_s = arrivals.later_s ? *arrivals.later_s - reach.guard_s : direct + reach.reach_s;
    // The floor's reflections stay on the flat portion, ahead of the falling edge.
    const double room = window.fall_end_s - arrivals.reflections_end_s;
    if (room < reach.shortest_fall_s)
        return fail(
            fmt::format("A later arrival {:.1f} ms after the direct sound comes too soon for a window to "
                        "keep the room out.",
                        (window.fall_end_s + reach.guard_s - direct) * 1e3));
    // If room is shorter than kAdrienneFallS, the fall shrinks to fit and the flat part ends
    // exactly at the last wanted reflection.
    window.flat_end_s = window.fall_end_s - std::min(kAdrienneFallS, room);
    return window;
}

double lowest_resolved_hz(const TimeWindow& window, double direct_s) {
    // A window ending 20 ms after the direct sound gives 100 Hz.
    return 2.0 / (window.fall_end_s - direct_s);
}

std::vector<double> band_taper(const std::vector<double>& frequencies, double ramp_hz) {
    std::vector<double> gains(frequencies.size(), 0.0);
    if (frequencies.empty()) return gains;
    // Frequencies must ascend. With 100 to 500 Hz and a 100 Hz ramp, 150 Hz gets 0.5 and both ends
    // get 0.
    const double low = frequencies.front(), high = frequencies.back();
    for (std::size_t j = 0; j < frequencies.size(); ++j)
        gains[j] = raised_cosine((frequencies[j] - low) / ramp_hz) *
                   raised_cosine((high - frequencies[j]) / ramp_hz);
    return gains;
}

}  // namespace kelmo
