// The PortAudio backend against ALSA null devices defined in a private HOME: enumerate, open, start, stop.
// The null device is not paced, so nothing here records for any length of time.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "audio/device_route.hpp"
#include "audio/sample_streams.hpp"
#include "kelmo/hw/audio.hpp"
#include "kelmo/hw/audio_host.hpp"
#include "temp_dir.hpp"

namespace kelmo::hw {
namespace {

class PortAudioNullDevices : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A home of this process's own: two runs side by side (two checkouts on one machine) would otherwise
        // write one configuration file while the other's ALSA reads it.
        home_ = std::make_unique<testing::TempDir>();
        std::ofstream(*home_ / ".asoundrc") << "pcm.kelmo_null_QVR18MIC { type null }\n"
                                               "pcm.kelmo_null_speakers { type null }\n";
        setenv("HOME", home_->path().c_str(), 1);
    }
    static void TearDownTestSuite() { home_.reset(); }
    static inline std::unique_ptr<testing::TempDir> home_;

    static DeviceHandle find(const std::vector<DeviceHandle>& devices, std::string_view part) {
        for (const auto& d : devices)
            if (auto name = d->name(); name && name->find(part) != std::string::npos) return d;
        return nullptr;
    }
};

TEST_F(PortAudioNullDevices, EnumeratesOpensStartsAndStopsBothDirections) {
    auto devices = default_audio_host()->devices();
    ASSERT_TRUE(devices) << devices.error().message();
    // The logs name the host API PortAudio runs on here.
    EXPECT_EQ(default_audio_host()->backend_name(), "PortAudio (ALSA)");
    auto input = find(*devices, "kelmo_null_QVR18MIC");
    auto output = find(*devices, "kelmo_null_speakers");
    ASSERT_TRUE(input && output) << "ALSA null devices were not listed";
    ASSERT_TRUE(input->supports_input());
    ASSERT_TRUE(output->supports_output());

    auto ranges = input->supported_input_configs();
    ASSERT_TRUE(ranges) << ranges.error().message();
    const SupportedConfigRange stereo_f32{2, 48000, 48000, AudioSampleFormat::F32};
    EXPECT_NE(std::find(ranges->begin(), ranges->end(), stereo_f32), ranges->end());

    auto list = list_audio_devices();
    ASSERT_TRUE(list);
    EXPECT_NE(std::find(list->begin(), list->end(), AudioDeviceInfo{*input->name(), true, false}),
              list->end());

    const StreamConfigChoice config{2, 48000, BufferSize::fixed(256), AudioSampleFormat::F32};
    auto buffer = std::make_shared<CaptureBuffer>();
    auto in_stream = build_input_stream(input, config, AudioSampleFormat::F32, 2, 1.0, buffer);
    ASSERT_TRUE(in_stream) << in_stream.error().message();
    auto out_stream = build_output_stream(output, config, AudioSampleFormat::I16, {0.5, -0.5},
                                          std::make_shared<PlaybackCursor>(0));
    ASSERT_TRUE(out_stream) << out_stream.error().message();
    EXPECT_TRUE((*in_stream)->play());
    EXPECT_TRUE((*out_stream)->play());
    EXPECT_TRUE((*in_stream)->pause());
    EXPECT_TRUE((*out_stream)->pause());
    out_stream->reset();
    in_stream->reset();

    // With no stream open, the next enumeration may re-read the device list and still finds the devices.
    auto again = default_audio_host()->devices();
    ASSERT_TRUE(again);
    EXPECT_TRUE(find(*again, "kelmo_null_QVR18MIC"));
}

TEST_F(PortAudioNullDevices, AnUnservedConfigurationIsRefusedWithTheEndpointText) {
    auto devices = default_audio_host()->devices();
    ASSERT_TRUE(devices);
    auto input = find(*devices, "kelmo_null_QVR18MIC");
    ASSERT_TRUE(input);
    const StreamConfigChoice config{2, 48000, BufferSize::default_size(), AudioSampleFormat::U16};
    auto stream =
        build_input_stream(input, config, AudioSampleFormat::U16, 2, 1.0, std::make_shared<CaptureBuffer>());
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().message(),
              "building input stream: The requested stream configuration is not supported by the device.");
}

}  // namespace
}  // namespace kelmo::hw
