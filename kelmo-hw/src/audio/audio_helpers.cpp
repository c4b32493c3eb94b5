#include "audio/audio_helpers.hpp"

#include <chrono>

#include "kelmo/core/numeric.hpp"

namespace kelmo::hw::detail {

std::string name_or(const DeviceHandle& device, const char* fallback) {
    auto name = device->name();
    return name ? *name : std::string(fallback);
}

std::vector<DeviceHandle> with_direction(const std::vector<DeviceHandle>& devices, bool input) {
    std::vector<DeviceHandle> out;
    for (const auto& d : devices)
        if (input ? d->supports_input() : d->supports_output()) out.push_back(d);
    return out;
}

Status wait_on(Clock& clock, double seconds) {
    if (!(seconds > 0.0)) return {};
    clock.sleep_for(std::chrono::nanoseconds(saturating_cast<std::int64_t>(seconds * 1e9)));
    return {};
}

std::uint16_t profile_channels(const MeasurementProfile& profile) {
    return saturating_cast<std::uint16_t>(static_cast<double>(profile.num_input_channels));
}

}  // namespace kelmo::hw::detail
