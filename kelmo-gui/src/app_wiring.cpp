#include "kelmo/gui/app_wiring.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "kelmo/gui/assets.hpp"
#include "kelmo/gui/menu.hpp"
#include "kelmo/gui/stand_in_commands.hpp"
#include "kelmo/hw/platform_paths.hpp"

extern char** environ;

namespace kelmo::gui {

std::filesystem::path stand_in_hardware_log_dir() {
    std::filesystem::path base;
    if (auto local = hw::local_data_dir()) {
        base = *local;
    } else if (auto temp = hw::user_temp_dir()) {
        base = *temp;
    }
    return base / "KELMO Dererirazev Ovazova" / "hardware-logs";
}

Status stand_in_open_hardware_log_dir() {
    auto dir = stand_in_hardware_log_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("creating " + dir.string() + ": " + ec.message());
    std::string program = "xdg-open", arg = dir.string();
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); rc != 0)
        return fail("starting xdg-open: " + std::string(std::strerror(rc)));
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return {};
}

SetupHooks application_setup_hooks() {
    SetupHooks hooks;
    hooks.hardware_log_dir = stand_in_hardware_log_dir();
    // Plugged in as each shared-state object lands; an empty hook is skipped:
    //   hooks.start_hardware_monitor, hooks.open_local_store, hooks.create_motion_manager,
    //   hooks.create_run_state.
    hooks.icon_png = embedded_icon_png();
    return hooks;
}

AppDefinition application_definition() {
    AppDefinition definition;
    definition.dispatcher = stand_in_dispatch_command;
    definition.menu_handler = [](App& app, std::string_view id) {
        handle_menu_event(app, id, stand_in_open_hardware_log_dir);
    };
    definition.setup = [](App& app) { return setup_app(app, application_setup_hooks()); };
    return definition;
}

}  // namespace kelmo::gui
