#include "kelmo/gui/shell.hpp"

#include <memory>

#include "kelmo/core/debug_text.hpp"
#include "shell_permissions.hpp"

namespace kelmo::gui {

CallOrigin main_window_origin() {
    return CallOrigin{"main", true};
}

std::string command_not_found_text(std::string_view name) {
    return "Command " + line_text(name) + " not found";
}

void route_invoke(App& app, const CommandCall& call, CommandReply reply) {
    constexpr std::string_view kPlugin = "plugin:";
    if (call.name.starts_with(kPlugin)) {
        if (auto refusal = shell_command_refusal(call)) {
            reply(std::unexpected(std::move(*refusal)));
            return;
        }
        if (call.name == "plugin:event|listen" || call.name == "plugin:event|unlisten") {
            // Listeners live in the page's bridge; every event is pushed and the page fans it out.
            reply(CommandOutcome("null"));
            return;
        }
        for (std::string_view action : {"check", "download_and_install"}) {
            if (call.name == "plugin:updater|" + std::string(action)) {
                if (const auto& updater = app.definition().updater) {
                    updater(app, action, call, std::move(reply));
                } else {
                    reply(std::unexpected(std::string("updater not available")));
                }
                return;
            }
        }
        // The guard lets through only the offered commands, all answered above.
        reply(std::unexpected(call.name + " is not offered by this shell"));
        return;
    }
    const auto& dispatcher = app.definition().dispatcher;
    // The reply is shared so that a dispatcher that declines the call leaves it to us.
    auto shared = std::make_shared<CommandReply>(std::move(reply));
    bool taken = dispatcher &&
                 dispatcher(app, call, [shared](CommandOutcome outcome) { (*shared)(std::move(outcome)); });
    if (!taken) (*shared)(std::unexpected(command_not_found_text(call.name)));
}

}  // namespace kelmo::gui
