#pragma once
// The folder dialog on Windows: a Windows Forms folder browser that PowerShell shows.

#include <string>
#include <string_view>

namespace kelmo::hw {

// The one-line script of the dialog with its description, opening in the start folder; it prints the chosen
// folder, or nothing when the dialog is cancelled.
std::string powershell_folder_picker_script(std::string_view description, std::string_view start_folder);

}  // namespace kelmo::hw
