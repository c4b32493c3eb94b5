// The audio support check, the input configuration probe and the kernel-streaming device list.
#include "audio/audio_diagnostics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "audio/audio_helpers.hpp"
#include "audio/device_route.hpp"
#include "audio/sample_streams.hpp"
#include "audio/stream_configs.hpp"
#include "dropout.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/core/numeric.hpp"
#include "kelmo/core/stimulus.hpp"
#include "windows/portaudio_wdmks.hpp"

namespace kelmo::hw {

using detail::name_or;
using detail::profile_channels;
using detail::wait_on;
using detail::with_direction;

Result<std::vector<std::string>> check_profile_audio_support(const MeasurementProfile& profile,
                                                             const std::optional<std::string>& output_name) {
    auto chosen = [&]() -> Result<std::pair<ResolvedAudioDevices, AudioStreamConfigs>> {
        auto devices = TRY(resolve_audio_devices(profile, output_name));
        auto configs = TRY(choose_audio_stream_configs(devices.input_device, devices.output_device,
                                                       profile.sample_rate_hz, profile_channels(profile)));
        return std::pair{std::move(devices), configs};
    }();
    if (!chosen) return fail(wasapi_unavailable_message(std::move(chosen).error()));
    const auto& [devices, configs] = *chosen;
    auto line = [](const char* direction, const std::string& name, const StreamConfigChoice& c) {
        return fmt::format("{} {}: {} ch @ {} Hz, {}", direction, name, c.channels, c.sample_rate_hz,
                           format_text(c.sample_format));
    };
    return std::vector<std::string>{"backend " + default_audio_host()->backend_name(),
                                    line("input", devices.input_name, configs.input_config),
                                    line("output", devices.output_name, configs.output_config)};
}

Result<std::vector<std::string>> probe_input_stream_configs(std::string_view pattern) {
    auto host = default_audio_host();
    auto devices = TRY(host->devices());
    auto device = TRY(find_device(with_direction(devices, true), {std::string(pattern)}));
    std::vector<std::string> lines{"probing input device: " + name_or(device, kUnknownInputName)};
    if (auto ranges = device->supported_input_configs()) {
        lines.push_back("supported_input_configs:");
        for (const auto& r : *ranges)
            lines.push_back(fmt::format("  {} ch, {}-{} Hz, {}", r.channels, r.min_sample_rate,
                                        r.max_sample_rate, format_text(r.format)));
    } else {
        lines.push_back("supported_input_configs failed: " + ranges.error().message());
    }
    constexpr std::uint16_t kChannels[] = {1, 2, 4, 8, 10, 16, 18};
    constexpr std::uint32_t kRates[] = {16000, 24000, 32000, 44100, 48000};
    constexpr AudioSampleFormat kFormats[] = {AudioSampleFormat::F32, AudioSampleFormat::I32,
                                              AudioSampleFormat::I16, AudioSampleFormat::U16};
    const BufferSize kSizes[] = {BufferSize::fixed(1024), BufferSize::default_size()};
    std::vector<std::string> opened;
    std::size_t trials = 0;
    for (auto channels : kChannels)
        for (auto rate : kRates)
            for (auto format : kFormats)
                for (const auto& size : kSizes) {
                    ++trials;
                    const StreamConfigChoice config{channels, rate, size, format};
                    auto stream = build_input_stream(device, config, format, channels, 1.0,
                                                     std::make_shared<CaptureBuffer>());
                    if (!stream) continue;
                    if (!(*stream)->play()) continue;
                    (void)wait_on(device->clock(), 0.020);
                    stream->reset();
                    opened.push_back(fmt::format("OK {} ch @ {} Hz {} {}", channels, rate,
                                                 format_text(format), buffer_size_text(size)));
                }
    lines.push_back(fmt::format("opened {}/{} probed configs", opened.size(), trials));
    lines.insert(lines.end(), opened.begin(), opened.end());
    return lines;
}

Result<std::vector<std::string>> list_wdmks_audio_devices() {
    return list_wdmks_devices();
}

}  // namespace kelmo::hw
