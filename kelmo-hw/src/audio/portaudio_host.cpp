// The real endpoint backend: PortAudio on its default host API (ALSA on Linux, WASAPI on Windows).
//
// Supported configuration ranges are found by asking Pa_IsFormatSupported, in this fixed order:
//   channel counts: the device's maximum for the direction, then 2, then 1 (each once, none above the
//   maximum); formats:        F32, I32, I16; sample rates:   8000, 11025, 16000, 22050, 24000, 32000, 44100,
//   48000, 88200, 96000, 176400, 192000 Hz.
// Every supported combination becomes one range fixed at that rate, so a range never claims a rate in between
// that was not tried.
//
// PortAudio takes its device list at initialisation. A new enumeration re-initialises the library to see
// devices that came or went, but never while a stream is open; then the current list is reused.

#include <portaudio.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "audio/backends.hpp"

namespace kelmo::hw {
namespace {

// Chooses the text pa_error gives for one and the same PortAudio code. paInvalidSampleRate, for
// example, becomes the unsupported-configuration text under Build, the invalid-argument text under
// Query, and the backend-specific text under Default and StartStop.
enum class Step { Query, Default, Build, StartStop };

// The host's own message is added for paUnanticipatedHostError alone, because PortAudio's
// last-host-error record only means something after that code; with another code it could describe
// an older failure.
std::string pa_text(PaError code) {
    std::string text = Pa_GetErrorText(code);
    if (code == paUnanticipatedHostError) {
        if (const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
            info != nullptr && info->errorText != nullptr)
            text += fmt::format(" ({})", info->errorText);
    }
    return text;
}

// Maps a PortAudio error to the endpoint layer's texts.
Error pa_error(PaError code, Step step) {
    using namespace audio_errors;
    switch (code) {
        case paInvalidDevice:
        case paDeviceUnavailable:
            return Error(
                std::string(step == Step::StartStop ? kStreamDeviceNotAvailable : kDeviceNotAvailable));
        case paInvalidChannelCount:
        case paInvalidSampleRate:
        case paSampleFormatNotSupported:
        case paBadIODeviceCombination:
            if (step == Step::Build) return Error(std::string(kStreamConfigNotSupported));
            if (step == Step::Query) return Error(std::string(kInvalidArgumentConfigs));
            break;
        case paInvalidFlag:
        case paIncompatibleHostApiSpecificStreamInfo:
        case paNullCallback:
        case paBadStreamPtr:
            if (step == Step::Build) return Error(std::string(kInvalidArgumentBuild));
            break;
        default:
            break;
    }
    // Reached by the default case and by the breaks above, where a code has no fixed text for this
    // step; PortAudio's own wording then follows the prefix.
    return Error(std::string(kBackendSpecificPrefix) + pa_text(code));
}

// Zero means that PortAudio has no matching format, and open() refuses it before calling the
// library. U16 ends there, so a U16 stream cannot be opened through this backend even though
// sample_streams.cpp can convert it.
PaSampleFormat pa_format(AudioSampleFormat format) {
    switch (format) {
        case AudioSampleFormat::F32:
            return paFloat32;
        case AudioSampleFormat::I32:
            return paInt32;
        case AudioSampleFormat::I24:
            return paInt24;
        case AudioSampleFormat::I16:
            return paInt16;
        case AudioSampleFormat::I8:
            return paInt8;
        case AudioSampleFormat::U8:
            return paUInt8;
        default:
            return 0;
    }
}

constexpr AudioSampleFormat kProbeFormats[] = {AudioSampleFormat::F32, AudioSampleFormat::I32,
                                               AudioSampleFormat::I16};
constexpr std::uint32_t kProbeRates[] = {8000,  11025, 16000, 22050, 24000,  32000,
                                         44100, 48000, 88200, 96000, 176400, 192000};

class PortAudioHost;

// What a device is recognised by once its index has gone stale: index_locked compares name and
// host_api. The channel maxima are a snapshot from enumeration and answer supports_input and
// supports_output without touching the library.
struct DeviceIdentity {
    std::string name;
    std::string host_api;
    int max_input = 0;
    int max_output = 0;
    double default_rate = 0.0;
};

// The library's state: initialised or not, which generation of the device list is current, open streams.
class PortAudioLibrary {
  public:
    // Guards the fields below and serialises the PortAudio control calls. Methods ending in
    // _locked, and PortAudioStream::open, expect the caller to hold it; it is not recursive, so
    // they must not take it again.
    std::mutex mutex;
    bool initialised = false;
    // Goes up with each successful Pa_Initialize. A device index only means something together
    // with the generation it was read in.
    std::uint64_t generation = 0;
    // Raised by PortAudioStream::open and lowered by the stream's destructor. A paused stream
    // still counts, since it is still open.
    int open_streams = 0;

