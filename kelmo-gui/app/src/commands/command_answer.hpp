#pragma once
// What every command handler shares: its shape, the answer it gives for a result, the macro that ends it
// with an argument's failure text, and the guard that turns an exception escaping a command into its answer.

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/gui/async_runtime.hpp"
#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

// Reads its arguments from the call and answers on `reply` exactly once, at once or later.
using CommandHandler = void (*)(App&, const CommandCall&, CommandReply&);

// A value as compact JSON.
template <class T>
CommandOutcome answer(const T& value) {
    return json::write_compact(value);
}

// A result as compact JSON ("null" for a result without content), or its error text with every cause.
template <class T>
CommandOutcome answer(Result<T> result) {
    if (!result) return std::unexpected(result.error().message());
    if constexpr (std::is_void_v<T>) {
        return std::string("null");
    } else {
        return json::write_compact(*result);
    }
}

// A reply that passes on the first answer given to it or to any of its copies and drops the later ones, so
// that a command that fails after it answered still answers exactly once.
CommandReply first_answer_only(CommandReply reply);

// The answer of a command whose body ended by an exception: a broken invariant of this program, never a fault
// of the caller's input. "command {name} failed unexpectedly: {what}".
std::string unexpected_failure_text(std::string_view command, std::exception_ptr error);

// Runs a command's body with `reply`; an exception escaping the body answers its failure text instead
// (dropped when `reply` is a `first_answer_only` reply that has answered already).
template <class Body>
void answer_failures(std::string_view command, CommandReply& reply, Body&& body) {
    CommandReply keep = reply;  // the body may have moved `reply` into a task before it failed
    try {
        body(reply);
    } catch (...) {
        keep(std::unexpected(unexpected_failure_text(command, std::current_exception())));
    }
}

// Runs a command's body as a task of the async runtime, guarded as a synchronous body is.
template <class Body>
void spawn_command(std::string_view command, CommandReply& reply, Body body) {
    command_runtime().spawn([command = std::string(command), reply = std::move(reply),
                             body = std::move(body)]() mutable { answer_failures(command, reply, body); });
}

}  // namespace kelmo::gui

// Inside a handler: ends it with the argument's failure text on `reply`, else yields the argument's value.
#define KELMO_ARG(expr)                                            \
    ({                                                             \
        auto kelmo_arg_ = (expr);                                  \
        if (!kelmo_arg_) {                                         \
            reply(std::unexpected(std::move(kelmo_arg_).error())); \
            return;                                                \
        }                                                          \
        std::move(*kelmo_arg_);                                    \
    })
