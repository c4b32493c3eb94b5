#pragma once
// Opening the desktop's Bluetooth settings.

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

// The desktop's Bluetooth settings programs, in the order they are tried.
std::vector<hw::ChildCommand> bluetooth_settings_commands();
// Starts the first settings program that can be started, without waiting for it.
Status open_bluetooth_settings();

// Starts a program without waiting for it (it is reaped in the background).
Status spawn_detached(const hw::ChildCommand& command);

}  // namespace kelmo::gui
