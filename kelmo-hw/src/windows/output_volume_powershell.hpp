#pragma once
// The Windows backend of the output level (output_volume.hpp): a PowerShell script that sets the level of the
// render endpoint whose name matches the device pattern.

#include <string>
#include <string_view>

#include "kelmo/hw/child_process.hpp"

namespace kelmo::hw {

// The whole PowerShell script for a level and a device pattern.
std::string volume_script(double percent, std::string_view device_pattern);

// The command line that runs the script.
ChildCommand volume_command(double percent, std::string_view device_pattern);

}  // namespace kelmo::hw
