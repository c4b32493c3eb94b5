#pragma once
// The endpoint list and the measurement route: a profile's array and output found among the host's devices.

#include <optional>
#include <string>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/hw/audio.hpp"
#include "kelmo/hw/types.hpp"

namespace kelmo::hw {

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
// "This computer's WASAPI cannot be used for KELMO measurement. Measurement was stopped. Details: " + chain.
std::string wasapi_unavailable_message(Error error);

// A list of device names, each as kelmo::debug_text shows it: ["a", "b"].
std::string list_form(const std::vector<std::string>& items);

}  // namespace kelmo::hw
