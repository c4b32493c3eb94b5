#include "kelmo/core/stimulus.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kelmo/core/fft_utils.hpp"

namespace {

std::string hex(const std::array<std::uint8_t, 64>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(ChaCha8, ReproducesThePublishedKeystreamForTheAllZeroKeyAndNonce) {
    // draft-strombergson-chacha-test-vectors, TC1 at 8 rounds: 256-bit zero key, zero IV, blocks 0 and 1.
    const kelmo::ChaCha8 rng(std::array<std::uint8_t, 32>{}, 0);
    EXPECT_EQ(hex(rng.block(0)),
              "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"
              "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42");
    EXPECT_EQ(hex(rng.block(1)),
              "d2aefa0deaa5c151bf0adb6c01f2a5adc0fd581259f9a2aadcf20f8fd566a26b"
              "5032ec38bbc5da98ee0c6f568b872a65a08abf251deb21bb4b56e5d8821e68aa");
}

TEST(ChaCha8, DrawsAreTheNextEightKeystreamBytesLittleEndianAcrossBlocks) {
    // Seed 0 gives the all-zero key, so the noise generator reads exactly the published stream.
    auto rng = kelmo::ChaCha8::from_seed(0);
    EXPECT_EQ(rng.next_u64(), 0xd6405f892fef003eull);
    EXPECT_EQ(rng.next_u64(), 0xa1a5091fe8b85b7full);
    for (int i = 0; i < 6; ++i) rng.next_u64();
    EXPECT_EQ(rng.next_u64(), 0x51c1a5ea0dfaaed2ull);  // first draw of block 1
}

TEST(GenerateMeasurementStimulus, SelectsTheGeneratorByTypeWithoutRegardToCase) {
    for (const char* type : {"sweep", "Sweep", "SWEEP", "pinknoise", "PinkNoise"}) {
        const auto s = kelmo::generate_measurement_stimulus(
            type, {.duration_s = 0.1, .sample_rate_hz = 8000, .fmin_hz = 100, .fmax_hz = 2000});
        ASSERT_TRUE(s) << type << ": " << s.error().message();
        EXPECT_EQ(s->size(), 800u);
    }
    const std::pair<const char*, const char*> refused[] = {
        {" sweep", "unsupported stimulus type:  sweep"},
        {"Chirp", "unsupported stimulus type: chirp"},
        {"", "unsupported stimulus type: "},
    };
    for (auto [type, message] : refused) {
        const auto s = kelmo::generate_measurement_stimulus(
            type, {.duration_s = 0.1, .sample_rate_hz = 8000, .fmin_hz = 100, .fmax_hz = 2000});
        ASSERT_FALSE(s) << type;
        EXPECT_EQ(s.error().message(), message);
    }
}

TEST(GenerateMeasurementStimulus, RoundsTheSampleCountHalfAwayFromZero) {
    struct Case {
        const char* type;
        double duration;
        const char* error;  // nullptr: accepted with 8 samples
    };
    const Case cases[] = {
        {"sweep", 7.5 / 8000, nullptr},
        {"sweep", 7.4 / 8000, "stimulus duration is too short"},
        {"sweep", -1.0, "stimulus duration is too short"},
        {"sweep", std::numeric_limits<double>::quiet_NaN(), "stimulus duration is too short"},
        {"pinknoise", 7.5 / 8000, nullptr},
        {"pinknoise", 7.4 / 8000, "pink-noise stimulus duration is too short"},
        {"pinknoise", -1.0, "pink-noise stimulus duration is too short"},
    };
    for (const auto& c : cases) {
        const auto s = kelmo::generate_measurement_stimulus(
            c.type, {.duration_s = c.duration, .sample_rate_hz = 8000, .fmin_hz = 500, .fmax_hz = 3000});
        if (c.error == nullptr) {
            ASSERT_TRUE(s) << c.type << " " << c.duration << ": " << s.error().message();
            EXPECT_EQ(s->size(), 8u);
        } else {
            ASSERT_FALSE(s) << c.type << " " << c.duration;
            EXPECT_EQ(s.error().message(), c.error);
        }
    }
}

TEST(SignalGeneration, RefusesALowBoostOutsideZeroToOneBeforeTheDuration) {
    for (double c : {1.0, -0.1, std::numeric_limits<double>::quiet_NaN()}) {
        const auto s = kelmo::generate_exponential_sweep(0.0001, 8000, 100, 2000, c);
        ASSERT_FALSE(s) << c;
        EXPECT_EQ(s.error().message(), "low_boost_coeff must satisfy 0 <= coeff < 1");
    }
}

TEST(SignalGeneration, IsPeakNormalisedWithFadedEnds) {
    for (double boost : {0.0, 0.5}) {
        const auto s = kelmo::generate_exponential_sweep(0.5, 8000, 50, 3000, boost);
        ASSERT_TRUE(s) << s.error().message();
        ASSERT_EQ(s->size(), 4000u);
        EXPECT_EQ(s->front(), 0.0);
        EXPECT_EQ(s->back(), 0.0);
        double peak = 0.0;
        for (double v : *s) peak = std::max(peak, std::fabs(v));
        EXPECT_EQ(peak, 1.0);
    }
}

TEST(SignalGeneration, AnEightSampleSweepFadesOverHalfItsLength) {
    // Eight samples at 8 kHz: the 2 ms fade would be 16 samples and is cut to 4, so every sample is faded
    // and the gains are those of k = 0..3 from both ends.
    const auto s = kelmo::generate_exponential_sweep(0.001, 8000, 100, 3000, 0.0);
    ASSERT_TRUE(s) << s.error().message();
    const double L = 0.001 / std::log(3000.0 / 100.0);
    const double K = (100 * 6.283185307179586) * L;
    std::vector<double> raw(8);
    for (int j = 0; j < 8; ++j) raw[j] = std::sin((std::exp((j / 8000.0) / L) - 1.0) * K);
    for (int k = 0; k < 4; ++k) {
        const double g = (1.0 - std::cos(k * 3.141592653589793 / 4)) * 0.5;
        raw[k] *= g;
        raw[7 - k] *= g;
    }
    double peak = 0.0;
    for (double v : raw) peak = std::max(peak, std::fabs(v));
    for (int j = 0; j < 8; ++j) EXPECT_EQ((*s)[j], raw[j] / peak) << j;
}

TEST(SignalGeneration, ASweepWithoutFiniteSamplesIsSilent) {
    // fmin = fmax makes the sweep rate infinite and fmin = 0 its phase undefined: NaN in every sample.
    for (auto [fmin, fmax] : {std::pair{1000.0, 1000.0}, std::pair{0.0, 1000.0}}) {
        const auto s = kelmo::generate_exponential_sweep(0.1, 8000, fmin, fmax, 0.0);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), "generated stimulus is silent");
    }
}

