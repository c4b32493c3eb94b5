#pragma once
// The Bluetooth look-up of Windows and the parsers of its two programs' answers.

#include <memory>
#include <string_view>
#include <vector>

#include "kelmo/hw/child_process.hpp"
#include "kelmo/hw/hardware_monitor.hpp"

namespace kelmo::hw {

// The registry first (`reg query ... /f KELMO`, 2 s), PowerShell's Get-PnpDevice second (8 s), both through
// the child-process runner; the programs are found on PATH.
std::unique_ptr<BluetoothLookup> make_registry_bluetooth_lookup(std::shared_ptr<hw::CommandRunner> runner);

std::vector<DeviceStatus> parse_registry_bluetooth_names(std::string_view output);
std::vector<DeviceStatus> parse_powershell_bluetooth_lines(std::string_view output);

}  // namespace kelmo::hw
