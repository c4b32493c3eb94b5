#pragma once
// Small helpers the audio files share: device names, direction filtering, waiting on the device clock and a
// profile's input channel count.

#include <cstdint>
#include <string>
#include <vector>

#include "kelmo/hw/audio.hpp"

namespace kelmo::hw::detail {

std::string name_or(const DeviceHandle& device, const char* fallback);
std::vector<DeviceHandle> with_direction(const std::vector<DeviceHandle>& devices, bool input);
Status wait_on(Clock& clock, double seconds);
std::uint16_t profile_channels(const MeasurementProfile& profile);

}  // namespace kelmo::hw::detail
