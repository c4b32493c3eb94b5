#pragma once
// The one-time setup that the shell runs on the main thread once its window exists: the menu, the four
// shared-state objects that live for the whole run, and the window icon.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

// How each shared-state object is made. Each hook creates its object completely, registers it with
// `App::manage` and may fail; an empty hook is skipped.
struct SetupHooks {
    std::filesystem::path hardware_log_dir;              // named in the About box
    std::function<Status(App&)> start_hardware_monitor;  // HardwareMonitor: created, started, registered
    std::function<Status(App&)> open_local_store;        // LocalStore: opened in the app-data folder
    std::function<Status(App&)> create_motion_manager;   // MotionControllerManager
    std::function<Status(App&)> create_run_state;        // MeasurementRunState, empty
    std::span<const std::uint8_t> icon_png;              // decoded and set on window "main"
};

// In this order: menu built and installed, hardware monitor, local store, motion manager, run state, icon
// decoded and set on window "main" (skipped without that window). The first failing step ends setup.
Status setup_app(App& app, const SetupHooks& hooks);

// Decodes a PNG into 8-bit RGBA pixels.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

}  // namespace kelmo::gui
