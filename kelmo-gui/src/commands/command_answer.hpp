#pragma once
// What every command handler shares: its shape, the answer it gives for a result, and the macro that ends it
// with an argument's failure text.

#include <string>
#include <type_traits>
#include <utility>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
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
