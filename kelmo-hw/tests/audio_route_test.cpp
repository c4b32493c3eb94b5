// Device list, route choice and stream settings on small simulated device sets.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "audio/device_route.hpp"
#include "audio/stream_configs.hpp"
#include "kelmo/core/debug_text.hpp"
#include "kelmo/hw/audio.hpp"
#include "kelmo/hw/rig.hpp"
#include "sim_rig_fixture.hpp"

namespace kelmo::hw {
namespace {

using testing::plain_device;
using testing::rig_of;
using testing::SimRig;

// A marker that devices_named compares by content; it does not become the name of a device.
constexpr const char* kUnreadable = "\x01unreadable";

// Devices from names; a name of kUnreadable gives a device whose name cannot be read.
SimRigConfig devices_named(const std::vector<std::string>& names, bool input, bool output) {
    std::vector<SimDeviceSpec> specs;
    for (const auto& name : names) {
        auto spec = plain_device(name == kUnreadable ? "hidden" : name, input, output);
        spec.faults.name_fails = name == kUnreadable;
        specs.push_back(std::move(spec));
    }
    return rig_of(std::move(specs));
}

// Gives the handles in the rig's order, which the tests index by position. The result is taken
// unchecked, so this suits rigs whose enumeration works.
std::vector<DeviceHandle> all_devices(SimRig& rig) {
    return rig.host->devices().value();
}

MeasurementProfile profile(const char* name) {
    return measurement_profile(name).value();
}

// The list is built in two passes over the host's devices, inputs and then outputs, each in host
// order. "Combo" works both ways and so appears twice, once per direction, and the output whose
// name fails is listed under a placeholder instead of being dropped.
TEST(AudioDeviceList, InputEntriesComeFirstAndUnreadableNamesAreMarked) {
    auto mic = plain_device("Mic A", true, false);
    auto speakers = plain_device("Speakers", false, true);
    auto hidden = plain_device("x", false, true);
    hidden.faults.name_fails = true;
    auto both = plain_device("Combo", true, true);
    SimRig rig(rig_of({speakers, mic, hidden, both}));
    const std::vector<AudioDeviceInfo> expected{{"Mic A", true, false},
                                                {"Combo", true, false},
                                                {"Speakers", false, true},
                                                {"<unknown output>", false, true},
                                                {"Combo", false, true}};
    EXPECT_EQ(list_audio_devices().value(), expected);
}

TEST(AudioDeviceList, EnumerationFailuresCarryTheDirectionAsContext) {
    // The number is how many enumerations succeed before the error starts. With 0 the input pass
    // fails at once; with 1 the inputs are listed and the output pass fails, which shows that the
    // devices are enumerated once for each direction.
    const std::pair<unsigned, const char*> cases[] = {{0, "listing input devices: boom"},
                                                      {1, "listing output devices: boom"}};
    for (auto [after, text] : cases) {
        auto config = rig_of({plain_device("Mic", true, false)});
        config.enumeration_error = "boom";
        config.enumeration_error_after = after;
        SimRig rig(config);
        auto list = list_audio_devices();
        ASSERT_FALSE(list) << after;
        EXPECT_EQ(list.error().message(), text);
    }
}

// Host order outranks pattern order. With "Array 10MIC" ahead of "QVR10MIC" the first device wins
// through the second pattern, although the later device matches the first pattern. Matching
// ignores case and accepts the pattern anywhere in the name.
TEST(AudioInputChoice, FirstDeviceInHostOrderContainingAnyPatternWins) {
    struct Case {
        const char* profile;
        std::vector<std::string> inputs;
        const char* chosen;  // nullptr: the error text below
        const char* error;
    };
    // The failing rows fix the whole error text: the patterns in their order, then the names seen,
    // with an unreadable name as "" and inner quotes escaped.
    const Case cases[] = {
        {"3x3_10mic", {"Line In", "qvr10mic array"}, "qvr10mic array", nullptr},
        {"3x3_10mic", {"Array 10MIC", "QVR10MIC"}, "Array 10MIC", nullptr},
        {"3x3_10mic",
         {"USB 18MIC"},
         nullptr,
         "no input device matched [\"QVR10MIC\", \"10MIC\"]; saw [\"USB 18MIC\"]"},
        {"4x4_18mic", {"USB 18MIC Array", "QVR18MIC"}, "USB 18MIC Array", nullptr},
        {"4x4_18mic",
         {kUnreadable, "Line \"In\""},
         nullptr,
         "no input device matched [\"QVR18MIC\", \"18MIC\"]; saw [\"\", \"Line \\\"In\\\"\"]"},
    };
    for (const auto& c : cases) {
        SimRig rig(devices_named(c.inputs, true, false));
        auto device = find_device(all_devices(rig), input_name_patterns(profile(c.profile)));
        if (c.chosen) {
            ASSERT_TRUE(device) << c.profile << " " << device.error().message();
            EXPECT_EQ((*device)->name().value(), c.chosen);
        } else {
            ASSERT_FALSE(device) << c.profile;
            EXPECT_EQ(device.error().message(), c.error);
        }
    }
}

// The profile name is compared exactly. The upper-case spelling is not the ten-microphone profile,
// so it falls to the other patterns.
TEST(AudioInputChoice, AnyProfileButTheTenMicrophoneOneUsesTheEighteenMicrophonePatterns) {
    MeasurementProfile other = profile("3x3_10mic");
    other.name = "3X3_10MIC";
    EXPECT_EQ(input_name_patterns(other), (std::vector<std::string>{"QVR18MIC", "18MIC"}));
}

// For outputs without a request the order of the default names outranks host order, the reverse of
// the input rule: "Headset Headphones" wins although "Speakers (B)" comes before it. If no default
// name matches, the first device is taken.
TEST(AudioOutputChoice, RequestThenHeadphonesThenSpeakersThenFirst) {
    struct Case {
        std::optional<std::string> request;
        std::vector<std::string> outputs;
        const char* chosen;
        const char* error;
    };
    // A request is trimmed, ignores case and matches part of a name, so "Speakers" takes "Speakers
    // 2 (B)" ahead of the exact name after it. A request that matches nothing is an error with no
    // fallback to the defaults, while a blank one counts as no request.
    const Case cases[] = {
        {"  speakers ", {"Headphones (A)", "Speakers (B)"}, "Speakers (B)", nullptr},
        {"Speakers", {"Speakers 2 (B)", "Speakers"}, "Speakers 2 (B)", nullptr},
        {"SPEAKERS (b)", {kUnreadable, "Speakers (B)"}, "Speakers (B)", nullptr},
        {"Monitor",
         {"Line Out", kUnreadable},
         nullptr,
         "selected output device \"Monitor\" was not found; saw [\"Line Out\", \"\"]"},
        {std::nullopt, {"Line Out", "Speakers (B)", "Headset Headphones"}, "Headset Headphones", nullptr},
        {std::nullopt, {"Line Out", "HDMI"}, "Line Out", nullptr},
        {"   ", {"Line Out", "Speakers (B)"}, "Speakers (B)", nullptr},
        {std::nullopt, {}, nullptr, "no output device found; saw []"},
        {"", {}, nullptr, "no output device found; saw []"},
    };
    for (const auto& c : cases) {
        SimRig rig(devices_named(c.outputs, false, true));
        auto device = find_output_device(all_devices(rig), c.request, default_output_names());
        const std::string label = c.request.value_or("<none>");
        if (c.chosen) {
            ASSERT_TRUE(device) << label << ": " << device.error().message();
            EXPECT_EQ((*device)->name().value(), c.chosen) << label;
        } else {
            ASSERT_FALSE(device) << label;
            EXPECT_EQ(device.error().message(), c.error) << label;
        }
    }
}

TEST(AudioQuotedText, EscapesQuotesBackslashesAndControlCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "\"plain\""}, {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""}, {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
        {"\x01", "\"\\u{1}\""}, {"Gr\xc3\xbc\xc3\x9f", "\"Gr\xc3\xbc\xc3\x9f\""},
    };
    for (auto [text, quoted] : cases) EXPECT_EQ(kelmo::debug_text(text), quoted) << text;
    EXPECT_EQ(list_form({}), "[]");
    EXPECT_EQ(list_form({"a", "b"}), "[\"a\", \"b\"]");
}

// Takes both profiles through the whole route, from name patterns to devices to stream settings,
// on the fixture's default rig. The input must meet the profile's channel count and rate, while
// the output takes what the device offers.
TEST(AudioRoute, StandardRigPreparesBothProfilesWithStrictInputAndLenientOutput) {
    SimRig rig;
    struct Case {
        const char* profile;
        const char* input;
        StreamConfigChoice input_config;
    };
    // The two rows differ in channels, rate and sample format, so a setting carried over from one
    // profile to the other would show.
    const Case cases[] = {
        {"4x4_18mic", kSimArray18Name, {18, 24000, BufferSize::default_size(), AudioSampleFormat::F32}},
        {"3x3_10mic", kSimArray10Name, {10, 32000, BufferSize::default_size(), AudioSampleFormat::I32}},
    };
    for (const auto& c : cases) {
        auto backend = prepare_profile_audio_backend(profile(c.profile), std::nullopt);
        ASSERT_TRUE(backend) << backend.error().message();
        EXPECT_EQ(backend->plan.input_name, c.input);
        EXPECT_EQ(backend->plan.output_name, kSimHeadphonesName);
        EXPECT_EQ(backend->plan.detail(),
                  std::string("simulated rig input ") + c.input + ", output " + kSimHeadphonesName);
        EXPECT_EQ(backend->input_config, c.input_config);
        // The output is expected at the input's rate, 24000 or 32000 Hz, but with two channels and
        // its own sample format.
        const StreamConfigChoice output{2, c.input_config.sample_rate_hz, BufferSize::default_size(),
                                        AudioSampleFormat::F32};
        EXPECT_EQ(backend->output_config, output);
        ASSERT_TRUE(backend->input_device && backend->output_device);
    }
    // An explicit request displaces the headphones that both profiles got by default above.
    auto speakers = prepare_profile_audio_backend(profile("4x4_18mic"), "speakers");
    ASSERT_TRUE(speakers);
    EXPECT_EQ(speakers->plan.output_name, kSimSpeakersName);
}

// The output device is present, so the missing microphone array alone stops the route.
TEST(AudioRoute, AMissingArrayGivesTheStopMessageWithThePatterns) {
    SimRig rig(rig_of({plain_device("Line In", true, false), plain_device("Speakers", false, true)}));
    auto backend = prepare_profile_audio_backend(profile("4x4_18mic"), std::nullopt);
    ASSERT_FALSE(backend);
    // The reason is folded into the text of a single error. Were it kept as a separate link in the
    // chain, this count would be higher.
    EXPECT_EQ(backend.error().chain().size(), 1u);
    EXPECT_EQ(backend.error().message(),
              "This computer's WASAPI cannot be used for KELMO measurement. Measurement was stopped. "
              "Details: no input "
              "device matched [\"QVR18MIC\", \"18MIC\"]; saw [\"Line In\"]");
}

// Each context call wraps what is already there, so the last one added, "outer", is printed first
// and the original error last.
TEST(AudioRoute, StopMessageCarriesTheWholeChain) {
    Error error("inner");
    error.context("middle").context("outer");
    EXPECT_EQ(wasapi_unavailable_message(error),
              "This computer's WASAPI cannot be used for KELMO measurement. Measurement was stopped. "
              "Details: outer: "
              "middle: inner");
}

// The output's name cannot match a default name, so it is chosen as the first output there is, and
// the route reports the placeholder in place of failing.
TEST(AudioRoute, TheRouteNamesAnUnreadableOutputAsUnknown) {
    auto output = plain_device("Speakers", false, true);
    output.faults.name_fails = true;
    SimRig rig(rig_of({plain_device("QVR18MIC", true, false), output}));
    auto resolved = resolve_audio_devices(profile("4x4_18mic"), std::nullopt);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->input_name, "QVR18MIC");
    EXPECT_EQ(resolved->output_name, "<unknown output>");
}

