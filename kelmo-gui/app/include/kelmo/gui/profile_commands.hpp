#pragma once
// The engine's self-description, the array profiles as display records, the golden-case commands, reading a
// text file, the folder picker and the Bluetooth settings opener.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/hw/child_process.hpp"

namespace kelmo::gui {

struct EngineStatus {
    std::string engine;
    std::string matlab_parity;
    std::string hardware;
    std::string project_root;
};
KELMO_JSON_RECORD(EngineStatus, "EngineStatus", field("engine", &EngineStatus::engine),
                  field("matlabParity", &EngineStatus::matlab_parity),
                  field("hardware", &EngineStatus::hardware),
                  field("projectRoot", &EngineStatus::project_root));

struct ProfileSummary {
    std::string name;
    std::string label;
    double sample_rate_hz = 0.0;
    std::uint32_t bit_depth = 0;
    std::uint64_t ref_channel = 0;
    std::uint64_t num_input_channels = 0;
    std::uint64_t num_array_channels = 0;
    std::vector<std::string> serial_suffixes;
    std::string default_serial_suffix;
    std::string kelmo_device_name;
    std::string preferred_input_name;
    std::vector<std::string> preferred_outputs;
    std::vector<double> measurement_z_mm;
    std::vector<double> command_targets_mm;
    std::string command_rule;
    std::string sensitivity_note;
};
KELMO_JSON_RECORD(ProfileSummary, "ProfileSummary", field("name", &ProfileSummary::name),
                  field("label", &ProfileSummary::label),
                  field("sampleRateHz", &ProfileSummary::sample_rate_hz),
                  field("bitDepth", &ProfileSummary::bit_depth),
                  field("refChannel", &ProfileSummary::ref_channel),
                  field("numInputChannels", &ProfileSummary::num_input_channels),
                  field("numArrayChannels", &ProfileSummary::num_array_channels),
                  field("serialSuffixes", &ProfileSummary::serial_suffixes),
                  field("defaultSerialSuffix", &ProfileSummary::default_serial_suffix),
                  field("kelmoDeviceName", &ProfileSummary::kelmo_device_name),
                  field("preferredInputName", &ProfileSummary::preferred_input_name),
                  field("preferredOutputs", &ProfileSummary::preferred_outputs),
                  field("measurementZMm", &ProfileSummary::measurement_z_mm),
                  field("commandTargetsMm", &ProfileSummary::command_targets_mm),
                  field("commandRule", &ProfileSummary::command_rule),
                  field("sensitivityNote", &ProfileSummary::sensitivity_note));

struct GoldenCaseSummary {
    std::string path;
    std::string case_name;
    std::string profile;
    double sample_rate_hz = 0.0;
    std::vector<double> positions_mm;
    std::uint64_t repeats = 0;
};
KELMO_JSON_RECORD(GoldenCaseSummary, "GoldenCaseSummary", field("path", &GoldenCaseSummary::path),
                  field("caseName", &GoldenCaseSummary::case_name),
                  field("profile", &GoldenCaseSummary::profile),
                  field("sampleRateHz", &GoldenCaseSummary::sample_rate_hz),
                  field("positionsMm", &GoldenCaseSummary::positions_mm),
                  field("repeats", &GoldenCaseSummary::repeats));

struct ValidationReportDto {
    std::string name;
    bool passed = false;
    std::vector<std::string> details;
};
KELMO_JSON_RECORD(ValidationReportDto, "ValidationReportDto", field("name", &ValidationReportDto::name),
                  field("passed", &ValidationReportDto::passed),
                  field("details", &ValidationReportDto::details));

// "Documents/KELMO Measurements" under the user's profile folder, else the relative "KELMO Measurements".
std::filesystem::path project_root();
// A path as text, every part that is no valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

EngineStatus engine_status();
Result<ProfileSummary> profile_summary(std::string_view profile_name);
// "3x3_10mic", then "4x4_18mic".
Result<std::vector<ProfileSummary>> list_profiles();
Result<GoldenCaseSummary> summarize_case(const std::filesystem::path& case_path);
Result<std::vector<GoldenCaseSummary>> list_golden_cases(const std::filesystem::path& project_root);
Result<ValidationReportDto> validate_case_command(const std::filesystem::path& case_path);
Result<std::vector<ValidationReportDto>> validate_all_command(const std::filesystem::path& project_root);
// Writes the case's result payload to `out_path` and answers `out_path` as given.
Result<std::string> export_json_command(const std::string& case_path, const std::string& out_path);

// The whole file as text: "reading {path} failed: " and the cause otherwise (invalid UTF-8 included). Like
// every file these commands read, it must be a regular file of at most `hw::kMaxFileTextBytes`.
Result<std::string> read_text_file(const std::string& path);

// The folder dialog -------------------------------------------------------------------------------------

inline constexpr std::string_view kFolderPickerDescription = "Select or create KELMO archive folder";

// Where the dialog opens: `project_root` for a missing or blank `current_path`, else the path (relative ones
// joined to `project_root`); a start folder that does not exist falls back to its parent, one level only.
std::filesystem::path folder_picker_start(const std::optional<std::string>& current_path,
                                          const std::filesystem::path& project_root);
// Doubles every character PowerShell reads as a single quote inside a single-quoted string.
std::string escape_powershell_single_quotes(std::string_view text);
// The one-line Windows Forms folder dialog script for a start folder.
std::string powershell_folder_picker_script(std::string_view start_folder);
// The desktop's folder chooser: zenity in directory mode, opening in the start folder.
hw::ChildCommand folder_picker_command(const std::filesystem::path& start_folder);
// Runs the chooser and waits for it: the chosen folder, or none when the dialog was cancelled.
Result<std::optional<std::string>> choose_output_folder(const std::optional<std::string>& current_path,
                                                        hw::CommandRunner& runner);

// Bluetooth settings ------------------------------------------------------------------------------------

// The desktop's Bluetooth settings programs, in the order they are tried.
std::vector<hw::ChildCommand> bluetooth_settings_commands();
// Starts the first settings program that can be started, without waiting for it.
Status open_bluetooth_settings();

// Starts a program without waiting for it (it is reaped in the background).
Status spawn_detached(const hw::ChildCommand& command);

}  // namespace kelmo::gui
