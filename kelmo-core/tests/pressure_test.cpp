/*
 * Checks the way from recorded captures to calibrated pressures: choosing transform bins for a
 * frequency grid, interpolating the complex sensitivity at those frequencies, and dividing the bin
 * values by it. The signals are small enough to work out by hand, so most results are compared
 * exactly. Sensitivity tables are indexed by bin and then channel, while the resulting spectrum
 * has its bins in the inner index. Input that does not fit is expected back as an error with an
 * exact message, not as an exception.
 */
#include "kelmo/core/pressure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelmo/core/calibration.hpp"

namespace {

using kelmo::Capture;
using kelmo::Complex;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TargetFrequencyAxis, PicksTheFirstBinAtOrAboveEachGridPoint) {
    // Bins lie 8000 / 8 = 1000 Hz apart and end at bin 4. The grid 100, 1100, 2100, 3100, 4100
    // goes up to bins 1, 2, 3 and 4; the last point lies above every bin and stays at 4, which is
    // why that bin appears twice.
    const auto coarse =
        kelmo::target_frequency_axis(8, 8000.0, {.fmin_hz = 100.0, .fmax_hz = 5000.0, .step_hz = 1000.0});
    ASSERT_TRUE(coarse);
    EXPECT_EQ(coarse->frequencies_hz, (std::vector<double>{1000, 2000, 3000, 4000, 4000}));
    EXPECT_EQ(coarse->bins, (std::vector<std::uint64_t>{1, 2, 3, 4, 4}));

    // The 1000 samples are treated as a transform of 1024 points, so bins lie 1000 / 1024 =
    // 0.9765625 Hz apart. 100 Hz falls at 102.4 and takes bin 103, and the upper limit of 120 Hz
    // is itself part of the grid.
    const auto fine =
        kelmo::target_frequency_axis(1000, 1000.0, {.fmin_hz = 100.0, .fmax_hz = 120.0, .step_hz = 10.0});
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->frequencies_hz, (std::vector<double>{100.5859375, 110.3515625, 120.1171875}));
    EXPECT_EQ(fine->bins, (std::vector<std::uint64_t>{103, 113, 123}));
}

TEST(TargetFrequencyAxis, ALowerFrequencyAboveTheUpperGivesAnEmptyAxis) {
    const auto axis =
        kelmo::target_frequency_axis(1000, 1000.0, {.fmin_hz = 200.0, .fmax_hz = 100.0, .step_hz = 10.0});
    // An inverted range counts as a valid request for nothing, so callers must be ready for an
    // axis without points.
    ASSERT_TRUE(axis);
    EXPECT_TRUE(axis->frequencies_hz.empty());
    EXPECT_TRUE(axis->bins.empty());
}

TEST(TargetFrequencyAxis, RefusesGridsThatWouldNeverEndOrNeverFitInMemory) {
    // Each of these would loop forever or build billions of points.
    struct Case {
        double fmin, fmax, step;
        const char* message;
    };
    // A zero step never advances and a negative one moves away from the upper limit. In the last
    // row, doubles above 2^57 lie 32 apart, so adding 10 to one gives the same value back and a
    // running sum would never reach 2e17.
    const Case cases[] = {
        {20, 10000, 0.0, "frequency grid step must be positive and finite, got 0"},
        {20, 10000, -10.0, "frequency grid step must be positive and finite, got -10"},
        {20, 10000, kNaN, "frequency grid step must be positive and finite, got NaN"},
        {20, kInf, 10.0, "frequency range 20 to inf Hz is not bounded"},
        {-kInf, 100, 10.0, "frequency range -inf to 100 Hz is not bounded"},
        {20, 1e12, 10.0,
         "frequency grid from 20 to 1000000000000 Hz in steps of 10 Hz has more than 1000000 points"},
        {1e17, 2e17, 10.0,
         "frequency grid from 100000000000000000 to 200000000000000000 Hz in steps of 10 Hz has more than "
         "1000000 "
         "points"},
    };
    for (const auto& c : cases) {
        const auto axis = kelmo::target_frequency_axis(
            1024, 24000.0, {.fmin_hz = c.fmin, .fmax_hz = c.fmax, .step_hz = c.step});
        // error() is read next, so an axis that was wrongly accepted has to stop the test here.
        ASSERT_FALSE(axis) << c.message;
        EXPECT_EQ(axis.error().message(), c.message);
    }
}