// ---------------------------------------------------------------------------------------------------------
// Stream settings

SimDeviceSpec input_with(std::vector<SupportedConfigRange> ranges) {
    auto spec = plain_device("QVR18MIC", true, false);
    // Replaces the ranges plain_device set, so a test sees exactly the ones it lists; an empty
    // list means the device offers none.
    spec.input_ranges = std::move(ranges);
    return spec;
}

SimDeviceSpec output_with(std::vector<SupportedConfigRange> ranges) {
    auto spec = plain_device("Speakers", false, true);
    spec.output_ranges = std::move(ranges);
    return spec;
}

using F = AudioSampleFormat;

TEST(AudioInputConfig, FirstThirtyTwoBitRangeWithTheExactChannelCountAndRate) {
    struct Case {
        std::vector<SupportedConfigRange> ranges;
        std::optional<F> format;  // nullopt: fails
    };
    // A range reads channels, lowest rate, highest rate, format, and the request is 18 channels at
    // 24000 Hz. The first two rows show that 16-bit is passed over and that listing order decides
    // between I32 and F32. Then come a rate below the range, a channel count that is larger but
    // not equal, and a lone 16-bit range, which all fail. The last row shows that both rate limits
    // are inclusive.
    const Case cases[] = {
        {{{18, 8000, 96000, F::I16}, {18, 8000, 96000, F::I32}, {18, 8000, 96000, F::F32}}, F::I32},
        {{{18, 8000, 96000, F::F32}, {18, 8000, 96000, F::I32}}, F::F32},
        {{{18, 44100, 48000, F::F32}}, std::nullopt},
        {{{20, 8000, 96000, F::F32}}, std::nullopt},
        {{{18, 8000, 96000, F::I16}}, std::nullopt},
        {{{18, 24000, 24000, F::I32}}, F::I32},
    };
    for (const auto& c : cases) {
        SimRig rig(rig_of({input_with(c.ranges)}));
        auto candidates = input_config_candidates(all_devices(rig).front(), 18, 24000);
        if (c.format) {
            ASSERT_TRUE(candidates) << candidates.error().message();
            // A readable range list gives one definite choice, in contrast to the two guesses
            // returned when the ranges cannot be read.
            ASSERT_EQ(candidates->size(), 1u);
            EXPECT_EQ(candidates->front(),
                      (StreamConfigChoice{18, 24000, BufferSize::default_size(), *c.format}));
        } else {
            ASSERT_FALSE(candidates);
            EXPECT_EQ(candidates.error().message(),
                      "no 32-bit input config supports 18 channels at 24000 Hz");
        }
    }
}