    ~PortAudioLibrary() {
        if (initialised) Pa_Terminate();
    }

    // Makes the library ready for a fresh look at the devices.
    Status refresh_locked() {
        // Pa_Terminate closes every open stream, which would leave the PortAudioStream objects
        // with dangling pointers. Success is returned with the old list and the old generation, so
        // indices already handed out stay valid.
        if (initialised && open_streams > 0) return {};
        if (initialised) {
            Pa_Terminate();
            // Cleared before the new attempt: if Pa_Initialize fails, lookups report the device as
            // unavailable, and the next refresh starts again without an unmatched Pa_Terminate.
            initialised = false;
        }
        if (const PaError code = Pa_Initialize(); code != paNoError) return fail(pa_error(code, Step::Query));
        initialised = true;
        ++generation;
        return {};
    }

    // Unlike refresh_locked, leaves an existing device list alone, so callers that only need a
    // working library do not make the indices held by devices stale.
    Status ready_locked() {
        if (initialised) return {};
        return refresh_locked();
    }

    // The current index of a device, looked up again by identity when the list was re-read since.
    Result<PaDeviceIndex> index_locked(const DeviceIdentity& id, std::uint64_t gen, PaDeviceIndex index,
                                       Step step) {
        if (!initialised) return fail(pa_error(paDeviceUnavailable, step));
        if (gen == generation) return index;
        // A negative count is an error code; the loop then does not run and the device is reported
        // as unavailable.
        const PaDeviceIndex count = Pa_GetDeviceCount();
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
            // Both names must match, because the same hardware can appear under several host APIs.
            // The first match wins.
            if (info && api && info->name && id.name == info->name && api->name && id.host_api == api->name)
                return i;
        }
        return fail(pa_error(paDeviceUnavailable, step));
    }
};

// One instance per process, built on first use; C++ makes that initialisation thread-safe.
PortAudioLibrary& library() {
    static PortAudioLibrary lib;
    return lib;
}

// One stream in one direction. PortAudio keeps the object's address as user data from open() until
// the stream is closed, so the object must stay in place; build() therefore creates it on the heap
// before opening it.
class PortAudioStream final : public AudioStream {
  public:
    PortAudioStream(bool input, std::size_t channels, InputCallback in, OutputCallback out,
                    StreamErrorCallback error)
        : input_(input),
          channels_(channels),
          in_(std::move(in)),
          out_(std::move(out)),
          error_(std::move(error)) {}

    ~PortAudioStream() override {
        if (stream_ == nullptr) return;  // never opened (and the builder may hold the library lock)
        auto& lib = library();
        std::lock_guard lock(lib.mutex);
        // Set before aborting, so that finished() does not take this shutdown for a lost device.
        stopping_ = true;
        if (Pa_IsStreamActive(stream_) == 1) Pa_AbortStream(stream_);
        // After closing, PortAudio makes no more callbacks, so the members they use can be
        // destroyed.
        Pa_CloseStream(stream_);
        --lib.open_streams;
    }

