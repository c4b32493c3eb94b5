#include "kelmo/gui/bluetooth_settings.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <system_error>
#include <thread>

#include "commands/command_args.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/synthetic.hpp"
#include "kelmo/core/utf8.hpp"
#include "kelmo/core/validate.hpp"
#include "kelmo/hw/child_reaper.hpp"
#include "kelmo/hw/file_text.hpp"
#include "kelmo/hw/platform_paths.hpp"

extern char** environ;

namespace kelmo::gui {

std::vector<hw::ChildCommand> bluetooth_settings_commands() {
    return {{"gnome-control-center", {"bluetooth"}, {}}, {"blueman-manager", {}, {}}};
}

Status spawn_detached(const hw::ChildCommand& command) {
    std::vector<std::string> args;
    args.push_back(command.program);
    args.insert(args.end(), command.args.begin(), command.args.end());
    return hw::spawn_unwaited(args);
}

Status open_bluetooth_settings() {
    Error last("no Bluetooth settings program is known");
    for (const auto& command : bluetooth_settings_commands()) {
        auto started = spawn_detached(command);
        if (started) return {};
        last = started.error();
    }
    return fail(std::move(last).context("opening Bluetooth settings failed"));
}

}  // namespace kelmo::gui
