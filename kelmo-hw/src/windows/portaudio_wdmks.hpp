#pragma once
// The kernel-streaming device lister: loads the PortAudio library at run time (it is never linked for this),
// lists the devices of its WDM-KS host API and unloads it again, all under one process-wide lock.
//
// The library is sought only where the user cannot plant code unnoticed: the path in KELMO_PORTAUDIO_DLL,
// then the running executable's own folder and its "resources" folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"

namespace kelmo::hw {

// The library file the lister looks for.
#if defined(_WIN32)
inline constexpr const char* kPortAudioLibraryName = "libportaudio64bit.dll";
#else
inline constexpr const char* kPortAudioLibraryName = "libportaudio.so.2";
#endif

struct PaDeviceSummary {
    std::int32_t index = 0;
    std::string name;
    std::string host_api_name;
    std::int32_t max_input_channels = 0;
    std::int32_t max_output_channels = 0;
    double default_sample_rate = 0.0;
};

// One line per WDM-KS device: "{index}: {name} ({inputs} in, {outputs} out, default {rate} Hz)".
Result<std::vector<std::string>> list_wdmks_devices();

// The places tried, in order and without repeats.
std::vector<std::filesystem::path> portaudio_library_candidates();

// True when the host API name contains "wdm-ks" or "wdm ks" (ASCII case folded).
bool is_wdmks(std::string_view host_api_name);
bool contains_ascii(std::string_view text, std::string_view pattern);
// A C string as text (invalid UTF-8 replaced by U+FFFD), "<unknown>" for null.
std::string c_string(const char* text);
// A summary's line.
std::string wdmks_device_line(const PaDeviceSummary& device);

}  // namespace kelmo::hw
