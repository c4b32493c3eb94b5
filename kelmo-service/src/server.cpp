#include "kelmo/service/server.hpp"

#include <httplib.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <thread>

#include "compatibility.hpp"
#include "form_parts.hpp"
#include "jobs_area.hpp"
#include "kelmo/build_settings.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/loopback/guard.hpp"
#include "kelmo/loopback/http_front.hpp"
#include "kelmo/loopback/request_stream.hpp"
#include "kelmo/service/accounts.hpp"
#include "kelmo/service/folder.hpp"
#include "router.hpp"
#include "routes/routes.hpp"
#include "secrets.hpp"

namespace kelmo::service {
namespace {

constexpr std::string_view kApiPrefix = "/api/v1/";
constexpr const char* kExposedHeaders =
    "X-Kelmo-Request-Id, X-Kelmo-Api-Version, X-Kelmo-Server-Version, X-Kelmo-Minimum-Supported-Version, "
    "X-Kelmo-Latest-Version, X-Kelmo-Compatibility-Warning, Content-Type, Content-Length";

// "http://127.0.0.1:<port>" or "http://localhost:<port>" (the page served by the desktop's loopback bridge)
// and the desktop window's own scheme.
bool desktop_origin(std::string_view origin) {
    return origin == "kelmo://localhost" || loopback::loopback_origin(origin);
}

// The answer's body is moved into the response: a listing of thousands of records is megabytes.
void write_answer(httplib::Response& res, Answer& answer) {
    res.status = answer.status;
    for (const auto& h : answer.headers) res.set_header(h.name, h.value);
    // An event stream gets only its status and headers here. `serve` attaches the content provider
    // afterwards, so `answer.stream` must still be in place when this returns.
    if (answer.stream) {
        res.set_header("Cache-Control", "no-store");
        return;
    }
    // HTTP allows neither status a body, so no content type is set either.
    if (answer.status == 204 || answer.status == 304) return;
    const auto content_type = answer.content_type.empty() ? "application/octet-stream" : answer.content_type;
    res.headers.erase("Content-Type");  // as the library's own set_content does
    // An empty file has no bytes to provide and goes on to the in-memory body below.
    if (answer.file && answer.file->size() > 0) {
        // Read before the call, because the capture in the call moves `answer.file` away.
        const auto size = static_cast<std::size_t>(answer.file->size());
        res.set_content_provider(
            size, content_type,
            [file = std::move(answer.file)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return loopback::write_file_part(sink, file, offset, length);
            });
        return;
    }
    res.body = std::move(answer.body);
    res.set_header("Content-Type", content_type);
}

// A file's bytes in memory: for an answer of several ranges, whose parts the library numbers by the size of
// a body in memory.
bool read_whole(const loopback::FileSource& file, std::string& bytes) {
    bytes.resize(static_cast<std::size_t>(file.size()));
    for (std::size_t at = 0; at < bytes.size();) {
        const auto got = ::pread(file.fd(), bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        // Zero here means that the file ends before the size it gave. Going on would send the zero
        // bytes left over from `resize` as if they were content, so the whole read fails.
        if (got <= 0) return false;
        at += static_cast<std::size_t>(got);
    }
    return true;
}

// `write_answer` moves the body out of what it is given, so the constant refusal is first turned
// into an answer of its own.
void write_refusal(httplib::Response& res, const Refusal& refusal) {
    Answer answer = refusal_answer(refusal);
    write_answer(res, answer);
}

// The reason phrases of the refusals the front writes itself.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        // Clients go by the number, so a status not listed here still makes a valid status line.
        default:
            return "Error";
    }
}

// The body's Content-Length (digits only, as the front has made sure), 0 without one.
std::uint64_t announced_length(const httplib::Request& req) {
    const auto text = req.get_header_value("Content-Length");
    std::uint64_t length = 0;
    // `from_chars` leaves `length` at 0 for an empty text and for a number that does not fit 64
    // bits.
    std::from_chars(text.data(), text.data() + text.size(), length);
    return length;
}

// The view returned points into `kept`, which the caller must keep alive and unchanged for as long
// as the view is used. A missing header gives no value, while an empty one gives an empty view and
// is still checked as an origin.
std::optional<std::string_view> origin_of(const httplib::Request& req, std::string& kept) {
    if (!req.has_header("Origin")) return std::nullopt;
    kept = req.get_header_value("Origin");
    return kept;
}

// Made anew for each call of the content provider, since it only refers to the library's sink.
// Once the server is stopping, `write` fails without touching the sink, so a stream that heeds the
// result can end although its client is still connected.
class SinkAdapter final : public StreamSink {
  public:
    SinkAdapter(httplib::DataSink& sink, const std::atomic<bool>& stopping)
        : sink_(sink), stopping_(stopping) {}
    bool write(std::string_view bytes) override { return open() && sink_.write(bytes.data(), bytes.size()); }
    bool open() const override { return !stopping_ && sink_.is_writable(); }

