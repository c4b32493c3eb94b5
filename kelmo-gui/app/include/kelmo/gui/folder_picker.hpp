#pragma once
// The folder dialog.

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

inline constexpr std::string_view kFolderPickerDescription = "Select or create KELMO archive folder";

// Where the dialog opens: `project_root` for a missing or blank `current_path`, else the path (relative ones
// joined to `project_root`); a start folder that does not exist falls back to its parent, one level only.
std::filesystem::path folder_picker_start(const std::optional<std::string>& current_path,
                                          const std::filesystem::path& project_root);
// The desktop's folder chooser: zenity in directory mode, opening in the start folder.
hw::ChildCommand folder_picker_command(const std::filesystem::path& start_folder);
// Runs the chooser and waits for it: the chosen folder, or none when the dialog was cancelled.
Result<std::optional<std::string>> choose_output_folder(const std::optional<std::string>& current_path,
                                                        hw::CommandRunner& runner);

}  // namespace kelmo::gui
