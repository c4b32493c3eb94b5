#pragma once
// The audio endpoint seam: what the audio layer needs of an endpoint library. A host enumerates devices; a
// device tells its direction, its name, the configurations it supports and builds streams; a stream is
// started with play, stopped with pause and closed by destroying it.
//
// Two backends sit behind it: PortAudio for real hardware and the simulated measurement rig. Code above the
// seam never includes a platform header.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/error.hpp"

namespace kelmo::hw {

enum class AudioSampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ... "F64".
std::string_view format_text(AudioSampleFormat format);
// Bytes per sample of the format.
std::size_t sample_bytes(AudioSampleFormat format);

// The stream's buffer size: the endpoint layer's default, or a fixed number of frames per period.
struct BufferSize {
    std::optional<std::uint32_t> fixed_frames;

    static BufferSize default_size() { return {}; }
    static BufferSize fixed(std::uint32_t frames) { return {frames}; }
    bool operator==(const BufferSize&) const = default;
};

// "Default" or "Fixed(1024)".
std::string buffer_size_text(const BufferSize& size);

// One supported configuration range: a channel count and a format over a closed range of sample rates.
struct SupportedConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_sample_rate = 0;
    std::uint32_t max_sample_rate = 0;
    AudioSampleFormat format = AudioSampleFormat::F32;
    bool operator==(const SupportedConfigRange&) const = default;
};

// A device's default configuration for one direction.
struct DefaultConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    AudioSampleFormat format = AudioSampleFormat::F32;
    bool operator==(const DefaultConfig&) const = default;
};

struct StreamParams {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    BufferSize buffer_size;
    AudioSampleFormat format = AudioSampleFormat::F32;
};

// One period of interleaved samples in the stream's format. `samples` counts values, not frames; a period may
// end in the middle of a frame.
struct InputPeriod {
    const void* data = nullptr;
    std::size_t samples = 0;
};
struct OutputPeriod {
    void* data = nullptr;
    std::size_t samples = 0;
};

// Callbacks run on the stream's own thread. They must not throw; a backend catches anything that escapes and
// reports it through the error callback.
using InputCallback = std::function<void(const InputPeriod&)>;
using OutputCallback = std::function<void(const OutputPeriod&)>;
using StreamErrorCallback = std::function<void(const Error&)>;

class AudioStream {
  public:
    virtual ~AudioStream() = default;  // releasing a stream stops its thread and frees its callbacks
    virtual Status play() = 0;
    virtual Status pause() = 0;
};

using StreamHandle = std::unique_ptr<AudioStream>;

class AudioDevice {
  public:
    virtual ~AudioDevice() = default;
    virtual bool supports_input() const = 0;
    virtual bool supports_output() const = 0;
    virtual Result<std::string> name() const = 0;
    virtual Result<std::vector<SupportedConfigRange>> supported_input_configs() const = 0;
    virtual Result<std::vector<SupportedConfigRange>> supported_output_configs() const = 0;
    virtual Result<DefaultConfig> default_input_config() const = 0;
    virtual Result<DefaultConfig> default_output_config() const = 0;
    virtual Result<StreamHandle> build_input_stream(const StreamParams& params, InputCallback data,
                                                    StreamErrorCallback error) = 0;
    virtual Result<StreamHandle> build_output_stream(const StreamParams& params, OutputCallback data,
                                                     StreamErrorCallback error) = 0;
    // The clock that paces this device's streams; whoever waits for a recording waits on it.
    virtual Clock& clock() const = 0;
};

// A cheap, cloneable reference to one endpoint that may be moved to another thread.
using DeviceHandle = std::shared_ptr<AudioDevice>;

class AudioHost {
  public:
    virtual ~AudioHost() = default;
    // All devices of the host in host order (each device lists its own directions).
    virtual Result<std::vector<DeviceHandle>> devices() = 0;
    // What the audio logs call this backend: "PortAudio (ALSA)", "simulated rig".
    virtual std::string backend_name() const = 0;
};

// Gives a host, made on its first call where the backend is costly to start.
using AudioHostSource = std::function<std::shared_ptr<AudioHost>()>;

// The host the audio layer uses: the one installed last (the rig's, by `main`; a test's own), else PortAudio.
std::shared_ptr<AudioHost> default_audio_host();

// Installs the default host while alive; the previous choice returns when it ends.
class ScopedAudioHost {
  public:
    explicit ScopedAudioHost(std::shared_ptr<AudioHost> host);
    // The source is asked at every use of the default host, so a host it makes on first use is made then.
    explicit ScopedAudioHost(AudioHostSource source);
    ~ScopedAudioHost();
    ScopedAudioHost(const ScopedAudioHost&) = delete;
    ScopedAudioHost& operator=(const ScopedAudioHost&) = delete;

  private:
    AudioHostSource previous_;
};

// The endpoint layer's error texts that reach the operator.
namespace audio_errors {
inline constexpr std::string_view kBackendSpecificPrefix = "A backend-specific error has occurred: ";
inline constexpr std::string_view kDeviceNotAvailable =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr std::string_view kStreamDeviceNotAvailable =
    "the device associated with the stream is no longer available";
inline constexpr std::string_view kInvalidArgumentConfigs =
    "Invalid argument passed to the backend. For example, this happens when trying to read capture "
    "capabilities "
    "when the device does not support it.";
inline constexpr std::string_view kStreamTypeNotSupported =
    "The requested stream type is not supported by the device.";
inline constexpr std::string_view kStreamConfigNotSupported =
    "The requested stream configuration is not supported by the device.";
inline constexpr std::string_view kInvalidArgumentBuild =
    "The requested device does not support this capability (invalid argument)";
inline constexpr std::string_view kStreamIdOverflow = "Adding a new stream ID would cause an overflow";
}  // namespace audio_errors

}  // namespace kelmo::hw
