#include "kelmo/gui/folder_picker.hpp"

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
#include "kelmo/hw/child_reaper.hpp"
#include "kelmo/hw/file_text.hpp"
#include "kelmo/hw/platform_paths.hpp"

#include "kelmo/gui/engine_status.hpp"

namespace kelmo::gui {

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

}  // namespace kelmo::gui
