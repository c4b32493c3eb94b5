#pragma once
// The application menu (File, Edit, View, Window, Help) and what its own entries do when clicked.

#include <filesystem>
#include <functional>
#include <string_view>

#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

// The menu bar with its exact labels and ids; the About box names the hardware log folder.
MenuBar build_app_menu(const std::filesystem::path& hardware_log_dir);

// One click on an entry of the program's own: the View entries emit "kelmo-view-command" with the id, "Check
// for Updates" emits "kelmo-update-command" with "check", "Open Hardware Logs" calls `open_log_dir` (its
// failure is ignored); any other id does nothing.
void handle_menu_event(App& app, std::string_view item_id, const std::function<Status()>& open_log_dir);

}  // namespace kelmo::gui
