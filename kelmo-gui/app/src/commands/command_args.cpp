#include "kelmo/gui/command_args.hpp"

#include <cstddef>

#include "kelmo/gui/path_identity.hpp"

namespace kelmo::gui {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t i) {
    while (i < text.size() && is_space(text[i])) ++i;
    return i;
}

// The end of the string literal that starts at `i` (on its opening quote).
std::size_t string_end(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// The end of the well-formed value that starts at `i`.
std::size_t value_end(std::string_view text, std::size_t i) {
    if (i >= text.size()) return i;
    if (text[i] == '"') return string_end(text, i);
    if (text[i] == '{' || text[i] == '[') {
        int depth = 0;
        while (i < text.size()) {
            char c = text[i];
            if (c == '"') {
                i = string_end(text, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return i;
    }
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !is_space(text[i])) ++i;
    return i;
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(cause);
}

Result<std::optional<std::string>> argument_member_text(std::string_view args_json, std::string_view key) {
    // Only a well-formed object is scanned; the scan below may then rely on its shape.
    auto parsed = TRY(json::parse(args_json));
    if (!parsed.is_object()) return std::nullopt;
    std::optional<std::string> found;
    std::size_t i = skip_space(args_json, 0) + 1;  // past '{'
    for (;;) {
        i = skip_space(args_json, i);
        if (i >= args_json.size() || args_json[i] == '}') break;
        const std::size_t key_start = i;
        i = string_end(args_json, i);
        auto name = json::parse(args_json.substr(key_start, i - key_start));
        i = skip_space(args_json, i) + 1;  // past ':'
        i = skip_space(args_json, i);
        const std::size_t value_start = i;
        i = value_end(args_json, i);
        if (name && name->as_string() && *name->as_string() == key)
            found = std::string(args_json.substr(value_start, i - value_start));
        i = skip_space(args_json, i);
        if (i < args_json.size() && args_json[i] == ',') ++i;
    }
    return found;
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
    // The operating system takes a path up to its first NUL: the rest would be dropped without a word, and
    // the command would act on another file than the one it reports.
    if (path && path->find('\0') != std::string::npos)
        return std::unexpected(invalid_args_text(key, call.name, kPathHoldsNul));
    return path;
}

}  // namespace detail

}  // namespace kelmo::gui

namespace kelmo::gui {

std::string_view trim_white_space(std::string_view text) {
    return unicode_space_trimmed(text);
}

}  // namespace kelmo::gui
