/*
 * Gathers the fixed texts and numbers the GUI shows about the engine, the default output folder
 * and the measurement profiles. A profile summary joins the values looked up in the core profile
 * with labels, device names and notes written here, and the profile list is built from those
 * summaries. Nothing is kept between calls.
 */
#include "kelmo/gui/engine_status.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <system_error>
#include <thread>

#include "commands/command_args.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/synthetic.hpp"
#include "kelmo/core/utf8.hpp"
#include "kelmo/core/validate.hpp"
#include "kelmo/hw/child_process.hpp"
#include "kelmo/hw/child_reaper.hpp"
#include "kelmo/hw/file_text.hpp"
#include "kelmo/hw/platform_paths.hpp"

namespace kelmo::gui {

std::filesystem::path project_root() {
    if (auto home = hw::user_profile_dir()) return *home / "Documents" / "KELMO Measurements";
    // Without a home directory the path is relative, so it depends on the process's working
    // directory.
    return "KELMO Measurements";
}

std::string path_text(const std::filesystem::path& path) {
    return hw::lossy_utf8(path.native());
}

EngineStatus engine_status() {
    return {"kelmo-core synthetic DSP", "golden-case validation available",
            "native Nuvo audio + Bluetooth measurement available", path_text(project_root())};
}

Result<ProfileSummary> profile_summary(std::string_view profile_name) {
    MeasurementProfile profile = TRY(measurement_profile(profile_name));
    // Every choice below treats any other accepted name as the 4x4 array; a third profile needs
    // each of them revisited.
    const bool small = profile.name == "3x3_10mic";
    ProfileSummary s;
    s.name = profile.name;
    s.label = small ? "3x3 - 10 mic - 32 kHz / 24-bit" : "4x4 - 18 mic - 24 kHz / 16-bit";
    s.sample_rate_hz = profile.sample_rate_hz;
    s.bit_depth = small ? 24 : 16;
    s.ref_channel = profile.ref_channel;
    s.num_input_channels = profile.num_input_channels;
    s.num_array_channels = profile.num_array_channels;
    s.serial_suffixes = profile.serial_suffixes;
    // `front()` on an empty list is undefined, hence the empty text.
    s.default_serial_suffix = profile.serial_suffixes.empty() ? "" : profile.serial_suffixes.front();
    s.kelmo_device_name = profile.array_id;
    s.preferred_input_name =
        small ? "Microphone Array (QVR10MIC Audio)" : "Microphone Array (QVR18MIC Audio)";
    s.preferred_outputs = {"Headphones (Realtek(R) Audio)", "Speakers (Realtek(R) Audio)"};
    s.measurement_z_mm = {20.0, 50.0};
    // By the rule worded below, 20 and 50 mm become 15 and 45; the offset here and in that text
    // must change together.
    s.command_targets_mm = command_targets_mm(s.measurement_z_mm, 5.0);
    s.command_rule = "setpos = measurementZ_mm - 5 mm";
    s.sensitivity_note =
        small ? "Use selected 10mic plane-wave back-incident sensitivity cache by serial suffix."
              : "Use selected 18mic plane-wave back-incident sensitivity file by serial suffix.";
    return s;
}

Result<std::vector<ProfileSummary>> list_profiles() {
    std::vector<ProfileSummary> out;
    // The first failing lookup ends the call with its error, never a partial list.
    for (std::string_view name : {"3x3_10mic", "4x4_18mic"}) out.push_back(TRY(profile_summary(name)));
    return out;
}

}  // namespace kelmo::gui
