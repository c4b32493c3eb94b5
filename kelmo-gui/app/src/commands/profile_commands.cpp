#include "kelmo/gui/profile_commands.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <system_error>
#include <thread>

#include "kelmo/core/profiles.hpp"
#include "kelmo/core/synthetic.hpp"
#include "kelmo/core/utf8.hpp"
#include "kelmo/core/validate.hpp"
#include "kelmo/hw/child_reaper.hpp"
#include "kelmo/gui/command_args.hpp"
#include "kelmo/hw/file_text.hpp"
#include "kelmo/hw/platform_paths.hpp"

extern char** environ;

namespace kelmo::gui {

namespace {

ValidationReportDto to_dto(ValidationReport report) {
    return {std::move(report.name), report.passed, std::move(report.details)};
}

// Every file a command reads by the user's word goes through the bounded reader: a regular file of at most
// `hw::kMaxFileTextBytes`, never a FIFO or device that would hang or flood the command.
Result<std::string> read_utf8_text(const std::filesystem::path& path) {
    std::string text = TRY(hw::read_file_text(path));
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

// The analysis's `read_case`, with the same "reading <path>" / "parsing <path>" contexts, on that reader.
Result<SyntheticCase> read_case_file(const std::filesystem::path& case_path) {
    const std::string text = TRY_CONTEXT(read_utf8_text(case_path), "reading " + case_path.string());
    return TRY_CONTEXT(json::read<SyntheticCase>(text), "parsing " + case_path.string());
}

}  // namespace

std::filesystem::path project_root() {
    if (auto home = hw::user_profile_dir()) return *home / "Documents" / "KELMO Measurements";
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
    s.default_serial_suffix = profile.serial_suffixes.empty() ? "" : profile.serial_suffixes.front();
    s.kelmo_device_name = profile.array_id;
    s.preferred_input_name =
        small ? "Microphone Array (QVR10MIC Audio)" : "Microphone Array (QVR18MIC Audio)";
    s.preferred_outputs = {"Headphones (Realtek(R) Audio)", "Speakers (Realtek(R) Audio)"};
    s.measurement_z_mm = {20.0, 50.0};
    s.command_targets_mm = command_targets_mm(s.measurement_z_mm, 5.0);
    s.command_rule = "setpos = measurementZ_mm - 5 mm";
    s.sensitivity_note =
        small ? "Use selected 10mic plane-wave back-incident sensitivity cache by serial suffix."
              : "Use selected 18mic plane-wave back-incident sensitivity file by serial suffix.";
    return s;
}

Result<std::vector<ProfileSummary>> list_profiles() {
    std::vector<ProfileSummary> out;
    for (std::string_view name : {"3x3_10mic", "4x4_18mic"}) out.push_back(TRY(profile_summary(name)));
    return out;
}

Result<GoldenCaseSummary> summarize_case(const std::filesystem::path& case_path) {
    SyntheticCase golden = TRY(read_case_file(case_path));
    return GoldenCaseSummary{path_text(case_path),
                             std::move(golden.case_name),
                             std::move(golden.config.profile),
                             golden.config.fs,
                             std::move(golden.config.measurement_z_mm),
                             golden.config.repeats_per_pos};
}

Result<std::vector<GoldenCaseSummary>> list_golden_cases(const std::filesystem::path& root) {
    std::vector<GoldenCaseSummary> out;
    for (const auto& file : TRY(discover_case_files(root))) out.push_back(TRY(summarize_case(file)));
    return out;
}

Result<ValidationReportDto> validate_case_command(const std::filesystem::path& case_path) {
    return to_dto(TRY(validate_case(TRY(read_case_file(case_path)))));
}

Result<std::vector<ValidationReportDto>> validate_all_command(const std::filesystem::path& root) {
    std::vector<ValidationReportDto> out;
    for (const auto& file : TRY(discover_case_files(root))) out.push_back(TRY(validate_case_command(file)));
    return out;
}

Result<std::string> export_json_command(const std::string& case_path, const std::string& out_path) {
    SyntheticCase golden = TRY(read_case_file(case_path));
    const ExportPayload payload = TRY(run_synthetic_pipeline(golden));
    TRY_CONTEXT(hw::write_regular_file_text(out_path, json::write_pretty(payload)), "writing " + out_path);
    return out_path;
}

Result<std::string> read_text_file(const std::string& path) {
    auto text = read_utf8_text(path);
    if (!text) return fail("reading " + path + " failed: " + text.error().message());
    return std::move(*text);
}

// ---------------------------------------------------------------------------------------------------------
// Folder dialog

std::filesystem::path folder_picker_start(const std::optional<std::string>& current_path,
                                          const std::filesystem::path& root) {
    std::filesystem::path start = root;
    if (!is_blank(current_path)) {
        std::filesystem::path given(*current_path);
        start = given.is_absolute() ? given : root / given;
    }
    std::error_code ec;
    if (start.has_parent_path() && !std::filesystem::exists(std::filesystem::symlink_status(start, ec)))
        start = start.parent_path();
    return start;
}

std::string escape_powershell_single_quotes(std::string_view text) {
    static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool quoted = false;
        for (auto q : kQuotes) {
            if (text.substr(i).starts_with(q)) {
                out.append(q).append(q);
                i += q.size();
                quoted = true;
                break;
            }
        }
        if (!quoted) out += text[i++];
    }
    return out;
}

std::string powershell_folder_picker_script(std::string_view start_folder) {
    return "Add-Type -AssemblyName System.Windows.Forms; "
           "$dialog = New-Object System.Windows.Forms.FolderBrowserDialog; "
           "$dialog.Description = '" +
           std::string(kFolderPickerDescription) +
           "'; "
           "$dialog.ShowNewFolderButton = $true; "
           "$dialog.SelectedPath = '" +
           escape_powershell_single_quotes(start_folder) +
           "'; "
           "if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) { "
           "[Console]::Out.Write($dialog.SelectedPath) }";
}

hw::ChildCommand folder_picker_command(const std::filesystem::path& start_folder) {
    // A trailing "/" makes the chooser open inside the folder instead of selecting it in its parent.
    std::string start = path_text(start_folder);
    if (!start.empty() && !start.ends_with('/')) start += '/';
    return {"zenity",
            {"--file-selection", "--directory", "--title=" + std::string(kFolderPickerDescription),
             "--filename=" + start},
            {}};
}

Result<std::optional<std::string>> choose_output_folder(const std::optional<std::string>& current_path,
                                                        hw::CommandRunner& runner) {
    // The dialog is waited for as long as the user keeps it open.
    constexpr std::chrono::seconds kNoLimit{std::chrono::hours(24 * 365)};
    auto output =
        runner.run(folder_picker_command(folder_picker_start(current_path, project_root())), kNoLimit);
    if (!output) return fail("opening folder picker failed: " + output.error().message);
    // zenity ends with 1, silently, when the dialog is cancelled or closed; it ends with 1 too when it cannot
    // show the dialog at all (no display), and then says why on standard error.
    if (output->exit_code == 1 && output->stderr_bytes.empty()) return std::optional<std::string>();
    if (output->exit_code != 0) return fail("folder picker failed: " + hw::lossy_utf8(output->stderr_bytes));
    std::string chosen(trim_white_space(hw::lossy_utf8(output->stdout_bytes)));
    if (chosen.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(chosen));
}

// ---------------------------------------------------------------------------------------------------------
// Bluetooth settings

std::vector<hw::ChildCommand> bluetooth_settings_commands() {
    return {{"gnome-control-center", {"bluetooth"}, {}}, {"blueman-manager", {}, {}}};
}

Status spawn_detached(const hw::ChildCommand& command) {
    std::vector<std::string> args;
    args.push_back(command.program);
    args.insert(args.end(), command.args.begin(), command.args.end());
    return spawn_unwaited(args);
}

Status open_bluetooth_settings() {
    Error last("no Bluetooth settings program is known");
    for (const auto& command : bluetooth_settings_commands()) {
        auto started = spawn_detached(command);
        if (started) return {};
        last = started.error();
    }
    return fail(std::move(last).context("opening Bluetooth settings failed"));
}

}  // namespace kelmo::gui