  private:
    httplib::DataSink& sink_;
    const std::atomic<bool>& stopping_;
};

}  // namespace

// The order of the members counts: `state` refers to `*db`, so `db` is made before it and
// destroyed after it. The callbacks in `http` and the accept thread hold this object's address, so
// it must outlive that thread; `~Server` joins the thread before the members go.
struct Server::Impl {
    std::unique_ptr<Db> db;
    ServiceState state;
    Routes routes;
    ServerLimits limits;
    loopback::HttpFront http;
    std::thread thread;
    std::atomic<int> port{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> listen_ended{false};
    std::atomic<std::uint64_t> request_count{0};
    // Half a token: 32 hex digits, or 128 random bits. It is drawn while the object is made, so
    // `init_secrets` must have run by then. `probe_port` compares it to tell this run of the
    // service from another.
    const std::string instance = new_token().substr(0, 32);

    Impl(std::unique_ptr<Db> database, const std::filesystem::path& folder, Clock& clock,
         ServerLimits server_limits)
        : db(std::move(database)),
          state{*db, clock, folder, {}},
          limits(server_limits),
          http(
              clock, server_limits.connections,
              [this](const loopback::RequestHead& head) { return admission(head); },
              [this](const loopback::RequestHead* head, const loopback::Refusal& refusal) {
                  return closing_answer(head, Refusal(refusal.status, refusal.message, refusal.details));
              }) {}

    // Every answer's headers; the CORS ones for the desktop's own origins only.
    std::vector<Header> answer_headers(std::optional<std::string_view> origin) {
        std::vector<Header> headers = {
            {"Server", fmt::format("{}/{}", kServerName, kVersion)},
            {"X-Kelmo-Service-Instance", instance},
            {"X-Kelmo-Request-Id", fmt::format("local-{}", ++request_count)},
            {"X-Kelmo-Api-Version", "1"},
            {"X-Kelmo-Server-Version", std::string(kVersion)},
            {"X-Kelmo-Minimum-Supported-Version", std::string(kMinimumSupportedVersion)},
            {"X-Kelmo-Latest-Version", std::string(kLatestClientVersion)},
        };
        // An accepted origin is echoed back. For any other, the answer goes out without CORS
        // headers, and a browser then keeps it from the page that asked.
        if (origin && desktop_origin(*origin)) {
            headers.push_back({"Access-Control-Allow-Origin", std::string(*origin)});
            headers.push_back({"Vary", "Origin"});
            headers.push_back({"Access-Control-Expose-Headers", kExposedHeaders});
        }
        return headers;
    }

    void common_headers(const httplib::Request& req, httplib::Response& res) {
        std::string origin;
        for (const auto& h : answer_headers(origin_of(req, origin))) res.set_header(h.name, h.value);
    }

    // Checked before any body is read: one Host naming this service, no Origin but the desktop's.
    std::optional<Refusal> refusal(std::size_t hosts, std::string_view host, std::size_t origins,
                                   std::optional<std::string_view> origin) const {
        // A missing Host counts 0 and a doubled one 2, and both are refused: with two, only one of
        // them would have been compared. The port is the one really bound, which `start` stores
        // before the accept thread begins.
        if (hosts != 1 || !loopback::names_this_server(host, port.load()))
            return Refusal(403, "Forbidden", "This service answers only on its loopback address.");
        if (origins > 1) return Refusal(400, "Bad request", "Duplicate Origin header.");
        // A request without an Origin passes: programs that are not browsers, such as the client
        // in `probe_port`, send none.
        if (origin && !desktop_origin(*origin))
            return Refusal(403, "Forbidden", "This origin may not call the service.");
        return std::nullopt;
    }
    std::optional<Refusal> refusal(const httplib::Request& req) const {
        std::string origin;
        return refusal(req.get_header_value_count("Host"), req.get_header_value("Host"),
                       req.get_header_value_count("Origin"), origin_of(req, origin));
    }

    // The largest body the route takes: its own bound, else the form's or the plain body's.
    std::size_t body_bound(const Routes::Found& found, bool form) const {
        if (found.max_body) return *found.max_body;
        return form ? limits.max_body_bytes : limits.max_plain_body_bytes;
    }

    // What the front needs to know once a head is whole: whether the body is wanted at all (a request that
    // is refused from its head is answered without it, and a preflight has none) and how large it may be.
    loopback::HttpFront::Admission admission(const loopback::RequestHead& head) {
        constexpr loopback::HttpFront::Admission kRefused{.head_only = true, .refused = true};
        // These are the checks of `serve`, in the same order, made early to decide about the body;
        // `serve` makes them again to choose the answer. Change the two together, or the front may
        // read a body for a request that is then refused, or withhold one that a handler needs.
        if (refusal(head.count("Host"), head.field("Host").value_or(""), head.count("Origin"),
                    head.field("Origin")))
            return kRefused;
        if (head.method == "OPTIONS") return {.head_only = true};
        const auto path = head.path();
        if (!path.starts_with(kApiPrefix)) return kRefused;
        const auto found = routes.find(head.method, std::string_view(path).substr(kApiPrefix.size()));
        if (!found.handler) return kRefused;
        const bool form = head.field("Content-Type").value_or("").starts_with("multipart/form-data");
        return {.head_only = false, .refused = false, .max_body = body_bound(found, form)};
    }

    // Puts the answer together as raw bytes, without a library response to fill in. `head` may be
    // null; then no origin is known and the CORS headers stay out. The length counts the body's
    // bytes, and the blank line after `Connection: close` separates the headers from the body.
    std::string closing_answer(const loopback::RequestHead* head, const Refusal& refusal) {
        const Answer answer = refusal_answer(refusal);
        std::string out = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, reason_phrase(answer.status));
        for (const auto& h : answer_headers(head ? head->field("Origin") : std::nullopt))
            out += fmt::format("{}: {}\r\n", h.name, h.value);
        out += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                           answer.content_type, answer.body.size());
        return out + answer.body;
    }

    // Reached only after `refusal` has let the request through, so the headers the browser asks
    // for are echoed as they come. It may reuse the permission for 600 seconds, ten minutes,
    // before asking again.
    void preflight(const httplib::Request& req, httplib::Response& res) {
        res.status = 204;
        res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
        if (req.has_header("Access-Control-Request-Headers"))
            res.set_header("Access-Control-Allow-Headers",
                           req.get_header_value("Access-Control-Request-Headers"));
        if (req.get_header_value("Access-Control-Request-Private-Network") == "true")
            res.set_header("Access-Control-Allow-Private-Network", "true");
        res.set_header("Access-Control-Max-Age", "600");
    }

    // Reads a chunked body through the library's reader: raw bytes, or the parts of a form, both bounded.
    std::optional<Refusal> read_body(const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader, std::size_t bound, Request& out) {
        std::size_t total = 0;
        bool too_many = false;
        // Adds before it compares, so a block that is turned away leaves `total` above `bound`,
        // and the end of the function can tell why the read failed. With a bound of 100 and 90
        // bytes read, a block of 10 still fits at exactly 100, while one of 11 makes 101 and stops
        // the reader. In a form only the contents of the parts count, not their headers.
        auto bounded = [&](std::size_t n) {
            total += n;
            return total <= bound;
        };
        bool read = false;
        if (req.is_multipart_form_data()) {
            out.multipart = true;
            // Without a Content-Length this is 0 and nothing is reserved below. The cap at `bound`
            // keeps a large claim from reserving more than the route takes.
            const auto announced = std::min<std::uint64_t>(announced_length(req), bound);
            read = reader(
                [&](const httplib::MultipartFormData& header) {
                    // Checked before the part is added, so a form with exactly `kMaxFormParts`
                    // parts is still read.
                    if (out.parts.size() >= kMaxFormParts) {
                        too_many = true;
                        return false;
                    }
                    if (!out.parts.empty()) out.parts.back().bytes.shrink_to_fit();
                    out.parts.push_back({header.name, header.filename, header.content_type, {}});
                    // The whole form is here already: a part gets the room of what is left of it at once
                    // (given back when the next part begins), so that a large file is not copied again and
                    // again as it grows.
                    if (announced > total)
                        out.parts.back().bytes.reserve(static_cast<std::size_t>(announced - total));
                    return true;
                },
                [&](const char* data, std::size_t n) {
                    if (!bounded(n)) return false;
                    // The library reports a part's header before its bytes, so there is a last
                    // part to append to.
                    out.parts.back().bytes.append(data, n);
                    return true;
                });
        } else {
            read = reader([&](const char* data, std::size_t n) {
                if (!bounded(n)) return false;
                out.body.append(data, n);
                return true;
            });
        }
        if (read) return std::nullopt;
        // A callback that returns false only makes the read fail, so the reason is worked out
        // here: first the count of parts, then the size, either our own bound or the library's
        // limit, which shows as a 413 already in `res`. Whatever remains is a body that was
        // malformed or broke off.
        if (too_many)
            return Refusal(413, "Payload too large",
                           fmt::format("A form may have at most {} parts.", kMaxFormParts));
        if (total > bound || res.status == 413)
            return Refusal(413, "Payload too large",
                           fmt::format("The request body is larger than {} bytes.", bound));
        return Refusal(400, "Bad request", "The request body could not be read.");
    }

    // `reader` is null for the methods that `start` registers without one, GET and OPTIONS. The
    // common headers are set before the first check, so that refusals carry them too.
    void serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        common_headers(req, res);
        if (auto refused = refusal(req)) return write_refusal(res, *refused);
        if (req.method == "OPTIONS") return preflight(req, res);
        if (!req.path.starts_with(kApiPrefix)) return write_refusal(res, Refusal(404, "Not found"));
        // A path such as `/api/v1/jobs/7` leaves `jobs/7`. The view points into `req.path`, so it
        // is copied when it goes into the request below.
        auto rest = std::string_view(req.path).substr(kApiPrefix.size());
        auto found = routes.find(req.method, rest);
        if (!found.handler)
            return write_refusal(res, Refusal(found.other_method ? 405 : 404,
                                              found.other_method ? "Method not allowed" : "Not found"));
        Request request;
        request.method = req.method;
        request.path = std::string(rest);
        // Only the parameters are moved out: `found.handler` and `found.max_body` are still read
        // further down.
        request.params = std::move(found.params);
        for (const auto& [name, value] : req.params) request.query.emplace_back(name, value);
        for (const auto& [name, value] : req.headers) request.headers.push_back({name, value});
        // A request with neither a length nor chunks has no body: reading one would wait for the peer to
        // close.
        const bool has_body = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
        auto* stream = loopback::RequestStream::current();
        // A body with a length was read by the front, whole and within the route's bound, into the string
        // it is taken in here: read once, never copied again (a form's largest part keeps its room).
        auto read_already = reader && has_body && stream ? stream->take_body() : std::nullopt;
        if (read_already && req.is_multipart_form_data()) {
            auto parts = split_form(req.get_header_value("Content-Type"), std::move(*read_already));
            if (!parts) {
                const auto& refused = parts.error();
                return write_refusal(
                    res, Refusal(refused.status, refused.status == 413 ? "Payload too large" : "Bad request",
                                 refused.details));
            }
            request.multipart = true;
            request.parts = std::move(*parts);
        } else if (read_already) {
            request.body = std::move(*read_already);
        } else if (reader && has_body) {
            // A chunked body: the library decodes it, and takes a form apart as it comes.
            const auto bound = body_bound(found, req.is_multipart_form_data());
            if (auto refused = read_body(req, res, *reader, bound, request))
                return write_refusal(res, *refused);
        } else if (!reader) {
            request.body = req.body;
        }
        Context ctx{state, request};
        Checked<Answer> answer = refuse(500, "Internal error");
        // An exception from a handler ends as a refusal of this one request, with the method and
        // path in the error's text to show where it came from.
        try {
            answer = (*found.handler)(ctx);
        } catch (const std::exception& e) {
            answer =
                std::unexpected(Refusal(Error(fmt::format("{} {}: {}", req.method, req.path, e.what()))));
        }
        if (!answer) return write_refusal(res, answer.error());
        // Reading the file into the body and then letting go of it makes `write_answer` take its
        // in-memory branch. With one range or none the file is kept, and its bytes are read only
        // as they are sent.
        if (answer->file && req.ranges.size() > 1) {
            if (!read_whole(*answer->file, answer->body))
                return write_refusal(
                    res, Refusal(Error(fmt::format("{} {}: reading the file failed", req.method, req.path))));
            answer->file.reset();
        }
        write_answer(res, *answer);
        if (answer->stream) {
            auto content_type = answer->content_type.empty() ? "text/event-stream" : answer->content_type;
            // An event stream never ends: its server thread writes it, as the client takes it.
            if (stream) stream->write_through(loopback::RequestStream::Pace::EachWait);
            // The library calls this repeatedly until `sink.done()`. The stream ends when it
            // returns false itself, or when the adapter is closed because the client has left or
            // the server is stopping. The result is true even then, since false would tell the
            // library that the answer was broken off.
            res.set_chunked_content_provider(content_type, [stream = std::move(answer->stream), this](
                                                               std::size_t, httplib::DataSink& sink) {
                SinkAdapter adapter(sink, stopping);
                if (!stream(adapter) || !adapter.open()) sink.done();
                return true;
            });
        }
    }
};

