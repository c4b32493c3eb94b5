// The window that keeps the room out: its shape, where it goes for the arrivals a measurement shows, what
// it resolves, and that a direct sound and floor reflection inside it come out as they went in.

#include "kelmo/core/estimate/window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace kelmo {
namespace {

using Complex = std::complex<double>;

TEST(AdrienneWindow, IsFlatFromJustAheadOfTheDirectSoundAndSmoothOnBothEdges) {
    const double direct = 0.010;
    const TimeWindow w = adrienne_window(direct);
    EXPECT_NEAR(w.fall_end_s - w.rise_start_s, 7.9e-3, 1e-12);
    EXPECT_NEAR(direct - w.flat_start_s, 0.2e-3, 1e-12);
    const std::pair<double, double> cases[] = {
        {w.rise_start_s - 1e-3, 0.0}, {w.rise_start_s, 0.0}, {direct, 1.0},
        {w.flat_end_s, 1.0},          {w.fall_end_s, 0.0},   {w.fall_end_s + 1e-3, 0.0},
    };
    for (auto [t, gain] : cases) EXPECT_NEAR(window_gain(w, t), gain, 1e-4) << t;
    // No kink where an edge meets the flat portion or the zero beyond it, and no step beyond the
    // Blackman-Harris window's own 6e-5 at its ends. Slopes are per rising edge's length.
    for (double edge : {w.rise_start_s, w.flat_start_s, w.flat_end_s, w.fall_end_s}) {
        const double h = 1e-7;
        EXPECT_NEAR(window_gain(w, edge - h), window_gain(w, edge + h), 1e-4) << edge;
        const double left = window_gain(w, edge - h) - window_gain(w, edge - 2 * h);
        const double right = window_gain(w, edge + 2 * h) - window_gain(w, edge + h);
        EXPECT_NEAR(left / h * kAdrienneRiseS, right / h * kAdrienneRiseS, 1e-2) << edge;
    }
    // Rising all along its rising edge.
    double last = 0.0;
    for (double t = w.rise_start_s; t <= w.flat_start_s; t += 1e-5) {
        EXPECT_GE(window_gain(w, t), last);
        last = window_gain(w, t);
    }
}

TEST(NodeWindow, ClosesJustAheadOfTheFirstLaterArrivalAndKeepsTheFloorReflectionsOnItsFlatPortion) {
    struct Case {
        const char* what;
        std::optional<double> later_ms;
        double reflections_end_ms;
        double fall_end_ms, flat_end_ms;  // expected, relative to the direct sound
    };
    const Case cases[] = {
        {"a free field: open for 40 ms", std::nullopt, 0.3, 40.0, 37.78},
        {"a wall 8.4 ms behind: closed 1 ms ahead of it", 8.4, 0.3, 7.4, 5.18},
        {"a near wall: the falling edge shortened to the reflections", 2.5, 0.9, 1.5, 0.9},
    };
    const double direct = 0.0071;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Arrivals arrivals{direct, direct + c.reflections_end_ms * 1e-3, std::nullopt};
        if (c.later_ms) arrivals.later_s = direct + *c.later_ms * 1e-3;
        const auto window = window_for_arrivals(arrivals);
        ASSERT_TRUE(window) << window.error().message();
        EXPECT_NEAR((window->fall_end_s - direct) * 1e3, c.fall_end_ms, 1e-9);
        EXPECT_NEAR((window->flat_end_s - direct) * 1e3, c.flat_end_ms, 1e-9);
        EXPECT_NEAR((direct - window->flat_start_s) * 1e3, 5.0, 1e-9);
        EXPECT_NEAR((window->flat_start_s - window->rise_start_s) * 1e3, 0.5, 1e-9);
    }
    const auto too_soon = window_for_arrivals({direct, direct + 0.3e-3, direct + 0.9e-3});
    ASSERT_FALSE(too_soon);
    EXPECT_EQ(
        too_soon.error().message(),
        "A later arrival 0.9 ms after the direct sound comes too soon for a window to keep the room out.");
}

