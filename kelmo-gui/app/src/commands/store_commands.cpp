#include "commands/store_commands.hpp"

#include <fmt/format.h>
#include <exception>
#include <functional>
#include <string>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/time.hpp"
#include "kelmo/gui/command_args.hpp"
#include "kelmo/gui/local_store.hpp"

namespace kelmo::gui {

namespace {

// The store's events, out through the shell.
EventSink shell_events(App& app) {
    return [&app](std::string_view event, std::string_view payload_json) {
        app.emit(std::string(event), std::string(payload_json));
    };
}

Instant now() {
    return from_system_time(process_clock().system_now());
}

// The store handed to the argument `store`, then its record read from the argument "request".
template <class Request, class Run>
CommandOutcome run_store_request(App& app, const CommandCall& call, Run& run) {
    auto store = state_argument<LocalStore>(app, call, "store");
    if (!store) return std::unexpected(std::move(store).error());
    auto request = json_argument<Request>(call, "request");
    if (!request) return std::unexpected(std::move(request).error());
    return answer(run(**store, *request));
}

// Answers exactly once, also when the command unwinds (memory running out, say): the interface gets a text
// and the program goes on, with the store's lock poisoned if the command held it.
template <class Run>
void reply_once(const CommandCall& call, CommandReply& reply, Run run) {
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

template <class Request, class Run>
void with_store_request(App& app, const CommandCall& call, CommandReply& reply, Run run) {
    reply_once(call, reply, [&] { return run_store_request<Request>(app, call, run); });
}

// A command that changes the pool and announces it through the shell.
template <class Request, class Answer>
void pool_command(App& app, const CommandCall& call, CommandReply& reply,
                  Result<Answer> (LocalStore::*change)(const EventSink&, const Request&)) {
    with_store_request<Request>(app, call, reply, [&](LocalStore& store, const Request& request) {
        return (store.*change)(shell_events(app), request);
    });
}

// A command that reads (or, for the project list, merges silently) without an event.
template <class Request, class Run>
void quiet_command(App& app, const CommandCall& call, CommandReply& reply, Run run) {
    with_store_request<Request>(app, call, reply, [&](LocalStore& store, const Request& request) {
        return std::invoke(run, store, request);
    });
}

}  // namespace

void list_local_measurements_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    quiet_command<OwnerScopedRequest>(app, call, reply, &LocalStore::list_local_measurements);
}

void import_local_measurement_path_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    pool_command(app, call, reply, &LocalStore::import_local_measurement_path);
}

void rename_local_measurement_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    pool_command(app, call, reply, &LocalStore::rename_local_measurement);
}

void assign_local_measurements_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    pool_command(app, call, reply, &LocalStore::assign_local_measurements);
}

void delete_local_measurements_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    pool_command(app, call, reply, &LocalStore::delete_local_measurements);
}

void mark_local_measurement_uploading_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    pool_command(app, call, reply, &LocalStore::mark_local_measurement_uploading);
}

void mark_local_measurement_uploaded_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    pool_command(app, call, reply, &LocalStore::mark_local_measurement_uploaded);
}

void mark_local_measurement_upload_failed_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    pool_command(app, call, reply, &LocalStore::mark_local_measurement_upload_failed);
}

void sync_project_snapshots_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    quiet_command<SyncProjectSnapshotsRequest>(app, call, reply, &LocalStore::sync_project_snapshots);
}

void list_project_snapshots_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    quiet_command<OwnerScopedRequest>(app, call, reply, &LocalStore::list_project_snapshots);
}

void desktop_sync_status_cmd(App&, const CommandCall& call, CommandReply& reply) {
    reply_once(call, reply, [] { return answer(local_ready_sync_status(now())); });
}

void request_desktop_sync_cmd(App& app, const CommandCall& call, CommandReply& reply) {
    reply_once(call, reply, [&] { return answer(request_desktop_sync(shell_events(app), now())); });
}

}  // namespace kelmo::gui
