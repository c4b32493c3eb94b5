#pragma once
// Where the application's pieces are plugged into the shell: the dispatcher, the menu handler and the
// shared-state objects of setup. Every mode of the executable (window, loopback server, one command) starts
// from this one definition.

#include <filesystem>

#include "kelmo/gui/setup.hpp"
#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

// The hooks that create the shared state, in setup's order.
SetupHooks application_setup_hooks();

// Dispatcher, menu-event handler and setup hook (with `application_setup_hooks`).
AppDefinition application_definition();

// STAND-IN for the hardware log's folder and opener until the hardware log module lands: the folder
// "hardware-logs" in "KELMO Dererirazev Ovazova" under the local data folder (else the per-user temporary
// folder); opening creates it and starts `xdg-open` on it without waiting.
std::filesystem::path stand_in_hardware_log_dir();
Status stand_in_open_hardware_log_dir();

}  // namespace kelmo::gui
