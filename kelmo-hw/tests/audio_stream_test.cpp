// Sample conversion at the stream boundary and the two data callbacks.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "audio/sample_streams.hpp"
#include "kelmo/hw/audio.hpp"
#include "sim_rig_fixture.hpp"

namespace kelmo::hw {
namespace {

// Signed 16-bit and 32-bit samples keep their value as counts, while unsigned ones are centred by
// subtracting 32768. Floats have no scale of their own and need the caller's.
TEST(AudioInputConversion, CountsInTheInterfacesOwnScale) {
    const std::pair<std::uint16_t, double> u16[] = {{0, -32768.0}, {32768, 0.0}, {65535, 32767.0}};
    for (auto [v, count] : u16) EXPECT_EQ(input_count(v), count) << v;
    const std::pair<std::int16_t, double> i16[] = {{-32768, -32768.0}, {0, 0.0}, {32767, 32767.0}};
    for (auto [v, count] : i16) EXPECT_EQ(input_count(v), count) << v;
    const std::pair<std::int32_t, double> i32[] = {{std::numeric_limits<std::int32_t>::min(), -2147483648.0},
                                                   {2147483392, 2147483392.0}};
    for (auto [v, count] : i32) EXPECT_EQ(input_count(v), count) << v;
    const std::tuple<float, double, double> f32[] = {
        {0.5f, 32767.0, 16383.5}, {0.5f, 2147483392.0, 1073741696.0}, {-1.0f, 32767.0, -32767.0}};
    for (auto [v, scale, count] : f32) EXPECT_EQ(input_count(v, scale), count) << v << " x " << scale;
}

// Limiting the range matters because converting a NaN or an out-of-range float to an integer is
// undefined in C++. With a scale of 32768, 0.5 gives exactly 16384 and -1.0 fits as -32768, but
// 1.0 gives 32768, one too many, and saturates to 32767.
TEST(AudioOutputConversion, ClampsThenConvertsInSinglePrecisionWithSaturation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, std::int16_t> i16[] = {{1.0, 32767}, {-1.0, -32768}, {0.5, 16384}, {-0.00001, 0},
                                                   {2.0, 32767}, {-7.0, -32768}, {nan, 0}};
    for (auto [v, s] : i16) EXPECT_EQ(output_sample_i16(v), s) << v;
    // Silence in this format is the midpoint 32768, so a NaN must give that and not 0, which is
    // the lowest level.
    const std::pair<double, std::uint16_t> u16[] = {{0.0, 32768}, {-1.0, 0}, {1.0, 65535}, {nan, 32768}};
    for (auto [v, s] : u16) EXPECT_EQ(output_sample_u16(v), s) << v;
    const std::pair<double, std::int32_t> i32[] = {{1.0, 2147483647},
                                                   {0.5, 1073741824},
                                                   {-1.0, std::numeric_limits<std::int32_t>::min()},
                                                   {3.0, 2147483647},
                                                   {nan, 0}};
    for (auto [v, s] : i32) EXPECT_EQ(output_sample_i32(v), s) << v;
    const std::pair<double, float> f32[] = {{0.1, 0.1f}, {1.5, 1.0f}, {-1.5, -1.0f}, {nan, 0.0f}};
    for (auto [v, s] : f32) EXPECT_EQ(output_sample_f32(v), s) << v;
}

TEST(AudioInputCallback, CutsPeriodsIntoFramesOfTheWantedWidth) {
    struct Case {
        std::size_t samples, stream_channels, wanted;
        std::vector<double> expected_tail;  // the last frame
        std::size_t frames;
    };
    std::vector<double> last_of_37(18, 0.0);
    last_of_37[0] = 36.0;
    const Case cases[] = {
        {37, 18, 18, last_of_37, 3},    // two whole frames and one sample padded with 17 zeros
        {4, 2, 3, {2.0, 3.0, 0.0}, 2},  // a two-channel stream read as three channels
        {6, 3, 2, {3.0, 4.0}, 2},       // channels beyond the wanted count are dropped
        {5, 2, 0, {}, 0},               // nothing wanted, nothing appended
    };
    for (const auto& c : cases) {
        auto buffer = std::make_shared<CaptureBuffer>();
        std::vector<std::int32_t> period(c.samples);
        // Numbering the samples shows where a frame was cut. With 6 samples on 3 channels the last
        // frame is 3, 4, 5, and keeping two channels must leave 3, 4. In the first case the
        // partial third frame starts with sample 36, the last of 37.
        for (std::size_t i = 0; i < period.size(); ++i) period[i] = static_cast<std::int32_t>(i);
        auto callback = input_data_callback(AudioSampleFormat::I32, buffer, c.stream_channels, c.wanted, 1.0);
        callback(InputPeriod{period.data(), period.size()});
        ASSERT_EQ(buffer->values.size(), c.frames * c.wanted) << c.samples;
        if (c.frames > 0) {
            const std::vector<double> tail(buffer->values.end() - static_cast<std::ptrdiff_t>(c.wanted),
                                           buffer->values.end());
            EXPECT_EQ(tail, c.expected_tail) << c.samples;
        }
    }
}

TEST(AudioInputCallback, APoisonedBufferDropsPeriods) {
    auto buffer = std::make_shared<CaptureBuffer>();
    buffer->poisoned = true;
    const float period[] = {0.25f, 0.5f};
    // The period does not say what its samples are, so the format passed here has to match the
    // array's element type.
    input_data_callback(AudioSampleFormat::F32, buffer, 2, 2, 100.0)(InputPeriod{period, 2});
    EXPECT_TRUE(buffer->values.empty());
}

TEST(AudioOutputCallback, PlaysLeadingSilenceThenOneValuePerFrameOnEveryChannel) {
    // A negative cursor counts the silent frames still to come. The first period of 3 frames takes
    // it from -3 to 0, the second plays the two samples and then silence, leaving it at 4, beyond
    // the end of the samples.
    auto cursor = std::make_shared<PlaybackCursor>(-3);
    auto samples = std::make_shared<const std::vector<double>>(std::vector<double>{0.5, 2.0});
    auto callback = output_data_callback(AudioSampleFormat::F32, samples, cursor, 2);
    // Filled with 9 so that a slot the callback fails to write shows up; the silent frames must be
    // written too.
    std::vector<float> first(6, 9.0f), second(8, 9.0f);
    callback(OutputPeriod{first.data(), first.size()});
    callback(OutputPeriod{second.data(), second.size()});
    EXPECT_EQ(first, (std::vector<float>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(second, (std::vector<float>{0.5f, 0.5f, 1.0f, 1.0f, 0, 0, 0, 0}));
    EXPECT_EQ(cursor->load(), 4);
}

TEST(AudioOutputCallback, APeriodEndingMidFrameStillAdvancesByWholeFrames) {
    auto cursor = std::make_shared<PlaybackCursor>(0);
    auto samples = std::make_shared<const std::vector<double>>(std::vector<double>{1.0, -1.0, 0.5});
    // Five slots on two channels hold two and a half frames. The half frame still uses up its
    // sample, so the cursor ends at 3 and a next period would start after the 0.5.
    std::vector<std::int16_t> out(5, 7);
    output_data_callback(AudioSampleFormat::I16, samples, cursor, 2)(OutputPeriod{out.data(), out.size()});
    EXPECT_EQ(out, (std::vector<std::int16_t>{32767, 32767, -32768, -32768, 16384}));
    EXPECT_EQ(cursor->load(), 3);
}

TEST(AudioStreamBuild, UnsupportedFormatsAreRefusedBeforeTheDevice) {
    testing::SimRig rig;
    auto device = rig.host->devices().value().front();
    const StreamConfigChoice config{18, 24000, BufferSize::default_size(), AudioSampleFormat::F32};
    // The config itself says F32; the separate format argument is what gets refused. The empty
    // event list below shows that the device was not asked to build anything.
    auto input = build_input_stream(device, config, AudioSampleFormat::I24, 18, 1.0,
                                    std::make_shared<CaptureBuffer>());
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error().message(), "unsupported input sample format: I24");
    auto output =
        build_output_stream(device, config, AudioSampleFormat::F64, {}, std::make_shared<PlaybackCursor>(0));
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().message(), "unsupported output sample format: F64");
    EXPECT_TRUE(rig.host->events().empty());
}

TEST(AudioStreamBuild, DeviceRefusalsCarryTheBuildingContext) {
    testing::SimRig rig;
    auto devices = rig.host->devices().value();
    // The first device is an input with 18 channels. Two channels are a configuration it does not
    // offer, while asking it for output fails because it lacks that capability altogether, hence
    // the two texts.
    const StreamConfigChoice wrong{2, 24000, BufferSize::default_size(), AudioSampleFormat::F32};
    auto input = build_input_stream(devices[0], wrong, AudioSampleFormat::F32, 2, 1.0,
                                    std::make_shared<CaptureBuffer>());
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error().message(),
              "building input stream: The requested stream configuration is not supported by the device.");
    auto output = build_output_stream(devices[0], wrong, AudioSampleFormat::F32, {},
                                      std::make_shared<PlaybackCursor>(0));
    ASSERT_FALSE(output);
    EXPECT_EQ(
        output.error().message(),
        "building output stream: The requested device does not support this capability (invalid argument)");
}

TEST(AudioStreamCallbacks, AnExceptionInACallbackIsReportedAndTheStreamGoesOn) {
    testing::SimRig rig;
    auto devices = rig.host->devices().value();
    // Declared before the streams, and so destroyed after them, because their callbacks write here
    // by reference.
    std::vector<std::string> errors;
    auto record = [&errors](const Error& e) { errors.push_back(e.message()); };
    int periods = 0;
    auto input = devices[0]->build_input_stream(
        {18, 24000, BufferSize::fixed(240), AudioSampleFormat::F32},
        [&periods](const InputPeriod&) {
            // Counts before throwing, so the failed period is included in the total below.
            if (++periods == 1) throw std::runtime_error("bad period");
        },
        record);
    auto output = devices[2]->build_output_stream(
        {2, 24000, BufferSize::fixed(240), AudioSampleFormat::F32},
        [](const OutputPeriod&) { throw std::runtime_error("no samples"); }, record);
    ASSERT_TRUE(input && output);
    ASSERT_TRUE((*input)->play());
    ASSERT_TRUE((*output)->play());
    // Advancing the rig's clock is what delivers the periods. 240 frames at 24000 Hz are 10 ms, so
    // 30 ms bring three to each stream.
    rig.clock.sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE((*input)->pause());
    EXPECT_TRUE((*output)->pause());
    EXPECT_EQ(periods, 3);  // 30 ms of 10 ms periods, the first of which threw
    // The listener gets a fixed text, not the exception's own. The input fails once and recovers,
    // while the output fails in each of its three periods and is still called again.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "input callback failed"), 1);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "output callback failed"), 3);
}

}  // namespace
}  // namespace kelmo::hw