TEST(SignalGeneration, ASweepWithANonFiniteSampleIsRefusedRatherThanPlayed) {
    // A sweep up to 1e308 Hz overflows its phase at the end: the early samples are fine, the last ones are
    // NaN. Such a signal must never be handed to the output device.
    const auto s = kelmo::generate_exponential_sweep(1000.0, 8.0, 1.0, 1e308, 0.0);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "generated stimulus holds a non-finite sample");
}

TEST(PinkNoise, IsReproducibleAndPeakNormalised) {
    const auto a = kelmo::generate_band_limited_pink_noise(0.37, 8000, 100, 3000);
    const auto b = kelmo::generate_band_limited_pink_noise(0.37, 8000, 100, 3000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    ASSERT_EQ(a->size(), 2960u);
    EXPECT_EQ(a->front(), 0.0);
    EXPECT_EQ(a->back(), 0.0);
    double peak = 0.0;
    for (double v : *a) peak = std::max(peak, std::fabs(v));
    EXPECT_EQ(peak, 1.0);
}

TEST(PinkNoise, FollowsOneOverFInsideTheBandAndIsQuietOutside) {
    // A prime length, so the generator's transform is not a power of two.
    const std::size_t n = 40009;
    const double fs = 8000;
    const auto s = kelmo::generate_band_limited_pink_noise(n / fs, fs, 200, 2000);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), n);
    const auto spectrum = kelmo::fft_real(*s, n);
    // Power times frequency is flat for pink noise: compare it over sub-bands of the pass band.
    auto mean_power_times_f = [&](double lo, double hi) {
        double sum = 0.0;
        int count = 0;
        for (std::size_t k = 1; k <= n / 2; ++k) {
            const double f = k * fs / n;
            if (f < lo || f > hi) continue;
            sum += std::norm(spectrum[k]) * f;
            ++count;
        }
        return sum / count;
    };
    const double reference = mean_power_times_f(250, 1900);
    for (auto [lo, hi] : {std::pair{250.0, 400.0}, {400.0, 800.0}, {800.0, 1200.0}, {1200.0, 1900.0}})
        EXPECT_NEAR(mean_power_times_f(lo, hi) / reference, 1.0, 0.05) << lo << "-" << hi;
    // Outside the band only the fades leak a little energy.
    EXPECT_LT(mean_power_times_f(2600, 3900), reference * 1e-3);
}

TEST(PinkNoise, ABandBetweenTwoBinsIsSilent) {
    for (auto [fmin, fmax] : {std::pair{3000.0, 2000.0}, std::pair{1000.2, 1000.4}}) {
        const auto s = kelmo::generate_band_limited_pink_noise(0.1, 8000, fmin, fmax);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), "generated stimulus is silent");
    }
}

TEST(RemoveMean, SubtractsTheMean) {
    std::vector<double> v{1.0, 2.0, 3.0};
    kelmo::remove_mean(v);
    EXPECT_EQ(v, (std::vector<double>{-1.0, 0.0, 1.0}));
    std::vector<double> empty;
    kelmo::remove_mean(empty);
    EXPECT_TRUE(empty.empty());
}

}  // namespace