TEST(InterpolateScomplex, InterpolatesEachChannelAndGivesNanOutsideTheCalibration) {
    // 150 lies halfway between the two rows, so (1, 2) and (3, 6) give (2, 4). 250 lies above the
    // calibration and is not extrapolated.
    const auto s = kelmo::interpolate_scomplex({100, 200}, {{{1, 2}}, {{3, 6}}}, {100, 150, 250}, 1);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 3u);
    EXPECT_EQ((*s)[0][0], Complex(1, 2));
    EXPECT_EQ((*s)[1][0], Complex(2, 4));
    EXPECT_TRUE(std::isnan((*s)[2][0].real()));
    EXPECT_TRUE(std::isnan((*s)[2][0].imag()));
}

TEST(InterpolateScomplex, RefusesACalibrationThatDoesNotFit) {
    const auto counts = kelmo::interpolate_scomplex({100, 200, 300}, {{{1, 0}}, {{1, 0}}}, {150}, 1);
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error().message(), "calibration frequency count 3 does not match Scomplex rows 2");
    // The count test comes first, even when the rows are also too narrow.
    const auto both = kelmo::interpolate_scomplex({100}, {{{1, 0}}, {{1, 0}}}, {150}, 2);
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().message(), "calibration frequency count 1 does not match Scomplex rows 2");
    // The first row is wide enough and only the second is too narrow, so checking the first row
    // alone would miss it.
    const auto width = kelmo::interpolate_scomplex({100, 200}, {{{1, 0}, {1, 0}}, {{1, 0}}}, {150}, 2);
    ASSERT_FALSE(width);
    EXPECT_EQ(width.error().message(), "Scomplex channel count does not match active profile");
}

// One position, one repeat, one array channel.
const kelmo::CaptureLayout kOneCapture{.positions = 1, .repeats = 1, .channels = 1};

// Turns a list of samples into a capture whose frames hold one value each.
Capture single_channel(const std::vector<double>& values) {
    Capture c;
    for (double v : values) c.push_back({v});
    return c;
}

TEST(ComputePressureSpectrum, DividesTheChosenBinBySensitivity) {
    // Bin 2 of four points alternates in sign just as the samples do, so it sums to 4, and 4 / 2i
    // = -2i.
    const auto p = kelmo::compute_pressure_spectrum({single_channel({1, -1, 1, -1})}, kOneCapture, 8000.0,
                                                    {2}, {{{0, 2}}});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 1u);
    ASSERT_EQ((*p)[0].size(), 1u);
    EXPECT_EQ((*p)[0][0], Complex(0, -2));
}

TEST(ComputePressureSpectrum, AToneAtAnExactBinThroughAKnownCalibrationGivesItsPressure) {
    // A cos(2 pi k0 n / N) has the bin value A N / 2 at k0; divided by the sensitivity s that is the
    // pressure.
    const std::size_t n = 256;
    const std::size_t k0 = 19;
    const double amplitude = 1000.0;
    const Complex s0(0.5, 0.25), s1(-0.02, 0.01);
    // Frames hold three values although the layout names two array channels: extra values after
    // the array channels are allowed and must not reach the result.
    Capture capture(n, kelmo::Frame(3));
    for (std::size_t t = 0; t < n; ++t) {
        // The tone makes exactly 19 turns in 256 samples, so all its energy falls into one bin and
        // none leaks into the next.
        const double phase = 2.0 * M_PI * static_cast<double>(k0 * t) / n;
        capture[t] = {amplitude * std::cos(phase), 3.0 * amplitude * std::sin(phase),
                      12345.0};  // 3rd: reference
    }
    const auto p = kelmo::compute_pressure_spectrum({capture}, {.positions = 1, .repeats = 1, .channels = 2},
                                                    24000.0, {k0, k0 + 1}, {{s0, s1}, {s0, s1}});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 2u);
    // 1000 x 256 / 2 = 128000, and divided by 0.5 + 0.25i that is 204800 - 102400i. The sine in
    // the second channel puts its value on the negative imaginary axis instead.
    const Complex expected0 = Complex(amplitude * n / 2, 0) / s0;
    const Complex expected1 = Complex(0, -3.0 * amplitude * n / 2) / s1;
    EXPECT_NEAR(std::abs((*p)[0][0] - expected0), 0.0, 1e-9 * std::abs(expected0));
    EXPECT_NEAR(std::abs((*p)[1][0] - expected1), 0.0, 1e-9 * std::abs(expected1));
    // The expected value is zero, so a relative tolerance would be useless and an absolute one is
    // used.
    EXPECT_NEAR(std::abs((*p)[0][1]), 0.0, 1e-6);  // the neighbouring bin holds nothing
}

