#pragma once
// The one libcurl client of the program: the cloud proxy, the upload and the updater's download each describe
// a request here and get the whole answer back. It owns the handle's set-up, the header list, the body and
// header callbacks, the size cap and the stop check, so each caller keeps only its own rules (which headers
// go where, how redirects are judged, how a failure reads to its user).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmo::gui {

struct HttpClientRequest {
    std::string method = "GET";
    std::string url;
    // Whole header lines as libcurl takes them ("Name: value", "Name;" for an empty value, "Name:" to keep
    // one of libcurl's own headers out).
    std::vector<std::string> header_lines;
    std::optional<std::string> body;
    // Off: every answer, a redirect included, comes back as it is. On: libcurl follows up to `max_redirects`
    // hops over http and https and hands back the last answer.
    bool follow_redirects = false;
    long max_redirects = 10;
    // libcurl's whole-transfer limit; 0 means none.
    long timeout_ms = 0;
    // The largest body taken in; an announced or received longer one ends the transfer as too large.
    std::optional<std::size_t> max_body_bytes;
    // The room to reserve for a body of the announced length before it arrives (the length itself when
    // unset): a caller that builds its answer in the body's storage reserves for the answer.
    std::size_t (*body_room)(std::size_t announced) = nullptr;
    // `on_start` once before the first piece of the body with the announced length (also with 0 once an
    // answer without a body has arrived), `on_chunk` with the size of each piece.
    std::function<void(std::optional<std::uint64_t>)> on_start;
    std::function<void(std::size_t)> on_chunk;
    // When set, each piece of the body goes here instead of into the response, which then holds none of it;
    // false ends the transfer.
    std::function<bool(std::string_view)> on_body;
    // Asked while the transfer runs, at least once a second; true ends it as stopped. A stop of the command
    // runtime (the application's shutdown) ends every transfer the same way.
    std::function<bool()> should_stop;
};

struct HttpClientResponse {
    long status = 0;
    // Header names (lower case) in first-seen order, each with its values in order; only the last answer's.
    std::vector<std::pair<std::string, std::vector<std::string>>> headers;
    std::string body;

    std::optional<std::string> first_header(std::string_view lower_name) const;
};

enum class HttpFailureKind { cannot_start, too_large, transfer };

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::transfer;
    // libcurl's short text for the failure, and its detailed one where it gave one (else the short text).
    std::string summary;
    std::string detail;
};

std::expected<HttpClientResponse, HttpFailure> perform_http(const HttpClientRequest& request);

}  // namespace kelmo::gui
