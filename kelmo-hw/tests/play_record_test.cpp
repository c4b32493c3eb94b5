// Play-and-record on the simulated rig in virtual time.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "audio/play_record.hpp"
#include "audio/sample_streams.hpp"
#include "kelmo/hw/audio.hpp"
#include "sim_rig_fixture.hpp"

namespace kelmo::hw {
namespace {

using testing::SimRig;

// Most tests run on this profile: 18 capture channels at 24 kHz, with the loopback on channel 16.
// The frame counts below follow from that rate.
MeasurementProfile profile_18() {
    return measurement_profile("4x4_18mic").value();
}

// An impulse at sample 0, then silence.
std::vector<double> click(std::size_t length) {
    std::vector<double> s(length, 0.0);
    // Written without a length check, so length must be at least 1.
    s[0] = 1.0;
    return s;
}

// The strict comparison keeps the earliest of equal peaks. A silent or empty capture also gives 0,
// so a result of 0 proves a click only together with a check of its level.
std::size_t loudest_frame(const AudioCapture& capture, std::size_t channel) {
    std::size_t best = 0;
    for (std::size_t f = 0; f < capture.size(); ++f)
        if (std::abs(capture[f][channel]) > std::abs(capture[best][channel])) best = f;
    return best;
}

// The input is built and started before the output, so recording already runs when the first
// stimulus sample plays. Release goes the other way, output first. Tests compare the whole list,
// so an extra, missing or swapped event fails them.
const std::vector<std::string> kNormalOrder{
    "build input " + std::string(kSimArray18Name),       "build output " + std::string(kSimHeadphonesName),
    "play input " + std::string(kSimArray18Name),        "play output " + std::string(kSimHeadphonesName),
    "pause input " + std::string(kSimArray18Name),       "pause output " + std::string(kSimHeadphonesName),
    "release output " + std::string(kSimHeadphonesName), "release input " + std::string(kSimArray18Name)};

TEST(PlayAndRecord, ReturnsTheCaptureFramesAfterThePreRollInVirtualTime) {
    SimRig rig;
    // With no latency the click must land exactly on the first frame after the cut; the rig's
    // default would put it 96 frames later.
    rig.host->config().room.output_latency_s = 0.0;
    const auto profile = profile_18();
    auto backend = prepare_profile_audio_backend(profile, std::nullopt).value();
    const auto start = rig.clock.now();
    // Read before the run because the counter is compared by difference: the same value afterwards
    // means no growth was counted while the streams delivered frames.
    const auto growths = capture_buffer_growths();
    auto capture = play_and_record_with_backend(backend, profile, click(2400), 1.2, 0.5);
    ASSERT_TRUE(capture) << capture.error().message();
    // 1.2 s at 24 kHz; the streams ran 1.95 s, then settled 0.5 s.
    EXPECT_EQ(capture->size(), 28800u);
    for (const auto& frame : *capture) ASSERT_EQ(frame.size(), 18u);
    // 0.5 s pre-roll + 1.2 s asked + 0.25 s extra make the 1.95 s of streaming; the 0.5 s settling
    // brings it to 2.45 s. Exact equality works because the rig's clock is virtual.
    EXPECT_EQ(rig.clock.now() - start, std::chrono::milliseconds(2450));
    EXPECT_EQ(rig.host->events(), kNormalOrder);
    EXPECT_EQ(capture_buffer_growths(), growths);
    // The loopback hears the click where the pre-roll cut leaves the capture: frame 0, at the loopback's
    // share of full scale.
    EXPECT_EQ(loudest_frame(*capture, 16), 0u);
    // Captured values are in integer counts, not in the range -1 to 1, so full scale is 32767
    // here. The tolerance is 2 counts.
    EXPECT_NEAR((*capture)[0][16], rig.host->config().room.loopback_gain * 32767, 2.0);
}

TEST(PlayAndRecord, PreRollLengthDoesNotMoveTheStimulusInTheCapture) {
    // The cut has to match the silence put ahead of the stimulus. Were it fixed at 0.5 s, the 0.3
    // s case would be off by 0.2 s, or 4800 frames. 0.0 covers the run with nothing to cut.
    for (double preroll : {0.5, 0.3, 0.0}) {
        SimRig rig;
        const auto profile = profile_18();
        auto backend = prepare_profile_audio_backend(profile, std::nullopt).value();
        auto capture = play_and_record_with_backend(backend, profile, click(2400), 0.5, preroll);
        ASSERT_TRUE(capture) << preroll;
        EXPECT_EQ(capture->size(), 12000u);
        // 4 ms of output latency at 24 kHz.
        EXPECT_EQ(loudest_frame(*capture, 16), 96u) << preroll;
    }
}

TEST(PlayAndRecord, AnOutputAtAnotherRatePlaysTheResampledStimulus) {
    SimRig rig;
    rig.host->config().room.output_latency_s = 0.0;
    const auto profile = profile_18();
    auto devices = rig.host->devices().value();
    const StreamConfigChoice input{18, 24000, BufferSize::default_size(), AudioSampleFormat::F32};
    // Twice the profile's 24 kHz, so the stimulus has to be resampled before it is played.
    const StreamConfigChoice output{2, 48000, BufferSize::default_size(), AudioSampleFormat::F32};
    std::vector<double> stimulus(2400, 0.0);
    // An impulse away from sample 0 makes a wrong rate visible. Resampled, it moves to output
    // sample 200 and plays at 200/48000 s, which is capture frame 100; played as it stands, it
    // would come at 100/48000 s, frame 50.
    stimulus[100] = 1.0;
    auto capture =
        play_and_record_with_configs(devices[0], devices[2], input, output, profile, stimulus, 0.5, 0.5);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->size(), 12000u);
    EXPECT_EQ(loudest_frame(*capture, 16), 100u);
}

TEST(PlayAndRecord, TooFewFramesNamesBothCounts) {
    SimRig rig;
    const auto profile = profile_18();
    auto devices = rig.host->devices().value();
    // Adds a 16 kHz range to the interface so that the run gets as far as counting frames and does
    // not end at opening the stream.
    rig.device(0).input_ranges.push_back({18, 16000, 16000, AudioSampleFormat::F32});
    // The interface records at 16 kHz while the profile expects 24 kHz: 1.95 s deliver 31200 frames.
    const StreamConfigChoice slow{18, 16000, BufferSize::default_size(), AudioSampleFormat::F32};
    const StreamConfigChoice output{2, 24000, BufferSize::default_size(), AudioSampleFormat::F32};
    auto capture =
        play_and_record_with_configs(devices[0], devices[2], slow, output, profile, click(100), 1.2, 0.5);
    ASSERT_FALSE(capture);
    // The expected count uses the profile's rate, not the stream's: (0.5 + 1.2) s x 24000 = 40800.
    // The extra 0.25 s is not part of the minimum. 1.95 s x 16000 gives the 31200 that arrived.
    EXPECT_EQ(capture.error().message(), "captured 31200 samples, expected at least 40800 after pre-roll");
}

// Runs one fault per case and checks both the error text and the exact stream events. A stream
// whose build failed is never released, and one that was built is released even if it never
// started. When a start fails, the streams are released without a pause.
TEST(PlayAndRecord, EveryExitReleasesWhatWasBuiltOutputFirst) {
    const std::string in = kSimArray18Name, out = kSimHeadphonesName;
    struct Case {
        const char* name;
        void (*inject)(SimRig&);
        const char* error;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"input build",
         [](SimRig& r) { r.device(0).faults.build_error = "in refused"; },
         "building input stream: in refused",
         {"build input " + in}},
        {"output build",
         [](SimRig& r) { r.device(2).faults.build_error = "out refused"; },
         "building output stream: out refused",
         {"build input " + in, "build output " + out, "release input " + in}},
        {"input start",
         [](SimRig& r) { r.device(0).faults.play_error = "no start"; },
         "starting input stream: no start",
         {"build input " + in, "build output " + out, "play input " + in, "release output " + out,
          "release input " + in}},
        {"output start",
         [](SimRig& r) { r.device(2).faults.play_error = "no start"; },
         "starting output stream: no start",
         {"build input " + in, "build output " + out, "play input " + in, "play output " + out,
          "release output " + out, "release input " + in}},
        {"both pauses",
         [](SimRig& r) {
             // With both pauses failing, the input's error is the one reported, as it is paused
             // first. The events still show the output's pause and both releases: a failed pause
             // does not cut the cleanup short.
             r.device(0).faults.pause_error = "in stuck";
             r.device(2).faults.pause_error = "out stuck";
         },
         "pausing input stream before drop: in stuck", kNormalOrder},
        {"output pause", [](SimRig& r) { r.device(2).faults.pause_error = "out stuck"; },
         "pausing output stream before drop: out stuck", kNormalOrder},
        {"unplugged", [](SimRig& r) { r.device(0).faults.unplug_after_s = 0.4; },
         "pausing input stream before drop: the device associated with the stream is no longer available",
         kNormalOrder},
    };
    for (const auto& c : cases) {
        SimRig rig;
        const auto profile = profile_18();
        auto backend = prepare_profile_audio_backend(profile, std::nullopt).value();
        // Injected after the backend is prepared, so the fault meets only the play-and-record
        // call.
        c.inject(rig);
        const auto start = rig.clock.now();
        auto capture = play_and_record_with_backend(backend, profile, click(100), 1.0, 0.5);
        ASSERT_FALSE(capture) << c.name;
        EXPECT_EQ(capture.error().message(), c.error) << c.name;
        EXPECT_EQ(rig.host->events(), c.events) << c.name;
        // Cases that fail while building or starting have at most 6 events against the normal 8,
        // so equal length picks out the runs that reached the pauses. They take 0.5 + 1.0 + 0.25 s
        // of streaming and 0.5 s of settling, 2.25 s in all. The unplugged case does too: a device
        // lost at 0.4 s is reported only at the pause.
        if (c.events.size() == kNormalOrder.size()) {
            EXPECT_EQ(rig.clock.now() - start, std::chrono::milliseconds(2250))
                << c.name;  // waited and settled
        }
    }
}

