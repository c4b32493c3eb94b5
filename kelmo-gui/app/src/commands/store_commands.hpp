#pragma once
// The local store's commands. Each runs to completion on the calling (main) thread: the store handed over as
// shared state to the argument `store`, its argument record read from "request", the store's change events
// sent through the shell's event emitter after the store has released its lock. The command table names
// each by the store operation it runs: `pool_command<&LocalStore::...>` for one that changes the pool and
// announces it, `quiet_command<&LocalStore::...>` for one that reads (or, for the project list, merges
// silently) without an event.

#include <functional>

#include "commands/command_answer.hpp"
#include "kelmo/gui/command_args.hpp"
#include "kelmo/gui/local_store.hpp"

namespace kelmo::gui {

namespace store_command_detail {

// The store's events, out through the shell.
EventSink shell_events(App& app);

// Answers exactly once, also when the command unwinds (memory running out, say): the interface gets a text
// and the program goes on, with the store's lock poisoned if the command held it.
void reply_once(const CommandCall& call, CommandReply& reply, const std::function<CommandOutcome()>& run);

template <class Request, class Run>
void with_store_request(App& app, const CommandCall& call, CommandReply& reply, Run run) {
    reply_once(call, reply, [&]() -> CommandOutcome {
        auto store = state_argument<LocalStore>(app, call, "store");
        if (!store) return std::unexpected(std::move(store).error());
        auto request = json_argument<Request>(call, "request");
        if (!request) return std::unexpected(std::move(request).error());
        return answer(run(**store, *request));
    });
}

template <class Request, class Answer>
void change_pool(App& app, const CommandCall& call, CommandReply& reply,
                 Result<Answer> (LocalStore::*change)(const EventSink&, const Request&)) {
    with_store_request<Request>(app, call, reply, [&](LocalStore& store, const Request& request) {
        return (store.*change)(shell_events(app), request);
    });
}

// The argument record of a store operation that reads (const or not) without events.
template <class Read>
struct ReadRequest;
template <class Answer, class Request>
struct ReadRequest<Result<Answer> (LocalStore::*)(const Request&) const> {
    using type = Request;
};
template <class Answer, class Request>
struct ReadRequest<Result<Answer> (LocalStore::*)(const Request&)> {
    using type = Request;
};

}  // namespace store_command_detail

template <auto Change>
void pool_command(App& app, const CommandCall& call, CommandReply& reply) {
    store_command_detail::change_pool(app, call, reply, Change);
}

template <auto Read>
void quiet_command(App& app, const CommandCall& call, CommandReply& reply) {
    using Request = typename store_command_detail::ReadRequest<decltype(Read)>::type;
    store_command_detail::with_store_request<Request>(
        app, call, reply, [](LocalStore& store, const Request& request) { return (store.*Read)(request); });
}

// Neither needs the store: the status is built from the process clock.
void desktop_sync_status_cmd(App& app, const CommandCall& call, CommandReply& reply);
void request_desktop_sync_cmd(App& app, const CommandCall& call, CommandReply& reply);
void dismiss_local_store_notices_cmd(App& app, const CommandCall& call, CommandReply& reply);

}  // namespace kelmo::gui