// Asks whatever listens on the port who it is. The answer's status is not looked at, because
// `serve` puts the identifying headers on refusals too. A refused connection means nobody is
// there; another failure, such as no reply within the read timeout, counts as some other program.
PortHolder probe_port(int port, const std::filesystem::path& folder) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(2));
    client.set_read_timeout(std::chrono::seconds(5));
    auto res = client.Get("/api/v1/capabilities");
    if (!res) return res.error() == httplib::Error::Connection ? PortHolder::Nothing : PortHolder::Other;
    std::ifstream file(folder / kInstanceFile);
    std::string instance;
    std::getline(file, instance);
    // The name alone would also match this service running on another folder, so the id in this
    // folder's file must match as well. A missing file and a missing header would both read as
    // empty and compare equal, hence the check for an empty id.
    const bool ours = res->get_header_value("Server").starts_with(std::string(kServerName) + "/") &&
                      !instance.empty() && res->get_header_value("X-Kelmo-Service-Instance") == instance;
    return ours ? PortHolder::ThisService : PortHolder::Other;
}

Result<std::unique_ptr<Server>> Server::open(const std::filesystem::path& folder, Clock& clock,
                                             ServerLimits limits) {
    // Has to come first: making the `Impl` below already draws a random token for its instance id.
    TRY(init_secrets());
    TRY(prepare_service_folder(folder));
    auto db = TRY(Db::open(folder / kDatabaseFile, [&] { return check_no_stale_admin_password(folder); }));
    auto impl = std::make_unique<Impl>(std::move(db), folder, clock, limits);
    register_all_routes(impl->routes);
    TRY(ensure_first_admin(impl->state));
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Joining is needed even after an explicit `stop`: destroying a thread that is still joinable ends
// the process.
Server::~Server() {
    stop();
    wait();
}

Status Server::start(int port) {
    Impl* impl = impl_.get();
    auto& http = impl->http;
    // The library's own ceiling is the form bound. Narrower bounds of single routes come from
    // `body_bound`, through `admission` and `read_body`.
    http.set_payload_max_length(impl->limits.max_body_bytes);
    http.set_error_handler([impl](const httplib::Request& req, httplib::Response& res) {
        // An answer that already has a body was written by `serve` and stays as it is. What
        // remains are errors the library raised itself, which get the same headers and form as the
        // service's other refusals.
        if (!res.body.empty()) return;
        impl->common_headers(req, res);
        auto status = res.status;
        write_refusal(res, Refusal(status, status == 413 ? "Payload too large" : "Bad request"));
    });
    auto plain = [impl](const httplib::Request& req, httplib::Response& res) {
        impl->serve(req, res, nullptr);
    };
    // With a reader in its signature the handler is called before the library takes in the body,
    // so `serve` can refuse a request from its head alone.
    auto with_body = [impl](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) { impl->serve(req, res, &reader); };
    http.Get(".*", plain);
    http.Options(".*", plain);
    http.Post(".*", with_body);
    http.Put(".*", with_body);
    http.Patch(".*", with_body);
    http.Delete(".*", with_body);

    if (port < 0 || port > 65535) return fail(fmt::format("port out of range: {}", port));
    // Port 0 lets the system choose a free port, which `port()` then reports.
    if (port == 0) {
        int bound = http.bind_to_any_port("127.0.0.1");
        if (bound <= 0) return fail("binding 127.0.0.1 failed");
        impl->port = bound;
    } else {
        if (!http.bind_to_port("127.0.0.1", port))
            return fail(fmt::format("binding 127.0.0.1:{} failed (is another service running there?)", port));
        impl->port = port;
    }
    // Started only once the port is bound, so a start that finds it taken never gets as far as the
    // jobs.
    TRY(start_jobs_area(impl->state));
    // Written before the first answer, replaced at every start.
    auto instance_file = impl->state.folder / kInstanceFile;
    // A second start that fails to bind does not reach this line, so the running service's id
    // stays in the file for `probe_port` to compare.
    std::ofstream(instance_file, std::ios::trunc) << impl->instance << "\n";
    impl->thread = std::thread([impl] {
        impl->http.listen_after_bind();
        // Lets the loop below finish even when listening ends before it was ever seen running.
        impl->listen_ended = true;
    });
    // A stop that comes before the accept loop has begun would be lost.
    while (!impl->http.is_running() && !impl->listen_ended) std::this_thread::yield();
    return {};
}

int Server::port() const {
    return impl_->port;
}

void Server::stop() {
    // Set before the event streams are closed, so that a stream woken by the close already finds
    // its adapter shut.
    impl_->stopping = true;
    // Open event streams end now, instead of at their next look at the session.
    if (impl_->state.jobs) impl_->state.jobs->events().close();
    if (impl_->http.is_running()) impl_->http.stop();
}

ServiceState& Server::state() {
    return impl_->state;
}

void Server::wait() {
    // Returns at once when no thread was started or it has been joined already, so the destructor
    // can call it after an explicit `wait`.
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace kelmo::service
