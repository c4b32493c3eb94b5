#include "kelmo/hw/audio_host.hpp"

#include <fmt/format.h>

#include <mutex>

#include "audio/backends.hpp"

namespace kelmo::hw {

std::string_view format_text(AudioSampleFormat format) {
    switch (format) {
        case AudioSampleFormat::I8:
            return "I8";
        case AudioSampleFormat::I16:
            return "I16";
        case AudioSampleFormat::I24:
            return "I24";
        case AudioSampleFormat::I32:
            return "I32";
        case AudioSampleFormat::I64:
            return "I64";
        case AudioSampleFormat::U8:
            return "U8";
        case AudioSampleFormat::U16:
            return "U16";
        case AudioSampleFormat::U32:
            return "U32";
        case AudioSampleFormat::U64:
            return "U64";
        case AudioSampleFormat::F32:
            return "F32";
        case AudioSampleFormat::F64:
            return "F64";
    }
    return "?";
}

std::size_t sample_bytes(AudioSampleFormat format) {
    switch (format) {
        case AudioSampleFormat::I8:
        case AudioSampleFormat::U8:
            return 1;
        case AudioSampleFormat::I16:
        case AudioSampleFormat::U16:
            return 2;
        case AudioSampleFormat::I24:
            return 3;
        case AudioSampleFormat::I32:
        case AudioSampleFormat::U32:
        case AudioSampleFormat::F32:
            return 4;
        case AudioSampleFormat::I64:
        case AudioSampleFormat::U64:
        case AudioSampleFormat::F64:
            return 8;
    }
    return 4;
}

std::string buffer_size_text(const BufferSize& size) {
    if (!size.fixed_frames) return "Default";
    return fmt::format("Fixed({})", *size.fixed_frames);
}

namespace {

std::mutex& host_mutex() {
    static std::mutex mutex;
    return mutex;
}

AudioHostSource& installed_host() {
    static AudioHostSource source;
    return source;
}

}  // namespace

std::shared_ptr<AudioHost> default_audio_host() {
    AudioHostSource source;
    {
        std::lock_guard lock(host_mutex());
        source = installed_host();
    }
    // Asked outside the lock: a source that makes its host on first use may take a while.
    if (source) return source();
    return process_portaudio_host();
}

ScopedAudioHost::ScopedAudioHost(std::shared_ptr<AudioHost> host)
    : ScopedAudioHost(host ? AudioHostSource([host] { return host; }) : AudioHostSource()) {}

ScopedAudioHost::ScopedAudioHost(AudioHostSource source) {
    std::lock_guard lock(host_mutex());
    previous_ = std::exchange(installed_host(), std::move(source));
}

ScopedAudioHost::~ScopedAudioHost() {
    std::lock_guard lock(host_mutex());
    installed_host() = std::move(previous_);
}

}  // namespace kelmo::hw
