#pragma once
// One hardware scan: the audio endpoints, and for a full scan the array maker's Bluetooth devices.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kelmo/hw/hardware_monitor.hpp"

namespace kelmo::hw {

struct HardwareInventory {
    std::optional<std::uint64_t> audio_scanned_at_ms;
    std::optional<std::uint64_t> bluetooth_scanned_at_ms;
    std::vector<hw::AudioDeviceInfo> audio_devices;
    std::vector<DeviceStatus> bluetooth_devices;
};

// Never fails: every problem becomes an empty list and a line in the hardware log.
HardwareInventory scan_inventory(ScanKind kind, const ScanServices& services);

// "Audio"/"Full" and "Manual"/"DeviceEvent"/"Startup"/"Fallback": the forms the hardware log prints.
std::string_view log_form(ScanKind kind);
std::string_view log_form(ScanReason reason);

}  // namespace kelmo::hw
