#include "commands/command_args.hpp"

#include "kelmo/core/path_text.hpp"
#include "kelmo/gui/path_identity.hpp"

namespace kelmo::gui {

namespace {

// One pass of the strict reader over the whole argument text: it is checked exactly as a parse would check
// it (same messages, same positions), and the member's text is kept as written for the typed read.
json::ReadResult<std::optional<std::string>> member_text(json::Reader& reader, std::string_view key) {
    using Found = std::optional<std::string>;
    auto token = reader.peek();
    if (!token) return std::unexpected(std::move(token).error());
    if (*token != json::Reader::Token::BeginObject) {
        if (auto s = reader.skip_value(); !s) return std::unexpected(std::move(s).error());
        if (auto s = reader.finish(); !s) return std::unexpected(std::move(s).error());
        return Found();
    }
    if (auto s = reader.begin_object(); !s) return std::unexpected(std::move(s).error());
    Found found;
    auto body = [&]() -> json::ReadStatus {
        for (;;) {
            auto name = reader.next_key_view();
            if (!name) return std::unexpected(std::move(name).error());
            if (!*name) return {};
            // The view ends with the next read; a key given twice keeps its last value.
            const bool wanted = **name == key;
            auto text = reader.skip_value_text();
            if (!text) return std::unexpected(std::move(text).error());
            if (wanted) found = std::string(*text);
        }
    }();
    if (auto s = reader.close_object(std::move(body)); !s) return std::unexpected(std::move(s).error());
    if (auto s = reader.finish(); !s) return std::unexpected(std::move(s).error());
    return found;
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(cause);
}

Result<std::optional<std::string>> argument_member_text(std::string_view args_json, std::string_view key) {
    json::Reader reader(args_json);
    auto found = member_text(reader, key);
    if (!found) return fail(found.error().text());
    return std::move(*found);
}

namespace detail {

std::optional<std::string> payload_fault(const CommandCall& call, std::string_view key) {
    if (!call.raw_payload) return std::nullopt;
    return "command " + call.name + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::expected<std::optional<std::string>, std::string> checked_path(const CommandCall& call,
                                                                    std::string_view key,
                                                                    std::optional<std::string> path) {
    if (!path) return path;
    if (auto checked = check_path_has_no_nul("path", *path); !checked)
        return std::unexpected(invalid_args_text(key, call.name, checked.error().message()));
    return path;
}

}  // namespace detail

}  // namespace kelmo::gui

namespace kelmo::gui {

std::string_view trim_white_space(std::string_view text) {
    return unicode_space_trimmed(text);
}

}  // namespace kelmo::gui