// When the query for ranges fails, both 32-bit formats are offered as guesses. An I32 default
// moves I32 to the front; an I16 default is not offered and leaves F32 first.
TEST(AudioInputConfig, UnreadableRangesFallBackToGuessesLedByAThirtyTwoBitDefault) {
    const std::pair<F, std::vector<F>> cases[] = {
        {F::I16, {F::F32, F::I32}}, {F::I32, {F::I32, F::F32}}, {F::F32, {F::F32, F::I32}}};
    for (const auto& [default_format, expected] : cases) {
        auto spec = input_with({});
        spec.faults.input_configs_error = "no ranges";
        // Two channels at 48000 Hz are set to differ from the request: the guesses must keep 18
        // and 24000 and take no more than the format from the default.
        spec.default_input = DefaultConfig{2, 48000, default_format};
        SimRig rig(rig_of({spec}));
        auto candidates = input_config_candidates(all_devices(rig).front(), 18, 24000);
        ASSERT_TRUE(candidates);
        std::vector<F> formats;
        for (const auto& c : *candidates) {
            EXPECT_EQ(c.channels, 18);
            EXPECT_EQ(c.sample_rate_hz, 24000u);
            formats.push_back(c.sample_format);
        }
        EXPECT_EQ(formats, expected);
    }
}