TEST(NodeWindow, ResolvesDownToTwoPeriodsBetweenTheDirectSoundAndItsEnd) {
    const std::pair<double, double> cases[] = {{8.1e-3, 246.9}, {40e-3, 50.0}, {1.7e-3, 1176.5}};
    for (auto [open_for, hz] : cases) {
        const TimeWindow w{-5.5e-3, -5e-3, open_for - 1e-3, open_for};
        EXPECT_NEAR(lowest_resolved_hz(w, 0.0), hz, 0.05) << open_for;
    }
}

TEST(BandTaper, BringsTheSpectrumToZeroAtBothEndsAndLeavesItsMiddleAlone) {
    std::vector<double> f;
    for (double hz = 80.0; hz <= 4050.0 + 1e-9; hz += 10.0) f.push_back(hz);
    const auto gains = band_taper(f, 250.0);
    ASSERT_EQ(gains.size(), f.size());
    EXPECT_EQ(gains.front(), 0.0);
    EXPECT_EQ(gains.back(), 0.0);
    for (std::size_t j = 0; j < f.size(); ++j) {
        if (f[j] >= 330.0 && f[j] <= 3800.0) {
            EXPECT_EQ(gains[j], 1.0) << f[j];
        }
        EXPECT_NEAR(gains[j], gains[f.size() - 1 - j], 1e-12) << f[j];
    }
}

// A direct sound and a floor reflection on a 10 Hz grid from 80 Hz to 4.05 kHz, folded into its 100 ms of
// response, windowed and brought back: the spectrum that comes out, at every frequency the taper keeps,
// against the one that went in. The transforms are plain sums here, not the node's.
double windowed_pulse_error(double lead_s) {
    constexpr double kStep = 10.0, kPeriod = 1.0 / kStep;
    constexpr std::size_t kSamples = 4096;
    const double direct = 0.00725, reflection = direct + 0.3e-3;
    std::vector<double> f;
    for (double hz = 80.0; hz <= 4050.0 + 1e-9; hz += kStep) f.push_back(hz);
    const auto taper = band_taper(f);
    std::vector<Complex> spectrum;
    for (double hz : f)
        spectrum.push_back(std::polar(1.0, -2 * std::numbers::pi * hz * direct) +
                           0.6 * std::polar(1.0, -2 * std::numbers::pi * hz * reflection));
    WindowReach reach;
    reach.lead_s = lead_s;
    const auto window = window_for_arrivals({direct, reflection, direct + 9.1e-3}, reach);
    EXPECT_TRUE(window);
    std::vector<Complex> response(kSamples);
    for (std::size_t n = 0; n < kSamples; ++n) {
        // Times on the period around the direct sound.
        double t = static_cast<double>(n) * kPeriod / kSamples;
        if (t > direct + kPeriod / 2) t -= kPeriod;
        Complex sum;
        for (std::size_t j = 0; j < f.size(); ++j)
            sum += taper[j] * spectrum[j] * std::polar(1.0, 2 * std::numbers::pi * f[j] * t);
        response[n] = sum * window_gain(*window, t);
    }
    double worst = 0.0;
    for (std::size_t j = 0; j < f.size(); ++j) {
        if (taper[j] < kLeastTaperGain) continue;
        Complex back;
        for (std::size_t n = 0; n < kSamples; ++n) {
            double t = static_cast<double>(n) * kPeriod / kSamples;
            if (t > direct + kPeriod / 2) t -= kPeriod;
            back += response[n] * std::polar(1.0, -2 * std::numbers::pi * f[j] * t);
        }
        back /= static_cast<double>(kSamples) * taper[j];
        worst = std::max(worst, std::abs(back - spectrum[j]) / std::abs(spectrum[j]));
    }
    return worst;
}

TEST(NodeWindow, LeavesTheSpectrumOfTheDirectSoundAndFloorReflectionAsItWas) {
    // Opening 5 ms ahead keeps the band-limited pulses' ringing inside: within 1 %. Opening as Adrienne's
    // own window does, 0.2 ms ahead, cuts it and changes the spectrum by far more.
    EXPECT_LT(windowed_pulse_error(5e-3), 0.01);
    EXPECT_GT(windowed_pulse_error(kAdrienneLeadS), 0.05);
}

}  // namespace
}  // namespace kelmo
