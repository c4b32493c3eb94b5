/*
 * Checks the delay estimate of gcc_phat_frac and the capture alignment of signal_align on signals
 * whose true shift is known. burst makes repeatable noise, delayed or padded shifts it, and
 * capture_of turns per-channel signals into the frame-by-channel layout that signal_align takes.
 * The two functions use opposite signs: the estimate is positive when its first argument is the
 * later one, while a capture later than the first gets a negative lag.
 */
#include "kelmo/core/alignment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "kelmo/core/stimulus.hpp"

namespace {

using kelmo::Capture;
using kelmo::Complex;
using kelmo::ComplexVector;

// Zero-mean noise below 0.35 of the sample rate with quiet ends (a Hann taper), like a band-limited recording
// whose mean has been removed.
std::vector<double> burst(std::size_t n, std::uint64_t seed = 0) {
    auto rng = kelmo::ChaCha8::from_seed(seed);
    std::vector<double> noise(n);
    // The shift keeps the top 53 bits, as many as a double holds exactly, so the scaled value lies
    // in [0, 1) and the noise in [-0.5, 0.5).
    for (auto& v : noise) v = static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53 - 0.5;
    auto spectrum = kelmo::fft_real(noise, n);
    // min(k, n - k) clears mirrored bins together, so the inverse transform stays real. For n = 64
    // the limit is 22.4, which clears bins 23 to 41.
    for (std::size_t k = 0; k < n; ++k)
        if (k == 0 || std::min(k, n - k) > 0.35 * static_cast<double>(n)) spectrum[k] = 0.0;
    kelmo::fft_complex(spectrum, true);
    const auto w = kelmo::cosine_window(n);
    std::vector<double> x(n);
    double sum = 0.0, weight = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = spectrum[i].real() * w[i];
        sum += x[i];
        weight += w[i];
    }
    // Subtracting the mean in the shape of the window removes exactly sum in total and keeps the
    // ends at the taper's level; a constant offset would lift them.
    for (std::size_t i = 0; i < n; ++i) x[i] -= w[i] * sum / weight;
    return x;
}

// x delayed by d samples (any real d) in a zero-padded frequency domain, cut to `length` samples.
std::vector<double> delayed(const std::vector<double>& x, double d, std::size_t length) {
    // The phase shift is circular, so the padding must hold whatever is pushed past either end.
    // 400 samples cut to 600 give 4000, rounded up to 4096.
    const std::size_t m = kelmo::next_pow2(4 * (x.size() + length));
    auto spectrum = kelmo::fft_real(x, m);
    for (std::size_t k = 0; k < m; ++k) {
        // Bins above m / 2 stand for negative frequencies, so their phase must turn the other way
        // for the output to be real.
        const double f =
            k <= m / 2 ? static_cast<double>(k) : static_cast<double>(k) - static_cast<double>(m);
        const double t = -2.0 * M_PI * f * d / static_cast<double>(m);
        spectrum[k] *= Complex(std::cos(t), std::sin(t));
    }
    // The middle bin has no mirrored partner, so a fractional delay would leave it an imaginary
    // part that no real signal has.
    if (m % 2 == 0) spectrum[m / 2] = Complex(spectrum[m / 2].real(), 0.0);
    kelmo::fft_complex(spectrum, true);
    std::vector<double> out(length);
    for (std::size_t i = 0; i < length; ++i) out[i] = spectrum[i].real();
    return out;
}

std::vector<double> padded(std::vector<double> x, std::size_t before, std::size_t after) {
    x.insert(x.begin(), before, 0.0);
    x.insert(x.end(), after, 0.0);
    return x;
}

TEST(GccPhatFrac, ASignalAgainstItselfHasLagZero) {
    const auto x = burst(300);
    EXPECT_NEAR(kelmo::gcc_phat_frac(x, x, 1), 0.0, 1e-9);
}

TEST(GccPhatFrac, AThreeSampleDelayGivesLagThreeAndSwappedMinusThree) {
    const auto b = padded(burst(200), 0, 3);
    const auto a = padded(burst(200), 3, 0);
    EXPECT_EQ(std::round(kelmo::gcc_phat_frac(a, b, 1)), 3.0);
    EXPECT_EQ(std::round(kelmo::gcc_phat_frac(b, a, 1)), -3.0);
}

TEST(GccPhatFrac, RecoversKnownWholeAndHalfSampleDelays) {
    // Parabolic refinement is exact where the correlation peak is symmetric: whole and half samples.
    const auto x = burst(400, 7);
    for (double d : {0.0, 1.0, 3.0, -5.0, 17.0, 0.5, 2.5, -1.5, 10.5}) {
        // The shared delay of 40 leaves room for negative d: -5 starts at 35, and 17 ends at 457,
        // inside the 600 samples.
        const auto b = delayed(x, 40.0, 600);
        const auto a = delayed(x, 40.0 + d, 600);
        for (std::uint64_t factor : {1u, 4u})
            EXPECT_NEAR(kelmo::gcc_phat_frac(a, b, factor), d, 0.05) << "delay " << d << " factor " << factor;
    }
}