    // The caller holds the library mutex, and `device` must be an index of the current generation.
    Status open(PaDeviceIndex device, const StreamParams& params) {
        PaStreamParameters p{};
        p.device = device;
        p.channelCount = params.channels;
        p.sampleFormat = pa_format(params.format);
        // Asks for the device's high default latency, which favours steady playback and recording
        // over a quick response; 0.1 seconds is used when the device cannot be described.
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        p.suggestedLatency =
            info ? (input_ ? info->defaultHighInputLatency : info->defaultHighOutputLatency) : 0.1;
        p.hostApiSpecificStreamInfo = nullptr;
        if (p.sampleFormat == 0) return fail(std::string(audio_errors::kStreamConfigNotSupported));
        // Without a fixed size PortAudio picks the period length, which may then differ from one
        // callback to the next.
        const unsigned long frames =
            params.buffer_size.fixed_frames ? *params.buffer_size.fixed_frames : paFramesPerBufferUnspecified;
        // Only one direction gets parameters, which makes the stream input-only or output-only.
        // paClipOff turns off PortAudio's own clipping; the output_sample functions of
        // sample_streams.cpp already clamp their values.
        const PaError code =
            Pa_OpenStream(&stream_, input_ ? &p : nullptr, input_ ? nullptr : &p, params.sample_rate, frames,
                          paClipOff, &PortAudioStream::callback, this);
        if (code != paNoError) {
            // A null pointer makes the destructor return early. That matters because build() still
            // holds the mutex when it drops a stream that failed to open, and locking again would
            // deadlock.
            stream_ = nullptr;
            return fail(pa_error(code, Step::Build));
        }
        // PortAudio accepts this callback only while the stream is stopped, so it is set here,
        // before play() can run.
        Pa_SetStreamFinishedCallback(stream_, &PortAudioStream::finished);
        ++library().open_streams;
        return {};
    }

    Status play() override {
        std::lock_guard lock(library().mutex);
        if (Pa_IsStreamActive(stream_) == 1) return {};
        // Reset before the start, because finished() may run on another thread as soon as the
        // stream is going.
        stopping_ = false;
        if (const PaError code = Pa_StartStream(stream_); code != paNoError)
            return fail(pa_error(code, Step::StartStop));
        return {};
    }

    Status pause() override {
        std::lock_guard lock(library().mutex);
        stopping_ = true;
        // Asks for "stopped" and not for "inactive": a stream that ended by itself is inactive but
        // still needs Pa_StopStream before it can be started again.
        if (Pa_IsStreamStopped(stream_) == 1) return {};
        // Waits for the audio thread while the library mutex is held, so data and error callbacks
        // must not call anything that takes this mutex, such as pause() on their own stream.
        if (const PaError code = Pa_StopStream(stream_); code != paNoError)
            return fail(pa_error(code, Step::StartStop));
        return {};
    }

  private:
    bool input_;
    std::size_t channels_;
    InputCallback in_;
    OutputCallback out_;
    StreamErrorCallback error_;
    PaStream* stream_ = nullptr;
    // Atomic because the controlling thread writes it while finished() may read it on a PortAudio
    // thread.
    std::atomic<bool> stopping_{false};

    // Swallows whatever the error callback throws: the callers are noexcept, so an escaping
    // exception would end the process.
    void report(std::string_view text) noexcept {
        try {
            if (error_) error_(Error(std::string(text)));
        } catch (...) {
        }
    }

    static int callback(const void* input, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) noexcept {
        auto* self = static_cast<PortAudioStream*>(user);
        // Periods are measured in single interleaved samples, not frames: 256 frames of 2 channels
        // give 512.
        const std::size_t samples = static_cast<std::size_t>(frames) * self->channels_;
        try {
            if (self->input_) {
                if (input != nullptr && self->in_) self->in_(InputPeriod{input, samples});
            } else if (output != nullptr && self->out_) {
                self->out_(OutputPeriod{output, samples});
            }
        } catch (...) {
            self->report("stream callback failed");
        }
        // Returned after a failure too, so the stream keeps running and a callback that keeps
        // throwing is reported once per period.
        return paContinue;
    }