TEST(PlayAndRecord, ABackendWithoutDevicesTouchesNothing) {
    SimRig rig;
    const auto profile = profile_18();
    auto backend = prepare_profile_audio_backend(profile, std::nullopt).value();
    auto without_output = backend;
    without_output.output_device.reset();
    auto without_input = backend;
    without_input.input_device.reset();
    // Both devices are missing here, yet the input's message is expected, which fixes the order of
    // the checks.
    without_input.output_device.reset();
    const std::pair<const PreparedAudioBackend*, const char*> cases[] = {
        {&without_output, "WASAPI output device was not resolved"},
        {&without_input, "WASAPI input device was not resolved"}};
    for (auto [b, text] : cases) {
        auto capture = play_and_record_with_backend(*b, profile, click(10), 0.1, 0.1);
        ASSERT_FALSE(capture);
        EXPECT_EQ(capture.error().message(), text);
    }
    // Covers both calls: the missing device is found before any stream is built, even when the
    // input is there.
    EXPECT_TRUE(rig.host->events().empty());
}

TEST(PlayAndRecord, WithADevicePairChoosesTheConfigurationsItself) {
    SimRig rig;
    const auto profile = measurement_profile("3x3_10mic").value();
    auto devices = rig.host->devices().value();
    auto capture = play_and_record(devices[1], devices[3], profile, click(320), 0.25, 0.1);
    ASSERT_TRUE(capture) << capture.error().message();
    // 8000 frames in 0.25 s means this profile runs at 32 kHz. The rig's default 4 ms latency
    // therefore puts the click at frame 128 (0.004 x 32000), where the level is checked below.
    EXPECT_EQ(capture->size(), 8000u);
    EXPECT_EQ(capture->front().size(), 10u);
    // The 24-bit interface's I32 words hold the loopback at its share of 8388607 x 256 counts (with the
    // room's noise).
    EXPECT_NEAR((*capture)[128][9], rig.host->config().room.loopback_gain * 2147483392.0,
                2147483392.0 * 1e-4);
}