TEST(AudioOutputConfig, FirstRangeHoldingTheRateElseTheDefault) {
    struct Case {
        std::vector<SupportedConfigRange> ranges;
        DefaultConfig fallback;
        StreamConfigChoice expected;
    };
    // The request is 24000 Hz. Row one skips 44100 to 48000 and takes the second range. Row two
    // has no range holding the rate, so the default's 48000 Hz is used and the output rate differs
    // from the one asked for. Rows three and four report 0 channels, once in a range and once in
    // the default, and the result is raised to 1.
    const Case cases[] = {
        {{{2, 44100, 48000, F::I16}, {2, 8000, 192000, F::F32}},
         {2, 48000, F::F32},
         {2, 24000, BufferSize::default_size(), F::F32}},
        {{{2, 48000, 48000, F::F32}}, {2, 48000, F::F32}, {2, 48000, BufferSize::default_size(), F::F32}},
        {{{0, 8000, 48000, F::I16}}, {2, 48000, F::F32}, {1, 24000, BufferSize::default_size(), F::I16}},
        {{}, {0, 44100, F::I32}, {1, 44100, BufferSize::default_size(), F::I32}},
    };
    for (const auto& c : cases) {
        auto spec = output_with(c.ranges);
        spec.default_output = c.fallback;
        SimRig rig(rig_of({spec}));
        auto config = choose_output_config(all_devices(rig).front(), 24000);
        ASSERT_TRUE(config) << config.error().message();
        EXPECT_EQ(*config, c.expected);
    }
}

