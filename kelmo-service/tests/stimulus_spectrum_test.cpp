// The played stimulus rebuilt from a result file's metadata: a capture of it, delayed, divided by what the
// node rebuilds, leaves the delay alone.

#include "stimulus_spectrum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "kelmo/core/stimulus.hpp"

namespace kelmo::service {
namespace {

using Complex = std::complex<double>;

json::Value result_file(const std::string& measurement) {
    return json::parse(R"({"metadata": {"measurement": )" + measurement + "}}").value();
}

constexpr const char* kSweep =
    R"({"profile": "4x4_18mic", "frequencyMinHz": 100, "frequencyMaxHz": 5000, "stimulusType": " Sweep ",
        "stimulusDurationS": 0.2})";

TEST(PlayedStimulus, DividedOutOfADelayedCaptureItLeavesTheDelay) {
    // A capture of 8192 frames at 24 kHz whose sound is the sweep 37 samples late: its spectrum at the bins
    // the result file's grid picks, summed here sample by sample.
    const double rate = 24000.0;
    const std::size_t frames = 8192, delay = 37;
    const auto sweep = generate_exponential_sweep(0.2, rate, 100.0, 5000.0, 0.0).value();
    std::vector<double> f;
    for (std::size_t bin = 40; bin < 1700; bin += 41) f.push_back(static_cast<double>(bin) * rate / frames);
    const auto spectrum = played_stimulus_spectrum(result_file(kSweep), f);
    ASSERT_TRUE(spectrum) << spectrum.error().message();
    ASSERT_EQ(spectrum->size(), f.size());
    for (std::size_t j = 0; j < f.size(); ++j) {
        Complex captured;
        for (std::size_t t = 0; t < sweep.size(); ++t)
            captured += sweep[t] * std::polar(1.0, -2.0 * std::numbers::pi * f[j] *
                                                       static_cast<double>(t + delay) / rate);
        const Complex left = captured / (*spectrum)[j];
        EXPECT_NEAR(std::abs(left - std::polar(1.0, -2.0 * std::numbers::pi * f[j] * delay / rate)), 0.0,
                    1e-9)
            << f[j] << " Hz";
    }
}

TEST(PlayedStimulus, OffTheBinsTheSumsGiveWhatTheTransformGivesOnThem) {
    // The same frequencies once on the bins of 8192 points, once 1e-4 Hz off them (no power of two holds
    // those): the spectrum is smooth, so the two agree closely.
    const std::vector<double> signal = generate_exponential_sweep(0.2, 24000.0, 100.0, 5000.0, 0.0).value();
    std::vector<double> on, off;
    for (std::size_t bin = 40; bin < 1700; bin += 97) {
        on.push_back(static_cast<double>(bin) * 24000.0 / 8192.0);
        off.push_back(on.back() + 1e-4);
    }
    const auto a = signal_spectrum(signal, 24000.0, on);
    const auto b = signal_spectrum(signal, 24000.0, off);
    for (std::size_t j = 0; j < on.size(); ++j)
        EXPECT_LT(std::abs(a[j] - b[j]) / std::abs(a[j]), 1e-3) << on[j];
}

TEST(PlayedStimulus, SaysWhyAFileDoesNotNameOneItCanRebuild) {
    struct Case {
        const char* what;
        json::Value file;
        const char* error;
    };
    const Case cases[] = {
        {"no metadata", json::parse("{}").value(), "The result file does not say which stimulus was played."},
        {"no type", result_file(R"({"profile": "4x4_18mic", "frequencyMinHz": 100, "frequencyMaxHz": 5000,
                                   "stimulusDurationS": 1})"),
         "The result file does not say which stimulus was played."},
        {"an unknown profile",
         result_file(R"({"profile": "8x8", "frequencyMinHz": 100, "frequencyMaxHz": 5000,
                                             "stimulusType": "sweep", "stimulusDurationS": 1})"),
         "The result file's profile \"8x8\" is not one this service knows."},
        {"an unknown stimulus", result_file(R"({"profile": "3x3_10mic", "frequencyMinHz": 100,
                                              "frequencyMaxHz": 5000, "stimulusType": "whistle",
                                              "stimulusDurationS": 1})"),
         "The stimulus the result file names could not be made again: unsupported stimulus type: whistle."},
    };
    for (const auto& c : cases) {
        const auto spectrum = played_stimulus_spectrum(c.file, {1000.0});
        ASSERT_FALSE(spectrum) << c.what;
        EXPECT_EQ(spectrum.error().message(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace kelmo::service
