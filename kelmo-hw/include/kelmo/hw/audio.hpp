#pragma once
// The audio layer as the rest of the application uses it: the measurement route of a profile, play-and-record
// on it, and the speaker and microphone tests. Everything works through the endpoint seam (audio_host.hpp) on
// the default host, which is PortAudio, or the simulated rig when KELMO_RIG=simulated. The layer's own
// parts (stream settings, streams and their sample conversions, device look-up, diagnostics) are in
// src/audio/.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/hw/audio_host.hpp"
#include "kelmo/hw/types.hpp"

namespace kelmo::hw {

// A recording: frames in time order, each one count per input channel (the interface's own integer scale).
using AudioCapture = std::vector<std::vector<double>>;

struct StreamConfigChoice {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate_hz = 0;
    BufferSize buffer_size;
    AudioSampleFormat sample_format = AudioSampleFormat::F32;
    bool operator==(const StreamConfigChoice&) const = default;
};

struct AudioBackendPlan {
    std::string input_name;
    std::string output_name;
    // The audio host's backend_name().
    std::string backend;
    // "<backend> input <input>, output <output>".
    std::string detail() const;
};

struct PreparedAudioBackend {
    AudioBackendPlan plan;
    std::optional<DeviceHandle> input_device;
    std::optional<DeviceHandle> output_device;
    StreamConfigChoice input_config;
    StreamConfigChoice output_config;
};

// Route and both stream configurations; every failure becomes the stop message.
Result<PreparedAudioBackend> prepare_profile_audio_backend(
    const MeasurementProfile& profile, const std::optional<std::string>& requested_output);

Result<AudioCapture> play_and_record_with_backend(const PreparedAudioBackend& backend,
                                                  const MeasurementProfile& profile,
                                                  const std::vector<double>& stimulus, double capture_s,
                                                  double preroll_s);

Result<std::vector<std::string>> test_profile_speaker(const MeasurementProfile& profile,
                                                      const std::optional<std::string>& output_name);
Result<std::vector<std::string>> test_profile_microphones(const MeasurementProfile& profile,
                                                          const std::optional<std::string>& output_name);

}  // namespace kelmo::hw
