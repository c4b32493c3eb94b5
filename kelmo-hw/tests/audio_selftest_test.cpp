// Speaker and microphone tests, channel statistics and the audio diagnostics on the simulated rig.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "audio/audio_diagnostics.hpp"
#include "audio/speaker_microphone_tests.hpp"
#include "kelmo/hw/audio.hpp"
#include "sim_rig_fixture.hpp"

namespace kelmo::hw {
namespace {

using testing::plain_device;
using testing::rig_of;
using testing::SimRig;

// Unwraps the lookup without checking it, so only names that the profile table knows may be passed
// here.
MeasurementProfile profile(const char* name) {
    return measurement_profile(name).value();
}

// Route and stream failures start with this text. A failure to list the devices does not, as the
// last case of the speaker failures shows.
const std::string kStop =
    "This computer's WASAPI cannot be used for KELMO measurement. Measurement was stopped. Details: ";

// The initialisers read mean, RMS, peak and p99 in that order. An empty input must give zeros,
// since a plain mean would divide by a count of zero. A single -3 keeps its sign in the mean only.
TEST(SampleStats, MeanRmsPeakAndNinetyNinthPercentileMagnitude) {
    EXPECT_EQ(sample_stats({}), (SampleStats{0, 0, 0, 0}));
    const std::vector<double> single{-3.0};
    EXPECT_EQ(sample_stats(single), (SampleStats{-3, 3, 3, 3}));
    std::vector<double> hundred;
    // Odd values go in negative and even ones positive, so the percentile is right only if
    // magnitudes are sorted. Sorted index 98 holds the magnitude 99, which entered as -99.
    for (int i = 1; i <= 100; ++i) hundred.push_back(i % 2 ? -i : i);
    EXPECT_EQ(sample_stats(hundred).p99, 99.0);  // index round(99 x 0.99) = 98
    std::vector<double> fifty_one(51, 1.0);
    // 50 x 0.99 = 49.5 has to round up to index 50 for the one outlier to be reported. Truncating
    // to 49 would give 1.0.
    fifty_one[7] = -9.0;
    EXPECT_EQ(sample_stats(fifty_one).p99, 9.0);  // index round(50 x 0.99) = 50, the largest
    // The largest magnitude comes after the NaN, so a running maximum that lets NaN stick would
    // lose the 2.0.
    const std::vector<double> with_nan{1.0, std::numeric_limits<double>::quiet_NaN(), -2.0};
    EXPECT_EQ(sample_stats(with_nan).peak, 2.0);
}

// The channel index counts from zero. The row {4} has no index 1 and still yields an entry, so the
// signal keeps one value per captured row. An index beyond every row gives zeros, not an error.
TEST(ChannelSignal, OneValuePerRowWithZerosWhereTheRowIsShort) {
    const AudioCapture capture{{1, 2, 3}, {4}, {7, 8}};
    EXPECT_EQ(channel_signal(capture, 1), (std::vector<double>{2, 0, 8}));
    EXPECT_EQ(channel_signal(capture, 9), (std::vector<double>{0, 0, 0}));
}

TEST(SpeakerTestTone, LengthAndFadesFollowTheRate) {
    // Each case is rate, tone length and fade length. 13200 / 24000 and 17600 / 32000 are both
    // 0.55 s, and the fades of 600 and 800 samples are both 25 ms.
    const std::tuple<std::uint32_t, std::size_t, std::size_t> cases[] = {{24000, 13200, 600},
                                                                         {32000, 17600, 800}};
    for (auto [rate, length, fade] : cases) {
        const auto tone = speaker_test_tone(rate);
        ASSERT_EQ(tone.size(), length);
        EXPECT_EQ(tone[0], 0.0);
        const double omega = 880.0 * 2.0 * M_PI;
        // Halfway through the linear fade the gain is exactly 0.5, for example at sample 300 of
        // 600. Just past the fade, at sample 603, the full amplitude of 0.32 applies.
        const std::size_t i = fade / 2;
        EXPECT_DOUBLE_EQ(tone[i], 0.5 * 0.32 * std::sin(i * omega / rate));
        EXPECT_DOUBLE_EQ(tone[fade + 3], 0.32 * std::sin((fade + 3) * omega / rate));
        // The fade-out mirrors the fade-in but ends one step above zero: the last sample has gain
        // 1 / 600 at 24000 Hz.
        EXPECT_DOUBLE_EQ(tone[length - 1], (1.0 / fade) * 0.32 * std::sin((length - 1) * omega / rate));
    }
}

TEST(SpeakerTest, PlaysTheToneAndReportsTheRoute) {
    SimRig rig;
    const auto start = rig.clock.now();
    auto lines = test_profile_speaker(profile("4x4_18mic"), std::nullopt);
    ASSERT_TRUE(lines) << lines.error().message();
    // The reported -9.9 dBFS is the tone's amplitude, 20 x log10(0.32). No output is requested, so
    // the rig's headphones are what the route picks.
    EXPECT_EQ(*lines,
              (std::vector<std::string>{
                  "Speaker test OK", "backend simulated rig",
                  "output Headphones (Realtek(R) Audio): 2 ch @ 24000 Hz, F32; tone peak -9.9 dBFS on every "
                  "channel"}));
    // The tone itself lasts 13200 / 24000 = 550 ms, so the call stays 150 ms longer. The
    // comparison can be exact because the time is read from the rig's own clock.
    EXPECT_EQ(rig.clock.now() - start, std::chrono::milliseconds(700));
    const std::string out = kSimHeadphonesName;
    EXPECT_EQ(rig.host->events(), (std::vector<std::string>{"build output " + out, "play output " + out,
                                                            "release output " + out}));
}

TEST(SpeakerTest, FailuresGiveTheirTexts) {
    struct Case {
        const char* name;
        std::optional<std::string> request;
        void (*inject)(SimRig&);
        std::string error;
    };
    // Device 1 is "Speakers", the output the route settles on when nothing is requested, so faults
    // placed there surface in the result. A requested name that is not found is an error; the
    // route does not fall back to another output.
    const Case cases[] = {
        {"missing device", "Monitor", [](SimRig&) {},
         kStop + "selected output device \"Monitor\" was not found; saw [\"Microphone Array (QVR18MIC "
                 "Audio)\", \"Speakers\"]"},
        {"start refused", std::nullopt, [](SimRig& r) { r.device(1).faults.play_error = "busy"; },
         kStop + "starting WASAPI output stream: busy"},
        {"ranges unreadable", std::nullopt,
         [](SimRig& r) { r.device(1).faults.output_configs_error = "gone"; },
         kStop + "querying output configs: gone"},
        {"listing fails", std::nullopt, [](SimRig& r) { r.host->config().enumeration_error = "boom"; },
         "listing WASAPI output devices: boom"},
    };
    for (const auto& c : cases) {
        auto array = plain_device("Microphone Array (QVR18MIC Audio)", false, true);
        SimRig rig(rig_of({array, plain_device("Speakers", false, true)}));
        rig.device(0).output_ranges.clear();
        c.inject(rig);
        auto lines = test_profile_speaker(profile("4x4_18mic"), c.request);
        ASSERT_FALSE(lines) << c.name;
        EXPECT_EQ(lines.error().message(), c.error) << c.name;
    }
}

TEST(SpeakerTest, AnUnreadableDeviceNameIsReportedAsUnknown) {
    auto output = plain_device("Speakers", false, true);
    output.faults.name_fails = true;
    SimRig rig(rig_of({output}));
    auto lines = test_profile_speaker(profile("3x3_10mic"), std::nullopt);
    ASSERT_TRUE(lines) << lines.error().message();
    EXPECT_EQ(lines->back(),
              "output <unknown output>: 2 ch @ 32000 Hz, F32; tone peak -9.9 dBFS on every channel");
}

TEST(MicrophoneTest, EveryExaminedChannelCarriesSignal) {
    // Full scale: the 18-channel interface records floats scaled to 32767 counts, the 10-channel one 32-bit
    // integers.
    const std::tuple<const char*, const char*, const char*, double> cases[] = {
        {"4x4_18mic", kSimArray18Name, "checked first 16 channel(s)", 32767.0},
        {"3x3_10mic", kSimArray10Name, "checked first 10 channel(s)", 2147483648.0}};
    for (auto [name, input, checked, full_scale] : cases) {
        SimRig rig;
        auto lines = test_profile_microphones(profile(name), "speakers");
        ASSERT_TRUE(lines) << name << ": " << lines.error().message();
        ASSERT_EQ(lines->size(), 6u);
        EXPECT_EQ((*lines)[0], "Microphone test OK");
        EXPECT_EQ((*lines)[1], "backend simulated rig");
        EXPECT_EQ((*lines)[2], std::string("input ") + input);
        EXPECT_EQ((*lines)[3], std::string("output ") + kSimSpeakersName);
        EXPECT_EQ((*lines)[4], checked);
        EXPECT_EQ((*lines)[5].rfind("rms ch1 ", 0), 0u) << (*lines)[5];
        // Every channel's level in counts, then against full scale: "ch1 812 (-32.1 dBFS)".
        std::istringstream entries((*lines)[5].substr(4));
        std::size_t channel = 0;
        for (std::string entry; std::getline(entries, entry, ',');) {
            ++channel;
            double counts = 0.0, db = 0.0;
            char label[8] = {};
            ASSERT_EQ(std::sscanf(entry.c_str(), " %7s %lf (%lf dBFS)", label, &counts, &db), 3) << entry;
            EXPECT_EQ(std::string(label), "ch" + std::to_string(channel));
            // The level is printed with one decimal, which alone can be off by 0.05 dB, so the
            // tolerance lies just above that.
            EXPECT_NEAR(db, 20.0 * std::log10(counts / full_scale), 0.06) << entry;
            EXPECT_LT(db, -6.0) << entry;
        }
        EXPECT_EQ(fmt::format("checked first {} channel(s)", channel), checked);
    }
}

TEST(MicrophoneTest, WeakAndDeadChannelsAreNamed) {
    struct Case {
        const char* profile;
        std::size_t device;
        std::vector<std::uint32_t> dead;
        std::vector<std::pair<std::uint32_t, double>> gains;
        const char* listed;  // nullptr: passes
    };
    const Case cases[] = {
        {"4x4_18mic", 0, {}, {{3, 0.001}}, "[3]"},
        {"4x4_18mic", 0, {2, 7}, {}, "[2, 7]"},
        {"4x4_18mic", 0, {17, 18}, {}, nullptr},  // the reference and the spare channel are not examined
        {"3x3_10mic", 1, {10}, {}, "[10]"},       // here the reference is
    };
    for (const auto& c : cases) {
        SimRig rig;
        // Channel numbers in the faults count from one, as in the report: a gain of 0.001 on
        // channel 3 is listed as [3].
        rig.device(c.device).faults.dead_channels = c.dead;
        rig.device(c.device).faults.channel_gains = c.gains;
        auto lines = test_profile_microphones(profile(c.profile), std::nullopt);
        // The streamed text is evaluated only when the expectation fails, so error() is not called
        // on a successful result.
        if (!c.listed) {
            EXPECT_TRUE(lines) << c.profile << ": " << lines.error().message();
            continue;
        }
        ASSERT_FALSE(lines) << c.profile << " " << c.listed;
        const std::string text = lines.error().message();
        const std::string head =
            std::string("Microphone test failed: channel(s) ") + c.listed + " are below signal threshold ";
        EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(" counts RMS")) << text;
    }
}

TEST(MicrophoneTest, SilenceEverywhereIsNoSignal) {
    SimRig rig;
    // With no sound from any output every channel is too weak, and the failure then has its own
    // text instead of a list of all channels.
    rig.world.output_gain = 0.0;
    auto lines = test_profile_microphones(profile("4x4_18mic"), std::nullopt);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().message(), "Microphone test failed: no WASAPI input signal detected");
}

