#include "cloud/http_client.hpp"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <stop_token>

#include "cloud/curl_global.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/gui/async_runtime.hpp"

namespace kelmo::gui {

namespace {

struct Transfer {
    const HttpClientRequest* request = nullptr;
    CURL* curl = nullptr;
    HttpClientResponse response;
    bool started = false;
    bool too_large = false;
    std::size_t received = 0;  // bytes of the body so far
};

std::optional<std::uint64_t> content_length(std::string_view value) {
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return length;
}

void start(Transfer& transfer) {
    if (transfer.started) return;
    transfer.started = true;
    if (!transfer.request->on_start) return;
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    transfer.request->on_start(announced >= 0 ? std::optional<std::uint64_t>(announced) : std::nullopt);
}

// Returning less than was given makes curl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const auto& cap = transfer->request->max_body_bytes;
    if (cap && length > *cap - transfer->received) {
        transfer->too_large = true;
        return 0;
    }
    start(*transfer);
    transfer->received += length;
    if (transfer->request->on_body) {
        if (!transfer->request->on_body(std::string_view(data, length))) return 0;
    } else {
        transfer->response.body.append(data, length);
    }
    if (transfer->request->on_chunk) transfer->request->on_chunk(length);
    return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    auto& headers = transfer->response.headers;
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        headers.clear();  // a new response begins (after an informational one or a followed redirect)
        return size * count;
    }
    auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) return size * count;
    std::string name = ascii_lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // An announced length above the cap stops the transfer before any of the body arrives.
    const auto& cap = transfer->request->max_body_bytes;
    if (name == "content-length" && cap) {
        if (auto length = content_length(value)) {
            if (*length > *cap) {
                transfer->too_large = true;
                return 0;
            }
            if (!transfer->request->on_body) {
                const auto announced = static_cast<std::size_t>(*length);
                const auto room = transfer->request->body_room;
                // Room the system won't give leaves the body to grow as it arrives; nothing may be thrown
                // through libcurl.
                try {
                    transfer->response.body.reserve(room ? room(announced) : announced);
                } catch (const std::bad_alloc&) {
                } catch (const std::length_error&) {
                }
            }
        }
    }
    for (auto& [n, values] : headers) {
        if (n == name) {
            values.emplace_back(value);
            return size * count;
        }
    }
    headers.push_back({std::move(name), {std::string(value)}});
    return size * count;
}

// The environment's no-proxy list with the loopback addresses added, so that a call to a service on this
// machine never hands its session headers to a proxy; other hosts follow the environment as users expect.
std::string no_proxy_list() {
    const char* listed = std::getenv("no_proxy");
    if (!listed || !*listed) listed = std::getenv("NO_PROXY");
    std::string list = listed ? listed : "";
    if (list == "*") return list;
    if (!list.empty()) list += ',';
    return list + "localhost,127.0.0.0/8,::1";
}

// libcurl asks at least once a second, also while the peer sends nothing: a request's own stop ends its
// transfer within that time instead of at its timeout (the application's stop wakes it at once, below).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& request = *static_cast<Transfer*>(user)->request;
    const bool stop =
        command_runtime().stop_token().stop_requested() || (request.should_stop && request.should_stop());
    return stop ? 1 : 0;
}

// Runs the transfer to its end. The application's stop wakes the wait at once, so a transfer that waits on a
// peer which never answers ends with the stop rather than at libcurl's next progress call, up to a second
// later, which the stop of the whole application would wait for.
CURLcode perform_until_stopped(CURL* easy) {
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
    const auto stop = command_runtime().stop_token();
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    {
        std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0) {
                int left = 0;
                if (const CURLMsg* done = curl_multi_info_read(multi.get(), &left);
                    done && done->msg == CURLMSG_DONE)
                    result = done->data.result;
                break;
            }
            if (stop.stop_requested()) break;
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
    }
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

}  // namespace

std::optional<std::string> HttpClientResponse::first_header(std::string_view lower_name) const {
    for (const auto& [n, values] : headers)
        if (n == lower_name && !values.empty()) return values.front();
    return std::nullopt;
}

std::expected<HttpClientResponse, HttpFailure> perform_http(const HttpClientRequest& request) {
    curl_global_init_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return std::unexpected(HttpFailure{HttpFailureKind::cannot_start, {}, {}});
    CURL* h = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.request = &request;
    transfer.curl = h;

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    const std::string no_proxy = no_proxy_list();
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    if (request.follow_redirects) curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout_ms);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

    if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || request.body) {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, &curl_slist_free_all);
    for (const auto& line : request.header_lines) list.reset(curl_slist_append(list.release(), line.c_str()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    const CURLcode code = perform_until_stopped(h);
    if (transfer.too_large) return std::unexpected(HttpFailure{HttpFailureKind::too_large, {}, {}});
    if (code != CURLE_OK) {
        std::string summary = curl_easy_strerror(code);
        std::string detail = error_buffer[0] ? std::string(error_buffer) : summary;
        return std::unexpected(HttpFailure{HttpFailureKind::transfer, std::move(summary), std::move(detail)});
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    // An answer without a body still starts (and ends) its download, with nothing to come.
    if (!transfer.started && request.on_start) request.on_start(std::uint64_t{0});
    return std::move(transfer.response);
}

}  // namespace kelmo::gui
