#pragma once
// The local store's commands. Each runs off the event loop, one at a time in the order they were called, on
// the command runtime's blocking pool: a command may wait for the state file's lock, which another process
// of the program can hold for as long as it likes, and meanwhile the event loop goes on with every other
// command. The store is handed over as shared state to the argument `store`, the argument record read from
// "request", the store's change events sent through the shell's event emitter after the store has released
// its lock. The command table names each by the store operation it runs: `pool_command<&LocalStore::...>`
// for one that changes the pool and announces it, `quiet_command<&LocalStore::...>` for one that reads (or,
// for the project list, merges silently) without an event.

#include <functional>

#include "commands/command_answer.hpp"
#include "commands/command_args.hpp"
#include "kelmo/gui/local_store.hpp"

namespace kelmo::gui {

namespace store_command_detail {

// The store's events, out through the shell.
EventSink shell_events(App& app);

// Answers exactly once, also when the command unwinds (memory running out, say): the interface gets a text
// and the program goes on, with the store's lock poisoned if the command held it.
void reply_once(const CommandCall& call, CommandReply& reply, const std::function<CommandOutcome()>& run);

// Runs the call's work after the store commands called before it, off the calling thread, and answers with
// what it gives (through `reply_once`).
void in_store_order(const CommandCall& call, CommandReply& reply,
                    std::function<CommandOutcome(const CommandCall&)> work);

template <class Request, class Run>
void with_store_request(App& app, const CommandCall& call, CommandReply& reply, Run run) {
    in_store_order(call, reply, [&app, run = std::move(run)](const CommandCall& call) -> CommandOutcome {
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
    with_store_request<Request>(app, call, reply, [&app, change](LocalStore& store, const Request& request) {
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

// None of these waits for the store's lock, so they answer on the calling thread: the status is built from
// the process clock and the notices file.
void desktop_sync_status_cmd(App& app, const CommandCall& call, CommandReply& reply);
void request_desktop_sync_cmd(App& app, const CommandCall& call, CommandReply& reply);
void dismiss_local_store_notices_cmd(App& app, const CommandCall& call, CommandReply& reply);

}  // namespace kelmo::gui