TEST(AudioOutputConfig, QueryFailuresCarryTheirContext) {
    auto broken_ranges = output_with({});
    broken_ranges.faults.output_configs_error = "A backend-specific error has occurred: gone";
    // The range covers 48000 Hz alone, so a request for 24000 Hz must go on to the default, whose
    // query then fails. With a range that held the rate this error would not be reached.
    auto broken_default = output_with({{2, 48000, 48000, F::F32}});
    broken_default.faults.default_output_error = "The requested stream type is not supported by the device.";
    const std::pair<SimDeviceSpec, const char*> cases[] = {
        {broken_ranges, "querying output configs: A backend-specific error has occurred: gone"},
        {broken_default,
         "querying default output config: The requested stream type is not supported by the device."},
    };
    for (const auto& [spec, text] : cases) {
        SimRig rig(rig_of({spec}));
        auto config = choose_output_config(all_devices(rig).front(), 24000);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().message(), text);
    }
}

// Both sides are set to fail: the input has no 32-bit range at 24000 Hz and the output query
// reports an error. The error that comes back therefore tells which side was chosen first.
TEST(AudioStreamConfigs, TheOutputIsChosenFirstSoItsFailureWins) {
    auto input = input_with({{18, 44100, 48000, F::I16}});
    auto output = output_with({});
    output.faults.output_configs_error = "out broken";
    SimRig rig(rig_of({input, output}));
    auto devices = all_devices(rig);
    // The handles follow the order given to rig_of: 0 is the input and 1 the output.
    auto configs = choose_audio_stream_configs(devices[0], devices[1], 24000.0, 18);
    ASSERT_FALSE(configs);
    EXPECT_EQ(configs.error().message(), "querying output configs: out broken");
}

TEST(AudioStreamConfigs, RatesRoundHalfAwayFromZeroAndClamp) {
    // 23999.5 rounds up and 24000.4 down, both to 24000. Negative rates and NaN become 0, and 1e12
    // stops at the largest 32-bit unsigned value; converting such values without a clamp would be
    // undefined in C++.
    const std::pair<double, std::uint32_t> cases[] = {
        {23999.5, 24000}, {24000.4, 24000}, {-5.0, 0}, {NAN, 0}, {1e12, 4294967295u}};
    for (auto [rate, expected] : cases) EXPECT_EQ(stream_rate(rate), expected) << rate;
}

}  // namespace
}  // namespace kelmo::hw

namespace kelmo::hw {
namespace {

// Runs the path from the environment variables to a finished recording. Both variables must be set
// before rig_from_environment is called.
TEST(DefaultAudioHost, TheEnvironmentsRigIsTheSimulatedOneInVirtualTime) {
    setenv("KELMO_RIG", "simulated", 1);
    setenv("KELMO_SIM_SPEED", "instant", 1);
    // A destructor clears the variables, so they are also removed when an ASSERT leaves the test
    // early. It unsets them and does not bring back earlier values.
    struct Restore {
        ~Restore() {
            unsetenv("KELMO_RIG");
            unsetenv("KELMO_SIM_SPEED");
        }
    } restore;
    const Rig rig = rig_from_environment();
    EXPECT_EQ(rig.rig_id, "simulated");
    // list_audio_devices and the backend calls take no host argument; the scoped object puts this
    // rig's host in place for them until the test ends.
    const ScopedAudioHost host(rig.audio_host);
    const std::vector<AudioDeviceInfo> expected{{kSimArray18Name, true, false},
                                                {kSimArray10Name, true, false},
                                                {kSimHeadphonesName, false, true},
                                                {kSimSpeakersName, false, true}};
    EXPECT_EQ(list_audio_devices().value(), expected);
    const auto profile = measurement_profile("3x3_10mic").value();
    auto backend = prepare_profile_audio_backend(profile, std::nullopt).value();
    // Read after the backend is prepared, so the difference below covers the playing and recording
    // call alone.
    const auto before = process_clock().now();
    // This profile runs at 32000 Hz, so 3200 samples last 0.1 s, and the 16000 expected back are
    // half a second.
    std::vector<double> stimulus(3200, 0.25);
    auto capture = play_and_record_with_backend(backend, profile, stimulus, 0.5, 0.5);
    ASSERT_TRUE(capture) << capture.error().message();
    EXPECT_EQ(capture->size(), 16000u);
    // An exact match is possible because the clock is virtual; with real time the difference would
    // vary from run to run.
    EXPECT_EQ(process_clock().now() - before, std::chrono::milliseconds(1750));
}

}  // namespace
}  // namespace kelmo::hw
