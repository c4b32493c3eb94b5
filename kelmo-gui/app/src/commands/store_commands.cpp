#include "commands/store_commands.hpp"

#include <fmt/format.h>
#include <exception>
#include <functional>
#include <string>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/time.hpp"
#include "kelmo/gui/async_runtime.hpp"

namespace kelmo::gui {

namespace {

Instant now() {
    return from_system_time(process_clock().system_now());
}

// The store commands' queue; like the runtime it serves, never freed.
OrderedTasks& store_tasks() {
    static OrderedTasks* tasks = new OrderedTasks(command_runtime());
    return *tasks;
}

}  // namespace

namespace store_command_detail {

EventSink shell_events(App& app) {
    return [&app](std::string_view event, std::string_view payload_json) {
        app.emit(std::string(event), std::string(payload_json));
    };
}

void reply_once(const CommandCall& call, CommandReply& reply, const std::function<CommandOutcome()>& run) {
    CommandOutcome outcome;
    try {
        outcome = run();
    } catch (const std::exception& error) {
        outcome = std::unexpected(fmt::format("{} failed: {}", call.name, error.what()));
    } catch (...) {
        outcome = std::unexpected(fmt::format("{} failed: unknown error", call.name));
    }
    reply(std::move(outcome));
}

void in_store_order(const CommandCall& call, CommandReply& reply,
                    std::function<CommandOutcome(const CommandCall&)> work) {
    store_tasks().spawn(call.name, [call, reply = std::move(reply), work = std::move(work)]() mutable {
        reply_once(call, reply, [&] { return work(call); });
    });
}

}  // namespace store_command_detail

using store_command_detail::reply_once;
using store_command_detail::shell_events;

// Without a store (an application that opened none) there is nothing to tell about the pool.
void desktop_sync_status_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    reply_once(call, reply, [&] {
        const auto* store = app.try_state<LocalStore>();
        return answer(store ? store->desktop_sync_status() : local_ready_sync_status(now()));
    });
}

void dismiss_local_store_notices_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    reply_once(call, reply, [&] {
        const auto* store = app.try_state<LocalStore>();
        return answer(store ? store->dismiss_local_store_notices() : local_ready_sync_status(now()));
    });
}

void request_desktop_sync_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    reply_once(call, reply, [&] { return answer(request_desktop_sync(shell_events(app), now())); });
}

}  // namespace kelmo::gui
