#pragma once
// Judging a scanned inventory for the selected profile.

#include <string_view>

#include "monitor/inventory_scan.hpp"

namespace kelmo::hw {

// False exactly when the text, ASCII-lower-cased, begins with "no active".
bool is_ready_value(std::string_view text);

// Judges an inventory for the context's profile. Pure apart from the calibration look-up.
HardwareSnapshot build_snapshot(const HardwareInventory& inventory, const HardwareContextRequest& context,
                                const CalibrationStatusFn& calibration_status);

}  // namespace kelmo::hw