TEST(ComputePressureSpectrum, AveragesTheRepeatsOfAPosition) {
    // Positions 0 and 1, two repeats each, repeat-major: captures (p0 r0), (p1 r0), (p0 r1), (p1 r1).
    const auto p = kelmo::compute_pressure_spectrum(
        {single_channel({1, -1, 1, -1}), single_channel({5, -5, 5, -5}), single_channel({2, -2, 2, -2}),
         single_channel({0, 0, 0, 0})},
        {.positions = 2, .repeats = 2, .channels = 1}, 8000.0, {2}, {{{2, 0}}});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 2u);
    // Reading the captures position by position instead would pair 4 / 2 with 20 / 2 and give 6,
    // so the values also prove the order.
    EXPECT_EQ((*p)[0][0], Complex(3, 0));  // (4 / 2 + 8 / 2) / 2
    EXPECT_EQ((*p)[1][0], Complex(5, 0));  // (20 / 2 + 0) / 2
}

TEST(ComputePressureSpectrum, TheMeanIsRemovedAndNoRepeatGivesNan) {
    // Left in, the mean would give bin 0 the value 28. 7 - 7 is exactly zero, which is why the
    // check needs no tolerance.
    const auto constant = kelmo::compute_pressure_spectrum({single_channel({7, 7, 7, 7})}, kOneCapture, 1.0,
                                                           {0, 1, 2}, {{{1, 0}}, {{1, 0}}, {{1, 0}}});
    ASSERT_TRUE(constant);
    for (const auto& v : (*constant)[0]) EXPECT_EQ(v, Complex(0, 0));
    // An average over no repeats is NaN and not an error. The single capture is more than the
    // layout needs, so surplus captures are accepted.
    const auto none = kelmo::compute_pressure_spectrum(
        {single_channel({1, 2})}, {.positions = 1, .repeats = 0, .channels = 1}, 1.0, {1}, {{{1, 0}}});
    ASSERT_TRUE(none);
    EXPECT_TRUE(std::isnan((*none)[0][0].real()));
}

TEST(ComputePressureSpectrum, RefusesInputsThatDoNotFitOneAnother) {
    const Capture four = single_channel({1, -1, 1, -1});
    struct Case {
        std::vector<Capture> captures;
        std::uint64_t positions, repeats, channels;
        std::vector<std::uint64_t> bins;
        std::vector<std::vector<Complex>> sensitivity;
        const char* message;
    };
    // The empty list also fails to cover the layout, so its message shows that emptiness is tested
    // first. The other rows each break one rule; bin 4 is the first one outside a transform of
    // four points, whose bins run from 0 to 3.
    const Case cases[] = {
        {{}, 1, 1, 1, {1}, {{{1, 0}}}, "aligned data is empty"},
        {{four, four}, 1, 3, 1, {1}, {{{1, 0}}}, "2 captures do not cover 1 positions x 3 repeats"},
        {{four}, 1, 1, 2, {1}, {{{1, 0}, {1, 0}}}, "a frame holds 1 values for 2 array channels"},
        {{four}, 1, 1, 1, {4}, {{{1, 0}}}, "bin 4 lies beyond a transform of 4 points"},
        {{four}, 1, 1, 1, {1, 2}, {{{1, 0}}}, "1 sensitivity rows do not cover 2 bins"},
        {{four}, 1, 1, 1, {1}, {{}}, "sensitivity row 0 holds 0 values for 1 channels"},
    };
    for (const auto& c : cases) {
        const auto p = kelmo::compute_pressure_spectrum(
            c.captures, {.positions = c.positions, .repeats = c.repeats, .channels = c.channels}, 1.0, c.bins,
            c.sensitivity);
        ASSERT_FALSE(p) << c.message;
        EXPECT_EQ(p.error().message(), c.message);
    }
}

}  // namespace
