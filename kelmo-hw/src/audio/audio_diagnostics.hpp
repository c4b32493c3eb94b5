#pragma once
// The audio diagnostics: what a profile's devices support, the input configurations a device offers, and the
// kernel-streaming device list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/profiles.hpp"

namespace kelmo::hw {

Result<std::vector<std::string>> check_profile_audio_support(const MeasurementProfile& profile,
                                                             const std::optional<std::string>& output_name);
Result<std::vector<std::string>> probe_input_stream_configs(std::string_view pattern);
// The devices PortAudio lists under its kernel-streaming host API (windows/portaudio_wdmks.hpp).
Result<std::vector<std::string>> list_wdmks_audio_devices();

}  // namespace kelmo::hw
