/*
 * Builds the answers that route handlers return and maps internal errors to HTTP statuses. An
 * error's kind, set where it arises, decides the status once it is converted to a Refusal;
 * refusal_answer then writes that as JSON. In the other direction, request bodies are parsed here,
 * and a parse error is traced back through its line and column to the top-level member it lies in,
 * so the client learns which one to mend.
 */
#include "kelmo/service/answer.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text_bounds.hpp"

namespace kelmo::service {

Refusal::Refusal(int status_code, std::string message_text, std::optional<std::string> details_text)
    : status(status_code), message(std::move(message_text)), details(std::move(details_text)) {}

// The kind, not the text, is what the Refusal constructor later turns into 507.
Error disk_full(std::string what) {
    return Error(ErrorKind::DiskFull, std::string(kDiskFull)).context(std::move(what));
}

Error service_busy(std::string what) {
    return Error(ErrorKind::Busy, std::string(kServiceBusy)).context(std::move(what));
}

// `error` is an errno value, which the caller must save before another call overwrites it. A
// used-up quota (EDQUOT) is treated like a full disk.
Error os_error(std::string_view what, const std::filesystem::path& path, int error) {
    auto context = fmt::format("{} {}", what, path.string());
    if (error == ENOSPC || error == EDQUOT) return disk_full(std::move(context));
    return Error(std::strerror(error)).context(std::move(context));
}

// Errors other than Busy go to stderr with their full text. The client gets only a general
// message, and an error of no special kind stays 500 without details.
Refusal::Refusal(const Error& error) : status(500), message("Internal error") {
    // A busy service is no fault to log: under a flood of sign-ins the log would take the flood's size.
    if (error.kind() == ErrorKind::Busy) {
        status = 503;
        message = "Service unavailable";
        details = "The service is busy; try again in a moment.";
        return;
    }
    std::fputs(fmt::format("kelmo-service: {}\n", error.message()).c_str(), stderr);
    if (error.kind() == ErrorKind::DiskFull) {
        status = 507;
        message = "Insufficient storage";
        details = "The service's disk is full.";
    }
}

Answer json_answer(int status, const json::Value& body) {
    json::Writer writer(json::Style::Compact);
    writer.value(body);
    return json_text_answer(status, writer.take());
}

Answer json_text_answer(int status, std::string compact_json) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(compact_json);
    answer.content_type = kJsonType;
    return answer;
}

Answer no_content() {
    Answer answer;
    answer.status = 204;
    return answer;
}

Answer refusal_answer(const Refusal& refusal) {
    json::Writer writer(json::Style::Compact);
    writer.begin_object();
    writer.key("status");
    writer.integer(refusal.status);
    writer.key("message");
    writer.string(refusal.message);
    // Without details the key is left out rather than written as null.
    if (refusal.details) {
        writer.key("details");
        writer.string(*refusal.details);
    }
    writer.end_object();
    return json_text_answer(refusal.status, writer.take());
}

namespace {

// The byte offset of "line L column C" (1-based, columns in bytes) in the text.
std::optional<std::size_t> offset_of(std::string_view text, std::size_t line, std::size_t column) {
    std::size_t at = 0;
    for (std::size_t l = 1; l < line; ++l) {
        at = text.find('\n', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    return column == 0 ? at : at + column - 1;
}

// The key of the top-level member whose value holds `offset`, when the text is an object.
std::optional<std::string> member_at(std::string_view text, std::size_t offset) {
    // Only strings and nesting are tracked, so the scan also works on text that is not valid JSON,
    // which is when it is needed.
    int depth = 0;
    bool in_string = false, escaped = false;
    std::size_t string_start = 0;
    std::optional<std::string> last_string, key;
    for (std::size_t i = 0; i < text.size() && i <= offset; ++i) {
        char c = text[i];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"') {
                in_string = false;
                last_string = std::string(text.substr(string_start, i - string_start));
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            // Only a colon at depth 1 sets the key: in {"a":{"b":x}} an error at x is reported for
            // "a", not "b".
            string_start = i + 1;
        } else if (c == ':' && depth == 1) {
            key = last_string;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return key;
}

}  // namespace

std::string body_fault(std::string_view body, const Error& error) {
    std::string message = error.message();
    static constexpr std::string_view kAt = " at line ";
    auto at = message.rfind(kAt);
    if (at == std::string::npos || message.starts_with("missing field")) return message;
    std::size_t line = 0, column = 0;
    if (std::sscanf(message.c_str() + at + kAt.size(), "%zu column %zu", &line, &column) != 2) return message;
    auto offset = offset_of(body, line, column);
    auto key = offset ? member_at(body, *offset) : std::nullopt;
    return key ? *key + ": " + message : message;
}

Checked<json::Value> read_json_body(const Request& request) {
    // An empty body reads as an empty object, so a route whose members are optional can be called
    // without one.
    if (request.body.empty()) return json::Value(json::Object{});
    auto value = json::parse(request.body);
    if (!value) return refuse(400, "Bad request", body_fault(request.body, value.error()));
    TRY(check_texts(*value));
    return std::move(*value);
}

}  // namespace kelmo::service