TEST(MicrophoneTest, ARouteFailureGivesTheStopMessage) {
    SimRig rig(rig_of({plain_device("Speakers", false, true)}));
    auto lines = test_profile_microphones(profile("3x3_10mic"), std::nullopt);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().message(), kStop + "no input device matched [\"QVR10MIC\", \"10MIC\"]; saw []");
}

TEST(AudioDiagnostics, ProfileSupportReportsTheChosenSettings) {
    SimRig rig;
    auto lines = check_profile_audio_support(profile("4x4_18mic"), std::nullopt);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines,
              (std::vector<std::string>{"backend simulated rig",
                                        "input Microphone Array (QVR18MIC Audio): 18 ch @ 24000 Hz, F32",
                                        "output Headphones (Realtek(R) Audio): 2 ch @ 24000 Hz, F32"}));
    // The second rig is built while the first still exists, and the check takes no rig as
    // argument. The result shows that the devices of the newer one are used.
    SimRig without_array(rig_of({plain_device("Speakers", false, true)}));
    auto missing = check_profile_audio_support(profile("4x4_18mic"), std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), kStop + "no input device matched [\"QVR18MIC\", \"18MIC\"]; saw []");
}

TEST(AudioDiagnostics, ProbeTriesAllTwoHundredEightyCombinations) {
    SimRig rig;
    auto lines = probe_input_stream_configs("qvr10mic");
    ASSERT_TRUE(lines) << lines.error().message();
    // The device offers a single combination of channels, rate and format, and it opens with both
    // the fixed and the default buffer size, hence 2 of 280. The lower-case request still finds
    // the upper-case name.
    EXPECT_EQ(*lines,
              (std::vector<std::string>{"probing input device: Microphone Array (QVR10MIC Audio)",
                                        "supported_input_configs:", "  10 ch, 32000-32000 Hz, I32",
                                        "opened 2/280 probed configs", "OK 10 ch @ 32000 Hz I32 Fixed(1024)",
                                        "OK 10 ch @ 32000 Hz I32 Default"}));

    auto closed = plain_device("QVR18MIC", true, false);
    // Neither fault ends the probe: the unreadable list becomes a line of the report, and the
    // combinations are tried all the same. The call succeeds even though none of them opened.
    closed.faults.build_error = "refused";
    closed.faults.input_configs_error = "unreadable";
    SimRig shut(rig_of({closed}));
    auto none = probe_input_stream_configs("18MIC");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, (std::vector<std::string>{"probing input device: QVR18MIC",
                                               "supported_input_configs failed: unreadable",
                                               "opened 0/280 probed configs"}));
}

}  // namespace
}  // namespace kelmo::hw
