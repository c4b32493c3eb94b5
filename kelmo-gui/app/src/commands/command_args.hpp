#pragma once
// How a command takes its arguments from the call.
//
// A JSON argument is the member of the call's argument object under its key, read into the argument's type
// by the typed JSON reader without positions (argument text that is no JSON at all fails with the reader's
// message and position). Record members are matched by key (unknown keys ignored, a key given twice is
// "duplicate field `k`"), or taken by position from the array form. A failure reads
// "invalid args `{key}` for command `{name}`: " followed by the cause. Shared state is handed over by type.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kelmo/core/json.hpp"
#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

// "invalid args `{key}` for command `{command}`: {cause}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);

// The raw JSON text of the member `key` of the call's argument object (the last one when the key comes
// twice at the top level), or none when the arguments are valid JSON but no object, or lack the key. Text the
// strict reader refuses (invalid UTF-8, nesting too deep, a number out of range, ...) fails with the reader's
// own message and its position.
Result<std::optional<std::string>> argument_member_text(std::string_view args_json, std::string_view key);

namespace detail {
// The cause when the call cannot carry a JSON argument `key` at all (a raw byte payload), else none.
std::optional<std::string> payload_fault(const CommandCall& call, std::string_view key);
std::string missing_key_text(std::string_view command, std::string_view key);
// The path unchanged, or the argument failure for one that holds a NUL.
std::expected<std::optional<std::string>, std::string> checked_path(const CommandCall& call,
                                                                    std::string_view key,
                                                                    std::optional<std::string> path);
}  // namespace detail

// Reads the member's text as T; the error is the reader's message without position.
template <class T>
Result<T> read_argument_value(std::string_view member_json) {
    json::Reader reader(member_json, json::Reader::Mode::Value);
    T out{};
    if (auto s = json::read_into(reader, out); !s) return fail(s.error().message);
    if (auto s = reader.finish(); !s) return fail(s.error().message);
    return out;
}

// A required JSON argument.
template <class T>
std::expected<T, std::string> json_argument(const CommandCall& call, std::string_view key) {
    if (auto fault = detail::payload_fault(call, key))
        return std::unexpected(invalid_args_text(key, call.name, *fault));
    auto member = argument_member_text(call.args_json, key);
    if (!member) return std::unexpected(invalid_args_text(key, call.name, member.error().message()));
    if (!*member)
        return std::unexpected(invalid_args_text(key, call.name, detail::missing_key_text(call.name, key)));
    auto value = read_argument_value<T>(**member);
    if (!value) return std::unexpected(invalid_args_text(key, call.name, value.error().message()));
    return std::move(*value);
}

// An optional JSON argument: none when the key is missing or its value is null.
template <class T>
std::expected<std::optional<T>, std::string> optional_json_argument(const CommandCall& call,
                                                                    std::string_view key) {
    if (auto fault = detail::payload_fault(call, key))
        return std::unexpected(invalid_args_text(key, call.name, *fault));
    auto member = argument_member_text(call.args_json, key);
    if (!member) return std::unexpected(invalid_args_text(key, call.name, member.error().message()));
    if (!*member) return std::optional<T>();
    auto value = read_argument_value<std::optional<T>>(**member);
    if (!value) return std::unexpected(invalid_args_text(key, call.name, value.error().message()));
    return std::move(*value);
}

// A required text argument that names a file or folder: as `json_argument`, and refused when it holds a NUL.
inline std::expected<std::string, std::string> path_argument(const CommandCall& call, std::string_view key) {
    auto path = json_argument<std::string>(call, key);
    if (!path) return std::unexpected(std::move(path).error());
    auto checked = detail::checked_path(call, key, std::move(*path));
    if (!checked) return std::unexpected(std::move(checked).error());
    return std::move(**checked);
}

// An optional path argument: none when the key is missing or its value is null.
inline std::expected<std::optional<std::string>, std::string> optional_path_argument(const CommandCall& call,
                                                                                     std::string_view key) {
    auto path = optional_json_argument<std::string>(call, key);
    if (!path) return std::unexpected(std::move(path).error());
    return detail::checked_path(call, key, std::move(*path));
}

// The shared state of type T registered by setup, handed to the argument `key`.
template <class T>
std::expected<T*, std::string> state_argument(App& app, const CommandCall& call, std::string_view key) {
    if (T* state = app.try_state<T>()) return state;
    return std::unexpected(invalid_args_text(
        key, call.name,
        "state not managed for field `" + std::string(key) + "` on command `" + call.name + "`"));
}

}  // namespace kelmo::gui

namespace kelmo::gui {

// The text without leading and trailing Unicode white space (UTF-8).
std::string_view trim_white_space(std::string_view text);
// Empty or white space only.
inline bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}
inline bool is_blank(const std::string& text) {
    return is_blank(std::string_view(text));
}
inline bool is_blank(const char* text) {
    return is_blank(std::string_view(text));
}
inline bool is_blank(const std::optional<std::string>& text) {
    return !text || is_blank(*text);
}

}  // namespace kelmo::gui
