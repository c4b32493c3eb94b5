#include "shell_permissions.hpp"

#include <algorithm>
#include <array>

#include "kelmo/core/debug_text.hpp"

namespace kelmo::gui {

namespace {

constexpr ShellPermission local_main(std::string_view command) {
    return ShellPermission{command, CallContext::Local, "main"};
}

// What the shell core's default sets grant the window "main" (the application, event, image, menu, path,
// resources, tray, web-view and window modules), with the updater's check, download and install. Nothing is
// denied.
constexpr std::array kGrant = {
    local_main("plugin:app|bundle_type"),
    local_main("plugin:app|identifier"),
    local_main("plugin:app|name"),
    local_main("plugin:app|register_listener"),
    local_main("plugin:app|remove_listener"),
    local_main("plugin:app|version"),
    local_main("plugin:app|shell_version"),
    local_main("plugin:event|emit"),
    local_main("plugin:event|emit_to"),
    local_main("plugin:event|listen"),
    local_main("plugin:event|unlisten"),
    local_main("plugin:image|from_bytes"),
    local_main("plugin:image|from_path"),
    local_main("plugin:image|new"),
    local_main("plugin:image|rgba"),
    local_main("plugin:image|size"),
    local_main("plugin:menu|append"),
    local_main("plugin:menu|create_default"),
    local_main("plugin:menu|get"),
    local_main("plugin:menu|insert"),
    local_main("plugin:menu|is_checked"),
    local_main("plugin:menu|is_enabled"),
    local_main("plugin:menu|items"),
    local_main("plugin:menu|new"),
    local_main("plugin:menu|popup"),
    local_main("plugin:menu|prepend"),
    local_main("plugin:menu|remove"),
    local_main("plugin:menu|remove_at"),
    local_main("plugin:menu|set_accelerator"),
    local_main("plugin:menu|set_as_app_menu"),
    local_main("plugin:menu|set_as_help_menu_for_nsapp"),
    local_main("plugin:menu|set_as_window_menu"),
    local_main("plugin:menu|set_as_windows_menu_for_nsapp"),
    local_main("plugin:menu|set_checked"),
    local_main("plugin:menu|set_enabled"),
    local_main("plugin:menu|set_icon"),
    local_main("plugin:menu|set_text"),
    local_main("plugin:menu|text"),
    local_main("plugin:path|basename"),
    local_main("plugin:path|dirname"),
    local_main("plugin:path|extname"),
    local_main("plugin:path|is_absolute"),
    local_main("plugin:path|join"),
    local_main("plugin:path|normalize"),
    local_main("plugin:path|resolve"),
    local_main("plugin:path|resolve_directory"),
    local_main("plugin:resources|close"),
    local_main("plugin:tray|get_by_id"),
    local_main("plugin:tray|new"),
    local_main("plugin:tray|remove_by_id"),
    local_main("plugin:tray|set_icon"),
    local_main("plugin:tray|set_icon_as_template"),
    local_main("plugin:tray|set_menu"),
    local_main("plugin:tray|set_show_menu_on_left_click"),
    local_main("plugin:tray|set_temp_dir_path"),
    local_main("plugin:tray|set_title"),
    local_main("plugin:tray|set_tooltip"),
    local_main("plugin:tray|set_visible"),
    local_main("plugin:updater|check"),
    local_main("plugin:updater|download"),
    local_main("plugin:updater|download_and_install"),
    local_main("plugin:updater|install"),
    local_main("plugin:webview|get_all_webviews"),
    local_main("plugin:webview|internal_toggle_devtools"),
    local_main("plugin:webview|webview_position"),
    local_main("plugin:webview|webview_size"),
    local_main("plugin:window|available_monitors"),
    local_main("plugin:window|current_monitor"),
    local_main("plugin:window|cursor_position"),
    local_main("plugin:window|get_all_windows"),
    local_main("plugin:window|inner_position"),
    local_main("plugin:window|inner_size"),
    local_main("plugin:window|internal_toggle_maximize"),
    local_main("plugin:window|is_always_on_top"),
    local_main("plugin:window|is_closable"),
    local_main("plugin:window|is_decorated"),
    local_main("plugin:window|is_enabled"),
    local_main("plugin:window|is_focused"),
    local_main("plugin:window|is_fullscreen"),
    local_main("plugin:window|is_maximizable"),
    local_main("plugin:window|is_maximized"),
    local_main("plugin:window|is_minimizable"),
    local_main("plugin:window|is_minimized"),
    local_main("plugin:window|is_resizable"),
    local_main("plugin:window|is_visible"),
    local_main("plugin:window|monitor_from_point"),
    local_main("plugin:window|outer_position"),
    local_main("plugin:window|outer_size"),
    local_main("plugin:window|primary_monitor"),
    local_main("plugin:window|scale_factor"),
    local_main("plugin:window|theme"),
    local_main("plugin:window|title"),
};
static_assert(kGrant.size() == 92);

constexpr std::array<std::string_view, 4> kOffered = {
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:updater|check",
    "plugin:updater|download_and_install",
};

}  // namespace

std::span<const ShellPermission> shell_permissions() {
    return kGrant;
}

std::span<const std::string_view> offered_shell_commands() {
    return kOffered;
}

std::optional<std::string> shell_command_refusal(const CommandCall& call) {
    const auto row = std::ranges::find(kGrant, std::string_view(call.name), &ShellPermission::command);
    if (row == kGrant.end()) return line_text(call.name) + " not allowed";
    // Every row is local: a page of another address, even inside the app's window, is never granted.
    if (row->context == CallContext::Local && !call.origin.app_page)
        return call.name + " not allowed outside the app's own pages";
    if (call.origin.window != row->window)
        return call.name + " not allowed in window '" + call.origin.window + "'";
    if (std::ranges::find(kOffered, std::string_view(call.name)) == kOffered.end())
        return call.name + " is not offered by this shell";
    return std::nullopt;
}

}  // namespace kelmo::gui