TEST(GccPhatFrac, AnImpulseTwoSamplesLaterGivesExactlyTwoAndEarlierMinusTwo) {
    const std::vector<double> b{1, 0, 0, 0, 0};
    const std::vector<double> a{0, 0, 1, 0, 0};
    EXPECT_NEAR(kelmo::gcc_phat_frac(a, b, 1), 2.0, 1e-12);
    EXPECT_NEAR(kelmo::gcc_phat_frac(b, a, 1), -2.0, 1e-12);
}

TEST(GccPhatFrac, TwoEmptySignalsGiveZeroInsteadOfAHugeTransform) {
    EXPECT_EQ(kelmo::gcc_phat_frac({}, {}, 1), 0.0);
    EXPECT_EQ(kelmo::gcc_phat_frac({}, {}, 4), 0.0);
}

Capture capture_of(const std::vector<std::vector<double>>& channels) {
    // The first channel sets the frame count, so there must be at least one channel and none may
    // be longer than the first.
    Capture c(channels[0].size(), kelmo::Frame(channels.size()));
    for (std::size_t j = 0; j < channels.size(); ++j)
        for (std::size_t k = 0; k < channels[j].size(); ++k) c[k][j] = channels[j][k];
    return c;
}

TEST(SignalAlign, NoCapturesGiveNothingAndOneCaptureIsReturnedAsIs) {
    const auto none = kelmo::signal_align({}, 1);
    EXPECT_TRUE(none.captures.empty());
    EXPECT_TRUE(none.lags.empty());
    const Capture one = capture_of({burst(64), burst(64, 1)});
    const auto single = kelmo::signal_align({one}, 2);
    ASSERT_EQ(single.captures.size(), 1u);
    EXPECT_EQ(single.captures[0], one);
    EXPECT_EQ(single.lags, std::vector<double>{0.0});
}

TEST(SignalAlign, ADelayedCaptureIsBroughtBackOntoTheFirst) {
    // Capture 1 is capture 0 delayed by d on every channel; the reference is channel 2 (1-based).
    const auto ch0 = burst(300, 3);
    const auto ref = burst(300, 4);
    for (double d : {6.0, 2.5}) {
        const Capture c0 = capture_of({delayed(ch0, 20, 400), delayed(ref, 20, 400)});
        const Capture c1 = capture_of({delayed(ch0, 20 + d, 400), delayed(ref, 20 + d, 400)});
        const auto out = kelmo::signal_align({c0, c1}, 2);
        ASSERT_EQ(out.lags.size(), 2u);
        EXPECT_EQ(out.lags[0], 0.0);
        // The lag is the shift that undoes the delay: a capture 6 samples late reports -6.
        EXPECT_NEAR(out.lags[1], -d, 0.05) << d;
        EXPECT_EQ(out.captures[0], c0);
        ASSERT_EQ(out.captures[1].size(), c1.size());
        // The last frames are left out because their sources lie past the end of the delayed
        // capture; the burst itself ends by frame 326.
        for (std::size_t k = 0; k < 350; ++k)
            for (std::size_t j = 0; j < 2; ++j)
                EXPECT_NEAR(out.captures[1][k][j], c0[k][j], 1e-2)
                    << "d " << d << " frame " << k << " ch " << j;
    }
}

TEST(SignalAlign, AnIntegerLagShiftsWithZerosShiftedIn) {
    // Zero mean, so removing the mean before the correlation keeps the two an exact shift apart.
    const std::vector<double> x{0, 0, 0, 1, 2, -3, 4, -3, 2, -1, -2, 0, 0, 0, 0, 0};
    std::vector<double> later(16, 0.0);
    // The two samples dropped at the end are zeros, so no signal is lost.
    for (std::size_t i = 0; i + 2 < 16; ++i) later[i + 2] = x[i];
    const auto out = kelmo::signal_align({capture_of({x}), capture_of({later})}, 1);
    EXPECT_NEAR(out.lags[1], -2.0, 1e-9);
    // Output frame k comes from later[k + 2], which exists only up to k = 13.
    for (std::size_t k = 0; k < 14; ++k) EXPECT_NEAR(out.captures[1][k][0], x[k], 1e-9) << k;
}

TEST(SignalAlign, AReferenceChannelOutsideTheFramesIsABrokenInvariant) {
    const Capture c = capture_of({burst(32), burst(32, 1)});
    EXPECT_THROW(kelmo::signal_align({c, c}, 0), std::out_of_range);
    EXPECT_THROW(kelmo::signal_align({c, c}, 3), std::out_of_range);
    Capture narrow = c;
    // Frame 5 still has channel 1, the reference, so it is the missing second channel that must
    // raise the error.
    narrow[5].pop_back();
    EXPECT_THROW(kelmo::signal_align({c, narrow}, 1), std::out_of_range);
}

TEST(SignalAlign, AnEmptyLaterCaptureStaysEmpty) {
    const Capture c = capture_of({burst(32)});
    const auto out = kelmo::signal_align({c, Capture{}}, 1);
    ASSERT_EQ(out.captures.size(), 2u);
    EXPECT_TRUE(out.captures[1].empty());
}

}  // namespace