    // The stream stopped; when nobody asked it to, the device went away.
    static void finished(void* user) noexcept {
        auto* self = static_cast<PortAudioStream*>(user);
        if (!self->stopping_) self->report(audio_errors::kDeviceNotAvailable);
    }
};

// A handle that outlives re-enumeration: each operation that needs PortAudio takes the library
// mutex and resolves the index through index_locked, so an old handle works as long as a device
// with the same names is still listed.
class PortAudioDevice final : public AudioDevice {
  public:
    PortAudioDevice(DeviceIdentity id, std::uint64_t generation, PaDeviceIndex index)
        : id_(std::move(id)), generation_(generation), index_(index) {}

    bool supports_input() const override { return id_.max_input > 0; }
    bool supports_output() const override { return id_.max_output > 0; }
    Result<std::string> name() const override { return id_.name; }

    Result<std::vector<SupportedConfigRange>> supported_input_configs() const override { return probe(true); }
    Result<std::vector<SupportedConfigRange>> supported_output_configs() const override {
        return probe(false);
    }

    Result<DefaultConfig> default_input_config() const override { return default_config(true); }
    Result<DefaultConfig> default_output_config() const override { return default_config(false); }

    Result<StreamHandle> build_input_stream(const StreamParams& params, InputCallback data,
                                            StreamErrorCallback error) override {
        return build(true, params, std::move(data), {}, std::move(error));
    }
    Result<StreamHandle> build_output_stream(const StreamParams& params, OutputCallback data,
                                             StreamErrorCallback error) override {
        return build(false, params, {}, std::move(data), std::move(error));
    }

    Clock& clock() const override { return real_clock(); }

  private:
    DeviceIdentity id_;
    std::uint64_t generation_;
    PaDeviceIndex index_;

    // Holds the mutex for the whole search, at most 3 channel counts x 3 formats x 12 rates = 108
    // queries. Finding no supported combination gives an empty list, not an error.
    Result<std::vector<SupportedConfigRange>> probe(bool input) const {
        auto& lib = library();
        std::lock_guard lock(lib.mutex);
        const PaDeviceIndex index = TRY(lib.index_locked(id_, generation_, index_, Step::Query));
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (info == nullptr) return fail(std::string(audio_errors::kDeviceNotAvailable));
        const int max = input ? info->maxInputChannels : info->maxOutputChannels;
        if (max <= 0) return fail(std::string(audio_errors::kInvalidArgumentConfigs));
        // A maximum of 8 gives 8, 2, 1; a maximum of 2 gives 2, 1; a maximum of 1 gives just 1.
        std::vector<int> counts{max};
        for (int c : {2, 1})
            if (c < max) counts.push_back(c);
        std::vector<SupportedConfigRange> ranges;
        for (int channels : counts) {
            for (auto format : kProbeFormats) {
                PaStreamParameters p{};
                p.device = index;
                p.channelCount = channels;
                p.sampleFormat = pa_format(format);
                p.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
                for (auto rate : kProbeRates) {
                    // Only asks, without opening a stream. The channel count is capped at 65535
                    // because the cast to 16 bits would turn 65536 into 0.
                    if (Pa_IsFormatSupported(input ? &p : nullptr, input ? nullptr : &p, rate) ==
                        paFormatIsSupported)
                        ranges.push_back(
                            {static_cast<std::uint16_t>(std::min(channels, 65535)), rate, rate, format});
                }
            }
        }
        return ranges;
    }

