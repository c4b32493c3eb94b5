#pragma once
// The audio layer: the endpoint list and the measurement route, stream settings, streams with their sample
// conversions, play-and-record, the speaker and microphone tests and two diagnostics. Everything works
// through the endpoint seam (audio_host.hpp) on the default host, which is PortAudio, or the simulated rig
// when KELMO_RIG=simulated.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/hw/audio_host.hpp"
#include "kelmo/hw/types.hpp"

namespace kelmo::hw {

// A recording: frames in time order, each one count per input channel (the interface's own integer scale).
using AudioCapture = std::vector<std::vector<double>>;

// ---------------------------------------------------------------------------------------------------------
// Stream configuration choice

struct StreamConfigChoice {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate_hz = 0;
    BufferSize buffer_size;
    AudioSampleFormat sample_format = AudioSampleFormat::F32;
    bool operator==(const StreamConfigChoice&) const = default;
};

struct AudioStreamConfigs {
    StreamConfigChoice input_config;
    StreamConfigChoice output_config;
};

// A rate in Hz rounded half away from zero and clamped to 0 ... 4294967295 (NaN gives 0).
std::uint32_t stream_rate(double sample_rate_hz);

// Output first, then the first input candidate.
Result<AudioStreamConfigs> choose_audio_stream_configs(const DeviceHandle& input, const DeviceHandle& output,
                                                       double sample_rate_hz, std::uint16_t input_channels);
// The first output range that holds the rate, at that rate; else the device's default output configuration.
Result<StreamConfigChoice> choose_output_config(const DeviceHandle& output, std::uint32_t sample_rate_hz);
// The first F32/I32 range with exactly the channel count that holds the rate; when the ranges cannot be read,
// untested guesses in the order [default format if 32-bit, F32, I32].
Result<std::vector<StreamConfigChoice>> input_config_candidates(const DeviceHandle& input,
                                                                std::uint16_t channels,
                                                                std::uint32_t sample_rate_hz);

// ---------------------------------------------------------------------------------------------------------
// Devices and route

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

struct ResolvedAudioDevices {
    std::string input_name;
    DeviceHandle input_device;
    DeviceHandle output_device;
    std::string output_name;
};

inline constexpr const char* kUnknownInputName = "<unknown input>";
inline constexpr const char* kUnknownOutputName = "<unknown output>";

// Input entries first, then output entries, each in host order.
Result<std::vector<AudioDeviceInfo>> list_audio_devices();
// The array's name patterns for a profile: "QVR10MIC", "10MIC" for "3x3_10mic", else "QVR18MIC", "18MIC".
std::vector<std::string> input_name_patterns(const MeasurementProfile& profile);
// "Headphones", "Speakers".
std::vector<std::string> default_output_names();
Result<ResolvedAudioDevices> resolve_audio_devices(const MeasurementProfile& profile,
                                                   const std::optional<std::string>& requested_output);
Result<DeviceHandle> find_device(const std::vector<DeviceHandle>& input_devices,
                                 const std::vector<std::string>& patterns);
Result<DeviceHandle> find_output_device(const std::vector<DeviceHandle>& output_devices,
                                        const std::optional<std::string>& requested_output,
                                        const std::vector<std::string>& default_names);
// Route and both stream configurations; every failure becomes the stop message.
Result<PreparedAudioBackend> prepare_profile_audio_backend(
    const MeasurementProfile& profile, const std::optional<std::string>& requested_output);
// "This computer's WASAPI cannot be used for KELMO measurement. Measurement was stopped. Details: " + chain.
std::string wasapi_unavailable_message(Error error);

// A list of device names, each as kelmo::debug_text shows it: ["a", "b"].
std::string list_form(const std::vector<std::string>& items);

// ---------------------------------------------------------------------------------------------------------
// Streams and sample conversion

// Counts recorded by an input stream. The mutex guards `values`; `poisoned` is set when a callback failed
// while holding it, after which the data is unusable.
struct CaptureBuffer {
    std::mutex mutex;
    std::vector<double> values;
    bool poisoned = false;
};

// How many times, in this process, an input callback found its capture buffer full and had to grow it (under
// the buffer's lock). Play-and-record reserves enough room that a normal recording never does.
std::uint64_t capture_buffer_growths();

// The index of the next frame to play; negative values play silence first.
using PlaybackCursor = std::atomic<std::int64_t>;

// Input conversion to counts.
inline double input_count(std::int16_t v) {
    return static_cast<double>(v);
}
inline double input_count(std::int32_t v) {
    return static_cast<double>(v);
}
inline double input_count(std::uint16_t v) {
    return static_cast<double>(v) - 32768.0;
}
inline double input_count(float v, double full_scale) {
    return static_cast<double>(v) * full_scale;
}

// Output conversion of a value (clamped to -1 ... 1; NaN plays as silence).
float output_sample_f32(double v);
std::int16_t output_sample_i16(double v);
std::uint16_t output_sample_u16(double v);
std::int32_t output_sample_i32(double v);

// The data callbacks of the two stream kinds, usable on their own.
InputCallback input_data_callback(AudioSampleFormat format, std::shared_ptr<CaptureBuffer> buffer,
                                  std::size_t stream_channels, std::size_t wanted_channels,
                                  double full_scale);
OutputCallback output_data_callback(AudioSampleFormat format,
                                    std::shared_ptr<const std::vector<double>> samples,
                                    std::shared_ptr<PlaybackCursor> cursor, std::size_t stream_channels);

Result<StreamHandle> build_input_stream(const DeviceHandle& device, const StreamConfigChoice& config,
                                        AudioSampleFormat format, std::size_t wanted_channels,
                                        double full_scale, std::shared_ptr<CaptureBuffer> buffer);
Result<StreamHandle> build_output_stream(const DeviceHandle& device, const StreamConfigChoice& config,
                                         AudioSampleFormat format, std::vector<double> samples,
                                         std::shared_ptr<PlaybackCursor> cursor);

// ---------------------------------------------------------------------------------------------------------
// Play and record

// Values reserved in the capture buffer before recording: room for everything the input stream delivers
// during the recording wait (capture + pre-roll + 0.25 s) plus 4096 frames of period slack.
std::size_t capture_reserve_values(std::uint64_t capture_frames, std::uint64_t preroll_frames,
                                   std::uint32_t fs, std::size_t channels);

Result<AudioCapture> play_and_record_with_configs(const DeviceHandle& input, const DeviceHandle& output,
                                                  const StreamConfigChoice& input_config,
                                                  const StreamConfigChoice& output_config,
                                                  const MeasurementProfile& profile,
                                                  const std::vector<double>& stimulus, double capture_s,
                                                  double preroll_s);
Result<AudioCapture> play_and_record_with_backend(const PreparedAudioBackend& backend,
                                                  const MeasurementProfile& profile,
                                                  const std::vector<double>& stimulus, double capture_s,
                                                  double preroll_s);
Result<AudioCapture> play_and_record(const DeviceHandle& input, const DeviceHandle& output,
                                     const MeasurementProfile& profile, const std::vector<double>& stimulus,
                                     double capture_s, double preroll_s);
std::vector<double> resample_linear(const std::vector<double>& input, double source_rate_hz,
                                    double target_rate_hz);

// ---------------------------------------------------------------------------------------------------------
// Speaker and microphone tests

struct SampleStats {
    double mean = 0.0;
    double rms = 0.0;
    double peak = 0.0;
    double p99 = 0.0;
    bool operator==(const SampleStats&) const = default;
};

SampleStats sample_stats(std::span<const double> values);
std::vector<double> channel_signal(const AudioCapture& capture, std::size_t channel);

// The 880 Hz test tone at a rate: 0.55 s, amplitude 0.32, 0.025 s linear fades.
std::vector<double> speaker_test_tone(std::uint32_t rate);

Result<std::vector<std::string>> test_profile_speaker(const MeasurementProfile& profile,
                                                      const std::optional<std::string>& output_name);
Result<std::vector<std::string>> test_profile_microphones(const MeasurementProfile& profile,
                                                          const std::optional<std::string>& output_name);
Result<std::vector<std::string>> capture_profile_audio_stats(const MeasurementProfile& profile,
                                                             const std::optional<std::string>& output_name,
                                                             double duration_s,
                                                             std::string_view stimulus_kind, double fmin_hz,
                                                             double fmax_hz, std::uint32_t frame_len);

// ---------------------------------------------------------------------------------------------------------
// Diagnostics

Result<std::vector<std::string>> check_profile_audio_support(const MeasurementProfile& profile,
                                                             const std::optional<std::string>& output_name);
Result<std::vector<std::string>> probe_input_stream_configs(std::string_view pattern);
// The devices PortAudio lists under its kernel-streaming host API (windows/portaudio_wdmks.hpp).
Result<std::vector<std::string>> list_wdmks_audio_devices();

}  // namespace kelmo::hw
