#pragma once
// The Bluetooth look-ups of Linux and of the simulated rig (the Windows one:
// windows/registry_bluetooth_lookup.hpp).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/hw/child_process.hpp"
#include "kelmo/hw/hardware_monitor.hpp"

namespace kelmo::hw {

// The word every name of the array maker's devices holds.
inline constexpr std::string_view kMakerWord = "KELMO";

// What a program that lists devices printed (8 s at most), or nothing after a log line that says why:
// "{name} query failed error=..." when it could not run, "{name} query status failed stderr=..." when it
// failed.
std::string device_listing(hw::CommandRunner& runner, const hw::ChildCommand& command, std::string_view name,
                           const LineSink& log);

// `bluetoothctl devices` (8 s): devices whose name holds the maker word, status "OK".
std::unique_ptr<BluetoothLookup> make_bluetoothctl_lookup(std::shared_ptr<hw::CommandRunner> runner);
std::vector<DeviceStatus> parse_bluetoothctl_devices(std::string_view output);

// The simulated rig's stages: both arrays' motion stages, status "OK".
std::unique_ptr<BluetoothLookup> make_simulated_bluetooth_lookup();

}  // namespace kelmo::hw
