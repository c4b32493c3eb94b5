#include "kelmo/gui/serve.hpp"

#include <httplib.h>
#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <future>
#include <set>
#include <span>
#include <vector>

#include "head_refusals.hpp"
#include "kelmo/core/clock.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/gui/page_files.hpp"
#include "kelmo/loopback/guard.hpp"
#include "kelmo/loopback/http_front.hpp"
#include "kelmo/loopback/percent_decode.hpp"
#include "kelmo/loopback/request_stream.hpp"

namespace kelmo::gui {

namespace {

constexpr const char* kTokenHeader = "X-Kelmo-Bridge-Token";
// Answers travel over loopback, where compressing them only costs time: the HTTP library compresses a body
// typed exactly "application/json" for a browser that accepts brotli, at brotli's slowest quality, which held
// a 48 MB capture preview back for three minutes. The charset parameter keeps the same media type and leaves
// the body as it is.
constexpr const char* kAnswerType = "application/json; charset=utf-8";
constexpr auto kKeepAlive = std::chrono::seconds(15);
// How often a waiting event stream looks whether its browser has gone.
constexpr auto kStreamCheck = std::chrono::milliseconds(250);
// Each open stream holds a worker of the server; this many leave most of them to the page's calls.
constexpr std::size_t kMaxStreams = 16;
// A whole answer up to this size is handed to the front, which sends it as the client takes it; a larger one
// (a proxied answer of hundreds of MB) is written by its worker, so that it is never held twice.
constexpr std::size_t kGatheredAnswer = std::size_t{1} << 20;

// One browser's few connections: a head is due soon, and few wait at once (on loopback every client has the
// same address, so this is the bound per address); many workers, since each open event stream and each call
// waiting for the event loop holds one.
loopback::ConnectionLimits bridge_limits() {
    loopback::ConnectionLimits limits;
    limits.head_deadline = std::chrono::seconds(2);
    limits.idle_timeout = std::chrono::seconds(2);
    limits.max_waiting = 32;
    limits.workers = 64;
    // A streamed answer holds its worker while it goes out; a browser that stops taking it frees the worker
    // this soon.
    limits.answer_stall = std::chrono::seconds(5);
    limits.write_timeout = std::chrono::seconds(5);
    return limits;
}

bool carries_body(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) return true;
    return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// A body sent as "application/octet-stream" (parameters and letter case aside).
bool is_byte_body(const httplib::Request& req) {
    std::string type = req.get_header_value("Content-Type");
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(0, 1);
    std::transform(type.begin(), type.end(), type.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return type == "application/octet-stream";
}

// One browser's event stream: events queued by the main thread, written by the connection's thread.
struct EventStream {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> frames;
    bool closed = false;
};

// One call waiting for its answer; the first answer wins (the command's, or the refusal at shutdown).
struct PendingAnswer {
    std::promise<CommandOutcome> promise;
    std::once_flag once;
    void give(CommandOutcome outcome) {
        std::call_once(once, [&] { promise.set_value(std::move(outcome)); });
    }
};

std::string sse_frame(const std::string& event, const std::string& payload) {
    std::string frame = "event: " + event + "\n";
    std::size_t start = 0;
    for (;;) {
        auto end = payload.find('\n', start);
        frame +=
            "data: " + payload.substr(start, end == std::string::npos ? std::string::npos : end - start) +
            "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return frame + "\n";
}

}  // namespace

Result<std::string> random_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("reading the system's random source failed");
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

struct BridgeServer::Impl {
    App& app;
    HeadlessShell& shell;
    AssetCache assets;
    std::string token;
    loopback::HttpFront server;
    bool accepting = false;
    int port = 0;
    std::mutex streams_mutex;
    std::vector<std::shared_ptr<EventStream>> streams;
    std::mutex pending_mutex;
    std::set<std::shared_ptr<PendingAnswer>> pending;
    bool stopping = false;

    Impl(App& a, HeadlessShell& s, AssetTable t, std::string tok, Clock& clock)
        : app(a),
          shell(s),
          assets(t),
          token(std::move(tok)),
          server(
              clock, bridge_limits(), [this](const loopback::RequestHead& head) { return admission(head); },
              closing_answer) {}

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    bool host_allowed(const httplib::Request& req) const {
        return loopback::names_this_server(req.get_header_value("Host"), port);
    }
    bool origin_allowed(const httplib::Request& req) const {
        return !req.has_header("Origin") || loopback::loopback_origin(req.get_header_value("Origin"), port);
    }
    bool token_ok(const httplib::Request& req, bool query_allowed) const {
        if (req.has_header(kTokenHeader)) return same_secret(req.get_header_value(kTokenHeader), token);
        return query_allowed && req.has_param("token") && same_secret(req.get_param_value("token"), token);
    }

    // Checked first: one Host, Origin and token each (a repeated one could be read one way here and another
    // way elsewhere), the Host and Origin of this server, the token on the bridge's own routes, and a body
    // only on a command call, so that no unauthenticated request makes the server read or wait for a body.
    std::optional<Refusal> refusal(const httplib::Request& req) const {
        for (const char* name : {"Host", "Origin", kTokenHeader})
            if (req.get_header_value_count(name) > 1)
                return Refusal{400, std::string("duplicate ") + name + " header"};
        if (req.get_param_value_count("token") > 1) return Refusal{400, "duplicate token parameter"};
        if (!host_allowed(req) || !origin_allowed(req)) return Refusal{403, "forbidden host or origin"};
        const bool invoke = req.method == "POST" && req.path.starts_with("/bridge/invoke/");
        const bool events = req.method == "GET" && req.path == "/bridge/events";
        const bool file = req.method == "GET" && req.path == kPageFileRoute;
        if ((invoke || events || file) && !token_ok(req, events))
            return Refusal{401, "missing or wrong bridge token"};
        if (file && req.get_param_value_count("path") != 1)
            return Refusal{400, "one path parameter expected"};
        if (!invoke && carries_body(req)) return Refusal{400, "only command calls carry a body"};
        return std::nullopt;
    }

    // A refused request is answered from its head alone, and its connection closed; only a command call's
    // body is read, up to its bound.
    loopback::HttpFront::Admission admission(const loopback::RequestHead& head) const {
        const auto req = request_of(head);
        if (refusal(req)) return {.head_only = true, .refused = true};
        if (req.method != "POST") return {.head_only = true};
        return {.head_only = false, .refused = false, .max_body = kMaxBodyBytes};
    }

    // The body the front read (one with a length) is taken as it is; a chunked one is read here.
    static std::string body_of(const httplib::Request& req, const httplib::ContentReader& read) {
        auto* stream = loopback::RequestStream::current();
        if (auto taken = stream ? stream->take_body() : std::nullopt) return std::move(*taken);
        std::string body;
        if (carries_body(req))
            read([&](const char* data, std::size_t size) {
                body.append(data, size);
                return true;
            });
        return body;
    }

    void invoke(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
        CommandCall call;
        call.name = loopback::percent_decode(req.matches[1].str());
        // A byte body (as a page sends an ArrayBuffer or typed array) is a raw payload, never JSON arguments.
        call.raw_payload = is_byte_body(req);
        std::string body = body_of(req, read);
        call.args_json = call.raw_payload || body.empty() ? "{}" : std::move(body);
        // The refusal checks have seen the bridge token: the caller is the page this server gave out.
        call.origin = main_window_origin();
        // A long answer may be sent while it is made; a range of one is cut from the whole text as before.
        if (!req.has_header("Range")) call.stream = std::make_shared<AnswerStream>();
        const auto stream = call.stream;
        // A call the application answers in place (a file read) is worked on this connection's thread: it
        // waits for neither the event loop nor the blocking pool, and holds up neither.
        std::optional<CommandOutcome> outcome;
        if (stream && app.definition().in_place && !shutting_down())
            outcome = app.definition().in_place(app, call);
        if (!outcome) outcome = answer_from_event_loop(std::move(call));
        if (!outcome) {
            res.status = 503;
            res.set_content(json::quote("the application is shutting down"), "application/json");
            return;
        }
        if (*outcome && stream && stream->answer) {
            write_through();
            send_streamed(std::move(*stream->answer), res);
        } else if (*outcome) {
            // Moved, not copied: a proxied answer of hundreds of MB is held once here.
            res.status = 200;
            res.body = std::move(**outcome);
            res.set_header("Content-Type", kAnswerType);
            if (res.body.size() > kGatheredAnswer) write_through();
        } else {
            res.status = 422;
            res.set_content(json::quote(outcome->error()), kAnswerType);
        }
    }

    // This answer is written by the worker as it is made, at the front's answer deadlines: the server never
    // holds it whole, and a client that falls behind them is cut off as the front would cut it off.
    static void write_through() {
        if (auto* stream = loopback::RequestStream::current())
            stream->write_through(loopback::RequestStream::Pace::AnswerDeadlines);
    }

    bool shutting_down() {
        std::lock_guard lock(pending_mutex);
        return stopping;
    }

    // The call's answer from the dispatcher on the event loop; none once the server is stopping.
    std::optional<CommandOutcome> answer_from_event_loop(CommandCall call) {
        auto answer = std::make_shared<PendingAnswer>();
        auto future = answer->promise.get_future();
        {
            std::lock_guard lock(pending_mutex);
            if (stopping) return std::nullopt;
            pending.insert(answer);
        }
        shell.post([this, call = std::move(call), answer] {
            route_invoke(app, call, [answer](CommandOutcome outcome) { answer->give(std::move(outcome)); });
        });
        CommandOutcome outcome = future.get();
        std::lock_guard lock(pending_mutex);
        pending.erase(answer);
        return outcome;
    }

    // The length goes out in the head as for a whole answer; a write that fails part way cuts the answer
    // short, so the caller sees a broken body, never a wrong one.
    static void send_streamed(StreamedAnswer answer, httplib::Response& res) {
        res.status = 200;
        res.set_content_provider(
            answer.size, kAnswerType,
            [answer = std::make_shared<StreamedAnswer>(std::move(answer))](std::size_t offset, std::size_t,
                                                                           httplib::DataSink& sink) {
                if (offset != 0) return false;
                return answer
                    ->write([&](std::string_view piece) { return sink.write(piece.data(), piece.size()); })
                    .has_value();
            });
    }

    // A preview or pool file, sent from disk by the kernel as the client takes it: the page's worker parses
    // it without the text crossing the page's own thread, and the server never holds it.
    void page_file(const httplib::Request& req, httplib::Response& res) {
        auto opened = open_page_file(app, req.get_param_value("path"));
        std::shared_ptr<const loopback::FileSource> file;
        if (opened) file = loopback::FileSource::share(opened->descriptor());
        if (!file) {
            res.status = 422;
            res.set_content(json::quote(opened ? "reading " + req.get_param_value("path") + " failed"
                                               : opened.error().message()),
                            kAnswerType);
            return;
        }
        res.status = 200;
        res.set_header("Cache-Control", "no-store");
        // A file cut short since it was opened ends the answer early; the page sees a broken body.
        res.set_content_provider(file->size(), kAnswerType,
                                 [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return loopback::write_file_part(sink, file, offset, length);
                                 });
    }

    void events(const httplib::Request&, httplib::Response& res) {
        auto stream = std::make_shared<EventStream>();
        {
            std::lock_guard lock(pending_mutex);
            if (stopping) {
                res.status = 503;
                res.set_content(json::quote("the application is shutting down"), "application/json");
                return;
            }
        }
        {
            std::lock_guard lock(streams_mutex);
            if (streams.size() >= kMaxStreams) {
                res.status = 503;
                res.set_content(json::quote("too many event streams are open"), "application/json");
                return;
            }
            streams.push_back(stream);
        }
        int id = shell.subscribe([stream](const std::string& event, const std::string& payload) {
            {
                std::lock_guard lock(stream->mutex);
                stream->frames.push_back(sse_frame(event, payload));
            }
            stream->wake.notify_one();
        });
        res.set_header("Cache-Control", "no-store");
        // A stream never ends: its worker writes it, each wait for the browser bounded.
        if (auto* connection = loopback::RequestStream::current())
            connection->write_through(loopback::RequestStream::Pace::EachWait);
        res.set_chunked_content_provider(
            "text/event-stream",
            [stream, first = std::make_shared<bool>(true)](std::size_t, httplib::DataSink& sink) {
                if (*first) {
                    *first = false;
                    const std::string hello = ": connected\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                // Waits in short steps, so that a browser that has gone frees its worker within a second
                // instead of at the next event or keep-alive comment.
                std::unique_lock lock(stream->mutex);
                const auto keep_alive_at = real_clock().now() + kKeepAlive;
                for (;;) {
                    const auto step = std::min(keep_alive_at, real_clock().now() + kStreamCheck);
                    real_clock().wait_until(stream->wake, lock, step,
                                            [&] { return stream->closed || !stream->frames.empty(); });
                    const auto* connection = loopback::RequestStream::current();
                    if (stream->closed || (connection && connection->peer_closed())) return false;
                    if (!stream->frames.empty() || real_clock().now() >= keep_alive_at) break;
                }
                std::string out;
                if (stream->frames.empty()) out = ": keep-alive\n\n";
                while (!stream->frames.empty()) {
                    out += stream->frames.front();
                    stream->frames.pop_front();
                }
                lock.unlock();
                return sink.write(out.data(), out.size());
            },
            [this, stream, id](bool) {
                shell.unsubscribe(id);
                std::lock_guard lock(streams_mutex);
                std::erase(streams, stream);
            });
    }

    void asset(const httplib::Request& req, httplib::Response& res) {
        auto found = assets.find(req.path);
        res.set_header("Access-Control-Allow-Origin", origin());
        if (!found) {
            res.status = 500;
            res.set_content(found.error().message(), "text/plain");
            return;
        }
        // The embedded brotli stream goes out as it is to a browser that takes it, the kept decompressed
        // bytes to any other. Both through a provider of known length: the HTTP library compresses a body set
        // whole again (at its slowest quality, on every request), never such a provider.
        const bool as_stored = accepts_encoding(req.get_header_value("Accept-Encoding"), "br");
        std::span<const std::uint8_t> bytes = as_stored ? found->brotli : found->body;
        if (as_stored) res.set_header("Content-Encoding", "br");
        res.set_header("Vary", "Accept-Encoding");
        res.status = 200;
        res.set_content_provider(bytes.size(), std::string(found->media_type),
                                 [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(reinterpret_cast<const char*>(bytes.data()) + offset,
                                                       length);
                                 });
    }

    // Answers every call still waiting, so that no connection thread outlives the server.
    void refuse_pending() {
        std::lock_guard lock(pending_mutex);
        stopping = true;
        for (auto& answer : pending)
            answer->give(std::unexpected(std::string("the application is shutting down")));
    }

    void close_streams() {
        std::lock_guard lock(streams_mutex);
        for (auto& stream : streams) {
            {
                std::lock_guard inner(stream->mutex);
                stream->closed = true;
            }
            stream->wake.notify_all();
        }
    }
};

BridgeServer::BridgeServer(App& app, HeadlessShell& shell, AssetTable assets, std::string token, Clock& clock)
    : impl_(std::make_unique<Impl>(app, shell, assets, std::move(token), clock)) {}

BridgeServer::~BridgeServer() {
    stop();
}

Status BridgeServer::start(int port) {
    auto& s = impl_->server;
    Impl* impl = impl_.get();
    s.set_payload_max_length(kMaxBodyBytes);
    // The front has shown the same head to `admission`: a request refused here carries its body unread, and
    // its connection closes after the answer.
    s.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        auto refused = impl->refusal(req);
        if (!refused) return httplib::Server::HandlerResponse::Unhandled;
        res.status = refused->status;
        res.set_content(json::quote(refused->message), "application/json");
        return httplib::Server::HandlerResponse::Handled;
    });
    s.Post(R"(/bridge/invoke/(.+))",
           [impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
               impl->invoke(req, res, read);
           });
    s.Get(std::string(kPageFileRoute),
          [impl](const httplib::Request& req, httplib::Response& res) { impl->page_file(req, res); });
    s.Get("/bridge/events",
          [impl](const httplib::Request& req, httplib::Response& res) { impl->events(req, res); });
    s.Get(R"(/.*)", [impl](const httplib::Request& req, httplib::Response& res) { impl->asset(req, res); });

    if (port < 0 || port > 65535) return fail("port out of range: " + std::to_string(port));
    if (port == 0) {
        impl->port = s.bind_to_any_port("127.0.0.1");
        if (impl->port <= 0) return fail("binding 127.0.0.1 failed");
    } else {
        if (!s.bind_to_port("127.0.0.1", port))
            return fail("binding 127.0.0.1:" + std::to_string(port) + " failed");
        impl->port = port;
    }
    if (!s.start_listening()) return fail("listening on 127.0.0.1:" + std::to_string(impl->port) + " failed");
    impl->accepting = true;
    return {};
}

void BridgeServer::stop() {
    if (!impl_->accepting) return;
    impl_->accepting = false;
    impl_->refuse_pending();
    impl_->close_streams();
    impl_->server.stop();
}

void BridgeServer::recheck_deadlines() {
    impl_->server.recheck_deadlines();
}

int BridgeServer::port() const {
    return impl_->port;
}
const std::string& BridgeServer::token() const {
    return impl_->token;
}
std::string BridgeServer::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

}  // namespace kelmo::gui