    Result<DefaultConfig> default_config(bool input) const {
        auto& lib = library();
        std::lock_guard lock(lib.mutex);
        const PaDeviceIndex index = TRY(lib.index_locked(id_, generation_, index_, Step::Default));
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (info == nullptr) return fail(std::string(audio_errors::kDeviceNotAvailable));
        const int max = input ? info->maxInputChannels : info->maxOutputChannels;
        if (max <= 0) return fail(std::string(audio_errors::kStreamTypeNotSupported));
        // Input takes every channel the device has, output at most two: an 8-channel output
        // defaults to 2.
        const int channels = input ? max : std::min(max, 2);
        // Rounded because the cast below truncates: 44099.99 would otherwise become 44099. Zero,
        // negative, NaN or too large rates fail the range test and give 48000, which also keeps
        // the cast defined.
        const double rate = std::round(info->defaultSampleRate);
        return DefaultConfig{static_cast<std::uint16_t>(std::min(channels, 65535)),
                             rate > 0.0 && rate < 4294967295.0 ? static_cast<std::uint32_t>(rate) : 48000,
                             AudioSampleFormat::F32};
    }

    Result<StreamHandle> build(bool input, const StreamParams& params, InputCallback in, OutputCallback out,
                               StreamErrorCallback error) {
        auto& lib = library();
        // Held from the lookup through the opening, so that no enumeration can renumber the
        // devices in between.
        std::unique_lock lock(lib.mutex);
        const PaDeviceIndex index = TRY(lib.index_locked(id_, generation_, index_, Step::Build));
        auto stream = std::make_unique<PortAudioStream>(input, params.channels, std::move(in), std::move(out),
                                                        std::move(error));
        TRY(stream->open(index, params));
        // Released before the handle is made, because destroying an opened stream takes this
        // mutex.
        lock.unlock();
        return StreamHandle(std::move(stream));
    }
};

class PortAudioHost final : public AudioHost {
  public:
    Result<std::vector<DeviceHandle>> devices() override {
        auto& lib = library();
        std::lock_guard lock(lib.mutex);
        TRY(lib.refresh_locked());
        const PaHostApiIndex api_index = Pa_GetDefaultHostApi();
        // A negative index is itself a PaError code, so it can be translated directly.
        if (api_index < 0) return fail(pa_error(api_index, Step::Query));
        const PaHostApiInfo* api = Pa_GetHostApiInfo(api_index);
        if (api == nullptr) return fail(pa_error(paInternalError, Step::Query));
        std::vector<DeviceHandle> list;
        // Lists the default host API's devices only. Their position within that API is turned into
        // the library-wide index the other calls expect; entries that cannot be resolved are
        // skipped.
        for (int i = 0; i < api->deviceCount; ++i) {
            const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(api_index, i);
            const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
            if (info == nullptr) continue;
            DeviceIdentity id{info->name ? info->name : "", api->name ? api->name : "",
                              info->maxInputChannels, info->maxOutputChannels, info->defaultSampleRate};
            // Index and generation are stored as a pair under one lock, which lets index_locked
            // trust the index while the generation is unchanged.
            list.push_back(std::make_shared<PortAudioDevice>(std::move(id), lib.generation, index));
        }
        return list;
    }

    // Never fails: when the library or its default host API is unavailable, the plain name is
    // returned.
    std::string backend_name() const override {
        auto& lib = library();
        std::lock_guard lock(lib.mutex);
        if (!lib.ready_locked()) return "PortAudio";
        const PaHostApiIndex api_index = Pa_GetDefaultHostApi();
        const PaHostApiInfo* api = api_index >= 0 ? Pa_GetHostApiInfo(api_index) : nullptr;
        if (api == nullptr || api->name == nullptr) return "PortAudio";
        return fmt::format("PortAudio ({})", api->name);
    }
};

}  // namespace

// The host has no state of its own; everything shared lives in library().
std::shared_ptr<AudioHost> process_portaudio_host() {
    static const std::shared_ptr<AudioHost> host = std::make_shared<PortAudioHost>();
    return host;
}

}  // namespace kelmo::hw
