// Listing devices and resolving a profile's input and output by name.
#include "audio/device_route.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "audio/audio_helpers.hpp"
#include "audio/stream_configs.hpp"
#include "dropout.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/numeric.hpp"
#include "kelmo/core/stimulus.hpp"

namespace kelmo::hw {

using detail::name_or;
using detail::with_direction;

namespace {

constexpr std::string_view kStopMessagePrefix =
    "This computer's WASAPI cannot be used for KELMO measurement. Measurement was stopped. Details: ";

std::optional<std::string> readable_name(const DeviceHandle& device) {
    auto name = device->name();
    if (!name) return std::nullopt;
    return *name;
}

}  // namespace

std::string AudioBackendPlan::detail() const {
    return backend + " input " + input_name + ", output " + output_name;
}

std::string list_form(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_text(items[i]);
    }
    return out + "]";
}

Result<std::vector<AudioDeviceInfo>> list_audio_devices() {
    auto host = default_audio_host();
    std::vector<AudioDeviceInfo> entries;
    auto inputs = TRY_CONTEXT(host->devices(), "listing input devices");
    for (const auto& d : inputs)
        if (d->supports_input()) entries.push_back({name_or(d, kUnknownInputName), true, false});
    auto outputs = TRY_CONTEXT(host->devices(), "listing output devices");
    for (const auto& d : outputs)
        if (d->supports_output()) entries.push_back({name_or(d, kUnknownOutputName), false, true});
    return entries;
}

std::vector<std::string> input_name_patterns(const MeasurementProfile& profile) {
    if (profile.name == "3x3_10mic") return {"QVR10MIC", "10MIC"};
    return {"QVR18MIC", "18MIC"};
}

std::vector<std::string> default_output_names() {
    return {"Headphones", "Speakers"};
}

Result<ResolvedAudioDevices> resolve_audio_devices(const MeasurementProfile& profile,
                                                   const std::optional<std::string>& requested_output) {
    auto host = default_audio_host();
    const auto patterns = input_name_patterns(profile);
    auto first = TRY(host->devices());
    auto input = TRY(find_device(with_direction(first, true), patterns));
    auto second = TRY(host->devices());
    auto output =
        TRY(find_output_device(with_direction(second, false), requested_output, default_output_names()));
    return ResolvedAudioDevices{name_or(input, kUnknownInputName), input, output,
                                name_or(output, kUnknownOutputName)};
}

Result<DeviceHandle> find_device(const std::vector<DeviceHandle>& input_devices,
                                 const std::vector<std::string>& patterns) {
    std::vector<std::string> seen;
    for (const auto& device : input_devices) {
        const std::string name = readable_name(device).value_or("");
        seen.push_back(name);
        const std::string lower = ascii_lower(name);
        for (const auto& pattern : patterns) {
            // An unreadable (empty) name matches nothing, not even an empty pattern.
            if (!name.empty() && lower.find(ascii_lower(pattern)) != std::string::npos) return device;
        }
    }
    return fail("no input device matched " + list_form(patterns) + "; saw " + list_form(seen));
}

Result<DeviceHandle> find_output_device(const std::vector<DeviceHandle>& output_devices,
                                        const std::optional<std::string>& requested_output,
                                        const std::vector<std::string>& default_names) {
    std::vector<std::optional<std::string>> names;
    std::vector<std::string> shown;
    for (const auto& device : output_devices) {
        names.push_back(readable_name(device));
        shown.push_back(names.back().value_or(""));
    }
    const std::string_view request =
        requested_output ? trim_ascii_space(*requested_output) : std::string_view{};
    if (!request.empty()) {
        const std::string wanted = ascii_lower(request);
        for (std::size_t i = 0; i < output_devices.size(); ++i) {
            if (!names[i]) continue;
            if (ascii_iequals(*names[i], request) || ascii_lower(*names[i]).find(wanted) != std::string::npos)
                return output_devices[i];
        }
        return fail("selected output device " + debug_text(request) + " was not found; saw " +
                    list_form(shown));
    }
    for (const auto& default_name : default_names) {
        const std::string wanted = ascii_lower(default_name);
        for (std::size_t i = 0; i < output_devices.size(); ++i)
            if (names[i] && ascii_lower(*names[i]).find(wanted) != std::string::npos)
                return output_devices[i];
    }
    if (!output_devices.empty()) return output_devices.front();
    return fail("no output device found; saw " + list_form(shown));
}

Result<PreparedAudioBackend> prepare_profile_audio_backend(
    const MeasurementProfile& profile, const std::optional<std::string>& requested_output) {
    auto resolved = resolve_audio_devices(profile, requested_output);
    if (!resolved) return fail(wasapi_unavailable_message(std::move(resolved).error()));
    auto configs = choose_audio_stream_configs(
        resolved->input_device, resolved->output_device, profile.sample_rate_hz,
        saturating_cast<std::uint16_t>(static_cast<double>(profile.num_input_channels)));
    if (!configs) return fail(wasapi_unavailable_message(std::move(configs).error()));
    return PreparedAudioBackend{
        {resolved->input_name, resolved->output_name, default_audio_host()->backend_name()},
        resolved->input_device,
        resolved->output_device,
        configs->input_config,
        configs->output_config};
}

std::string wasapi_unavailable_message(Error error) {
    return std::string(kStopMessagePrefix) + error.message();
}

}  // namespace kelmo::hw