TEST(PlayAndRecord, ACaptureTooLongForMemoryIsAnError) {
    SimRig rig;
    const auto profile = profile_18();
    auto backend = prepare_profile_audio_backend(profile, std::nullopt).value();
    // 1e300 s at 24 kHz is about 2.4e304 frames: still finite as a double, but far beyond any
    // integer size, so it must be refused before it is converted to a count.
    auto capture = play_and_record_with_backend(backend, profile, click(10), 1e300, 0.5);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().message().rfind("a capture of ", 0), 0u) << capture.error().message();
    EXPECT_TRUE(rig.host->events().empty());
}

TEST(ResampleLinear, InterpolatesAndHoldsTheLastSample) {
    struct Case {
        std::vector<double> input;
        double from, to;
        std::vector<double> expected;
    };
    // Output sample i is read at input position i x from / to. For 1 to 2 the positions are 0,
    // 0.5, 1, 1.5, 2 and 2.5; the last lies past the end and holds the final sample. One sample at
    // 48000 to 8000 would come to a sixth of a sample, but a non-empty input still yields one. A
    // rate of zero or below returns the input unchanged.
    const Case cases[] = {
        {{0, 1, 0}, 1, 2, {0, 0.5, 1, 0.5, 0, 0}},
        {{0, 1, 2, 3}, 2, 1, {0, 2}},
        {{4, 5, 6}, 48000, 48000, {4, 5, 6}},
        {{7}, 48000, 8000, {7}},
        {{7}, 8000, 48000, {7, 7, 7, 7, 7, 7}},
        {{}, 1, 2, {}},
        {{1, 2}, 0, 48000, {1, 2}},
        {{1, 2}, 48000, -1, {1, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resample_linear(c.input, c.from, c.to), c.expected) << c.from << "->" << c.to;
}

}  // namespace
}  // namespace kelmo::hw
