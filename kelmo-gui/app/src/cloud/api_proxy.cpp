#include "kelmo/gui/api_proxy.hpp"
#include "kelmo/gui/service_address.hpp"

#include <algorithm>
#include <iterator>

#include "cloud/http_client.hpp"
#include "cloud/proxy_answer.hpp"
#include "kelmo/build_settings.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/core/clock.hpp"
#include "kelmo/core/debug_text.hpp"
#include "kelmo/hw/child_process.hpp"

namespace kelmo::gui {

namespace {

int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool is_token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!is_token_char(static_cast<unsigned char>(c))) return false;
    return true;
}

bool has_header(const std::vector<HeaderPair>& headers, std::string_view lower_name) {
    for (const auto& h : headers)
        if (ascii_lower(h[0]) == lower_name) return true;
    return false;
}

// "256 MiB", or the count of bytes for a limit that is no whole number of MiB.
std::string byte_size(std::size_t bytes) {
    constexpr std::size_t kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// One hop with a new client: no redirect following, no decompression, the system proxy from the environment.
Result<HttpClientResponse> exchange_once(const HttpRequest& request, std::chrono::milliseconds timeout,
                                         std::size_t max_answer_bytes) {
    HttpClientRequest out;
    out.method = request.method;
    out.url = request.url.request_target();
    out.body = request.body;
    out.timeout_ms = static_cast<long>(std::max<std::int64_t>(1, timeout.count()));
    // A HEAD answer announces the length of a body that never comes.
    if (request.method != "HEAD") out.max_body_bytes = max_answer_bytes;
    out.body_room = proxy_answer_room;
    for (const auto& [name, value] : request.headers)
        out.header_lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    // The peer gets the page's headers and only those the message itself needs (Host, the body's length):
    // libcurl's own "Accept: */*" stays out, so does the content type it gives a body, and the body goes
    // without waiting for "100 Continue". An empty "Name:" line keeps libcurl's header out and sends none,
    // also beside the page's own header of that name (an empty one, "Name;", included).
    out.header_lines.emplace_back("Accept:");
    if (request.body && !has_header(request.headers, "content-type"))
        out.header_lines.emplace_back("Content-Type:");
    out.header_lines.emplace_back("Expect:");

    auto response = perform_http(out);
    if (response) return std::move(*response);
    switch (response.error().kind) {
        case HttpFailureKind::cannot_start:
            return fail("failed to build the HTTP client");
        case HttpFailureKind::too_large:
            return fail("error reading response body for url (" + request.url.href() +
                        "): the answer is larger than " + byte_size(max_answer_bytes));
        case HttpFailureKind::transfer:
            break;
    }
    return fail("error sending request for url (" + request.url.href() + "): " + response.error().detail);
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request headers that a browser's fetch sends without asking another origin first (the CORS-safelisted
// names); across an origin change only these go on.
bool safelisted_header(std::string_view lower_name) {
    for (std::string_view name : {"accept", "accept-language", "content-language", "content-type", "range"})
        if (lower_name == name) return true;
    return false;
}

// The request for the next hop: 301/302 turn a POST into a GET, 303 turns everything but HEAD into a GET,
// both without the body and its headers. Another origin gets only the safelisted headers (never the
// credentials or the interface's own headers) and never the body: a hop that would resend one is refused.
Result<HttpRequest> next_hop(HttpRequest request, long status, WebUrl next) {
    const bool to_get = ((status == 301 || status == 302) && request.method == "POST") ||
                        (status == 303 && request.method != "HEAD" && request.method != "GET");
    std::vector<std::string_view> dropped;
    if (to_get) {
        request.method = "GET";
        request.body.reset();
        dropped = {"content-type", "content-length", "content-encoding", "transfer-encoding"};
    }
    const bool other_origin = !request.url.same_origin(next);
    if (other_origin && request.body)
        return fail("a " + std::to_string(status) +
                    " redirect to another origin would resend the request body");
    std::erase_if(request.headers, [&](const HeaderPair& h) {
        const std::string lower = ascii_lower(h[0]);
        if (other_origin && !safelisted_header(lower)) return true;
        for (auto d : dropped)
            if (lower == d) return true;
        return false;
    });
    request.url = std::move(next);
    return request;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    const std::size_t size = base64_size(bytes.size());
    // The size given to the operation may be larger than asked for (the library rounds a growth up).
    out.resize_and_overwrite(size, [&](char* p, std::size_t) {
        base64_encode_from_back(bytes, p);
        return size;
    });
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::size_t data = text.size() - padding;
    for (std::size_t i = 0; i < data; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (base64_value(c) < 0) {
            if (c == '=') return fail("Invalid padding");
            return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
        }
    }
    if (text.size() % 4 != 0) {
        if (data % 4 == 1) return fail("Invalid input length: " + std::to_string(text.size()));
        return fail("Invalid padding");
    }
    if ((padding == 1 && data % 4 != 3) || (padding == 2 && data % 4 != 2)) return fail("Invalid padding");
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data; ++i) {
        acc = (acc << 6) | static_cast<std::uint32_t>(base64_value(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        const std::size_t last = data - 1;
        return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
                    ", offset " + std::to_string(last) + ".");
    }
    return out;
}

std::string_view service_host() {
    // A run pointed at another https service trusts that host instead of the build's (loopback hosts pass
    // the rule anyway).
    static const std::string host = [] {
        auto setting = service_address_setting();
        return setting && *setting && (*setting)->https ? (*setting)->host : std::string(kServiceHost);
    }();
    return host;
}

Result<WebUrl> validate_api_url(std::string_view url, std::string_view allowed_service_host) {
    auto parsed = parse_web_url(url);
    if (!parsed) return fail("invalid API URL: " + parsed.error().message());
    if (!parsed->host || parsed->host->empty()) return fail("API URL must include a host");
    // Credentials in the address would go out as a login that no header check ever sees.
    if (!parsed->username.empty() || !parsed->password.empty())
        return fail("API URL must not include a user name or password");
    const std::string& host = *parsed->host;
    const bool web = parsed->scheme == "http" || parsed->scheme == "https";
    const bool loopback = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
    if ((parsed->scheme == "https" && host == allowed_service_host) || (web && loopback)) return parsed;
    return fail("desktop API proxy refused URL host: " + host);
}

bool should_skip_forwarded_header(std::string_view name) {
    static constexpr std::string_view kSkipped[] = {"host",           "origin",         "referer",
                                                    "connection",     "content-length", "sec-fetch-mode",
                                                    "sec-fetch-site", "sec-fetch-dest"};
    const std::string lower = ascii_lower(name);
    for (auto s : kSkipped)
        if (lower == s) return true;
    return false;
}

Result<std::vector<HeaderPair>> forwarded_headers(const std::vector<HeaderPair>& headers) {
    std::vector<HeaderPair> out;
    for (const auto& [name, value] : headers) {
        if (should_skip_forwarded_header(name)) continue;
        if (!is_token(name))
            return fail("invalid HTTP header name " + line_text(name) + ": invalid HTTP header name");
        for (char ch : value) {
            auto c = static_cast<unsigned char>(ch);
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return fail("invalid HTTP header value for " + line_text(name) +
                            ": failed to parse header value");
        }
        out.push_back({name, value});
    }
    return out;
}

Status check_http_method(std::string_view method) {
    if (!is_token(method)) return fail("invalid HTTP method: invalid HTTP method");
    return {};
}

namespace {

struct StatusReason {
    std::uint16_t status;
    std::string_view reason;
};

// The reason phrases of the status codes, by code.
constexpr StatusReason kStatusReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string_view canonical_reason(std::uint16_t status) {
    const auto* found =
        std::lower_bound(std::begin(kStatusReasons), std::end(kStatusReasons), status,
                         [](const StatusReason& row, std::uint16_t code) { return row.status < code; });
    return found != std::end(kStatusReasons) && found->status == status ? found->reason : std::string_view{};
}

Result<ApiProxyAnswer> send_http_request(HttpRequest request, const HttpClientOptions& options) {
    Clock& clock = real_clock();
    const auto deadline = clock.now() + options.timeout;
    for (int redirects = 0;; ++redirects) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
        if (left.count() <= 0)
            return fail("error sending request for url (" + request.url.href() + "): operation timed out");
        HttpClientResponse raw = TRY(exchange_once(request, left, options.max_answer_bytes));
        auto location = raw.first_header("location");
        if (!is_redirect(raw.status) || !location) return ApiProxyAnswer{proxy_answer_text(std::move(raw))};
        auto next = parse_web_url(*location, &request.url);
        // An unreadable Location is the answer itself.
        if (!next) return ApiProxyAnswer{proxy_answer_text(std::move(raw))};
        if (redirects == options.max_redirects)
            return fail("error following redirect for url (" + request.url.href() + "): too many redirects");
        auto allowed = validate_api_url(next->href(), options.service_host);
        if (!allowed)
            return fail("error following redirect for url (" + request.url.href() +
                        "): " + allowed.error().message());
        const std::string from = request.url.href();
        auto hop = next_hop(std::move(request), raw.status, std::move(*allowed));
        if (!hop) return fail("error following redirect for url (" + from + "): " + hop.error().message());
        request = std::move(*hop);
    }
}

Result<ApiProxyAnswer> api_proxy_request(const ApiProxyRequest& request, const HttpClientOptions& options) {
    WebUrl url = TRY(validate_api_url(request.url, options.service_host));
    TRY(check_http_method(request.method));
    HttpRequest out{request.method, std::move(url), TRY(forwarded_headers(request.headers)), std::nullopt};
    if (request.body_base64) {
        auto bytes = base64_decode(*request.body_base64);
        if (!bytes) return fail("invalid base64 request body: " + bytes.error().message());
        out.body = std::move(*bytes);
    } else if (request.body) {
        out.body = *request.body;
    }
    return send_http_request(std::move(out), options);
}

}  // namespace kelmo::gui
