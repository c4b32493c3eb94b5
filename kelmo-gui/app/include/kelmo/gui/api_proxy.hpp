#pragma once
// The cloud API proxy: the interface hands each REST call to the native side, which checks the address,
// forwards the request (headers, body) over HTTP and answers with the whole response as one record. Any
// HTTP status is an answer, never an error.
//
// Only the service host over https, and the loopback hosts (localhost, 127.0.0.1, [::1]) over http or https,
// are reached, never with a user name or password in the address. Redirects are followed here, at most ten in
// a row, with the same address rule on every hop; a hop to another origin keeps only the headers a browser
// would send there unasked (Accept, Accept-Language, Content-Language, Content-Type, Range) and is refused
// when it would resend the body. A response body above 256 MiB is an error. Nothing of a request or a
// response is logged.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/gui/web_url.hpp"

namespace kelmo::gui {

// A [name, value] pair as the interface sends and receives it.
using HeaderPair = std::array<std::string, 2>;

struct ApiProxyRequest {
    std::string method;
    std::string url;
    std::vector<HeaderPair> headers;
    std::optional<std::string> body;
    std::optional<std::string> body_base64;
};
KELMO_JSON_RECORD(ApiProxyRequest, "ApiProxyRequest", field("method", &ApiProxyRequest::method),
                  field("url", &ApiProxyRequest::url), field("headers", &ApiProxyRequest::headers),
                  field("body", &ApiProxyRequest::body), field("bodyBase64", &ApiProxyRequest::body_base64));

struct ApiProxyResponse {
    std::uint16_t status = 0;
    std::string status_text;
    std::vector<HeaderPair> headers;
    std::string body;
    std::string body_base64;
    bool operator==(const ApiProxyResponse&) const = default;
};
KELMO_JSON_RECORD(ApiProxyResponse, "ApiProxyResponse", field("status", &ApiProxyResponse::status),
                  field("statusText", &ApiProxyResponse::status_text),
                  field("headers", &ApiProxyResponse::headers), field("body", &ApiProxyResponse::body),
                  field("bodyBase64", &ApiProxyResponse::body_base64));

// The answer of both cloud commands as the page receives it: the `ApiProxyResponse` as compact JSON text.
// It is written once, in the storage the body was received into, since a body of hundreds of MB would
// otherwise be held several times over (received, as text, as base64, as the record's JSON).
struct ApiProxyAnswer {
    std::string json;
};

// Standard base64 (RFC 4648 alphabet, "=" padding written and required; leftover bits refused).
std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

// The https host the proxy trusts: the build's service host, or the host of an https KELMO_SERVICE_URL.
std::string_view service_host();

// Parses the address and applies the host rule ("invalid API URL: ...", "API URL must include a host",
// "desktop API proxy refused URL host: <host>").
Result<WebUrl> validate_api_url(std::string_view url, std::string_view allowed_service_host);

// True for the request headers that are never forwarded (compared in ASCII lower case, untrimmed).
bool should_skip_forwarded_header(std::string_view name);
// The forwarded headers in order, or "invalid HTTP header name ..." / "invalid HTTP header value for ...".
Result<std::vector<HeaderPair>> forwarded_headers(const std::vector<HeaderPair>& headers);
// A method token ("invalid HTTP method: ..." otherwise).
Status check_http_method(std::string_view method);
// The standard reason phrase of a status code, "" for a code without one.
std::string_view canonical_reason(std::uint16_t status);

// One request as the client sends it; `headers` go out after the client's own, in order.
struct HttpRequest {
    std::string method;
    WebUrl url;
    std::vector<HeaderPair> headers;
    std::optional<std::string> body;
};

struct HttpClientOptions {
    std::string service_host{gui::service_host()};
    // From the start of connecting until the whole body of the last response is read.
    std::chrono::milliseconds timeout{std::chrono::seconds(120)};
    int max_redirects = 10;
    // The largest response body taken in; a longer one ends the transfer with an error. The body is held
    // whole and answered twice (text and base64), so this bounds the memory of one call (about 2.3 times
    // the body).
    std::size_t max_answer_bytes = std::size_t{256} * 1024 * 1024;
};

// Sends the request with a new client and reads the whole answer, following redirects under the host rule.
Result<ApiProxyAnswer> send_http_request(HttpRequest request, const HttpClientOptions& options);

// The command: URL, method, headers and body checked in that order, then sent.
Result<ApiProxyAnswer> api_proxy_request(const ApiProxyRequest& request,
                                         const HttpClientOptions& options = {});

}  // namespace kelmo::gui
