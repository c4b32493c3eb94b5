#pragma once
// What a route handler gives back: an answer (status, body, type, headers, or an event stream), or a
// refusal that the server writes as the error body every client reads: {"status", "message", "details"?}.
//
//     Checked<Answer> rename(Context& ctx) {
//         auto caller = TRY(require_session(ctx));            // 401 without a valid session
//         auto body = TRY(read_body<RenameRequest>(ctx.request));  // 400 naming the member
//         if (body.name.empty()) return refuse(400, "Bad request", "A project needs a name.");
//         ...
//         return record_answer(200, project);
//     }
//
// A database failure (`Result<T>` holding an `Error`) becomes a refusal on its own inside `TRY`: 500
// "Internal error", with the error logged, never shown.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/loopback/outgoing_answer.hpp"
#include "kelmo/service/request.hpp"

namespace kelmo::service {

// Where an event stream writes; `write` is false once the client has gone.
class StreamSink {
  public:
    virtual ~StreamSink() = default;
    virtual bool write(std::string_view bytes) = 0;
    // False once the client has gone or the service is stopping: a stream that waits checks it often.
    virtual bool open() const = 0;
};

struct Answer {
    int status = 200;
    std::string body;
    std::string content_type;
    std::vector<Header> headers;
    // Set for a stream: called again and again on the connection's thread, after the handler has returned,
    // until it gives false (or a write fails). It may wait a little between calls; it captures by value
    // whatever it needs (the request and the context are gone by then).
    std::function<bool(StreamSink&)> stream;
    // Set for a stored file's bytes (instead of `body`): sent from the file as the client takes them, so
    // that a large one is never held whole.
    std::shared_ptr<const loopback::FileSource> file;
};

// The root causes of failures that are no fault of the service's own, answered as what they are instead of
// 500 "Internal error": the disk under the service's folder is full (507), or too much of one kind of work
// is waiting already (503).
inline constexpr std::string_view kDiskFull = "no space is left on the service's disk";
inline constexpr std::string_view kServiceBusy = "the service is too busy for this now";

// An error of `what` (for the log) of kind DiskFull, whose root cause reads kDiskFull.
Error disk_full(std::string what);
// An error of `what` of kind Busy, whose root cause reads kServiceBusy.
Error service_busy(std::string what);
// The error of an operating-system call on `path` that failed with `error` (an errno value); a full disk or
// quota is disk_full.
Error os_error(std::string_view what, const std::filesystem::path& path, int error);

struct Refusal {
    int status = 500;
    std::string message;
    std::optional<std::string> details;

    Refusal(int status_code, std::string message_text,
            std::optional<std::string> details_text = std::nullopt);
    // A fault of the service itself: 500 "Internal error"; the error goes to the log. A full disk is 507
    // "Insufficient storage" and a busy service 503 "Service unavailable", each with its reason.
    Refusal(const Error& error);  // NOLINT(google-explicit-constructor): lets TRY pass database errors on
};

template <class T>
using Checked = std::expected<T, Refusal>;

inline std::unexpected<Refusal> refuse(int status, std::string message,
                                       std::optional<std::string> details = std::nullopt) {
    return std::unexpected(Refusal(status, std::move(message), std::move(details)));
}

// The JSON media type of every JSON answer (with a charset, so that the HTTP library never compresses it).
inline constexpr const char* kJsonType = "application/json; charset=utf-8";

Answer json_answer(int status, const json::Value& body);
Answer json_text_answer(int status, std::string compact_json);
template <class T>
Answer record_answer(int status, const T& record) {
    return json_text_answer(status, json::write_compact(record));
}
// 204 without a body.
Answer no_content();
// The error body of a refusal.
Answer refusal_answer(const Refusal& refusal);

// The reader's message about a body, led by the top-level member it stood in when that is known:
// "learningRate: invalid type: string \"fast\", expected f64 at line 1 column 22".
std::string body_fault(std::string_view body, const Error& error);

// The body as a generic JSON value (an empty body reads as an empty object); one that is not JSON, or holds a
// text beyond its bound (`src/text_bounds.hpp`), answers 400 "Bad request" naming the member.
Checked<json::Value> read_json_body(const Request& request);

// The body read as a record; a body that is not JSON or not that record answers 400 "Bad request" with the
// reader's text, naming the member, as the details, and so does a text beyond its bound.
template <class T>
Checked<T> read_body(const Request& request) {
    TRY(read_json_body(request));
    std::string_view text = request.body.empty() ? std::string_view("{}") : std::string_view(request.body);
    auto record = json::read<T>(text);
    if (!record) return refuse(400, "Bad request", body_fault(text, record.error()));
    return std::move(*record);
}

}  // namespace kelmo::service
