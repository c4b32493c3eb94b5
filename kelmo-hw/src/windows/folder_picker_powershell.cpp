/*
 * Builds a one-line PowerShell command that shows the Windows folder dialog, opened at the start
 * folder, and prints the chosen path without a trailing line break; a cancelled dialog prints
 * nothing, so empty output means no choice.
 */
#include "kelmo/hw/windows/folder_picker_powershell.hpp"

#include "kelmo/hw/windows/powershell.hpp"

namespace kelmo::hw {

std::string powershell_folder_picker_script(std::string_view description, std::string_view start_folder) {
    return "Add-Type -AssemblyName System.Windows.Forms; "
           "$dialog = New-Object System.Windows.Forms.FolderBrowserDialog; "
           "$dialog.Description = '" +
           std::string(description) +
           "'; "
           "$dialog.ShowNewFolderButton = $true; "
           "$dialog.SelectedPath = '" +
           powershell_single_quoted(start_folder) +
           "'; "
           "if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) { "
           "[Console]::Out.Write($dialog.SelectedPath) }";
}

}  // namespace kelmo::hw
