#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "kelmo/core/clock.hpp"
#include "kelmo/gui/serve.hpp"
#include "serve_fixture.hpp"

namespace kelmo::gui {
namespace {

// Echoes its arguments for "echo", fails "broken" with a text, answers "later" from another thread, and emits
// two events in order for "notify"; declines everything else.
bool test_dispatcher(App& app, const CommandCall& call, CommandReply reply) {
    if (call.name == "echo") {
        reply(call.args_json);
    } else if (call.name == "broken") {
        reply(std::unexpected(std::string("invalid args `request` for command `broken`: \"quoted\"")));
    } else if (call.name == "later") {
        std::thread([reply] { reply(std::string("42")); }).detach();
    } else if (call.name == "streamed" || call.name == "streamed_cut") {
        // An answer of eight bytes in two pieces, or cut after the first; the whole text where the shell
        // streams nothing.
        if (!call.stream) {
            reply(std::string("\"stream\""));
            return true;
        }
        const bool cut = call.name == "streamed_cut";
        call.stream->answer = StreamedAnswer{8, [cut](const auto& sink) -> Status {
                                                 if (!sink("\"str")) return fail("refused");
                                                 if (cut) return fail("the file changed");
                                                 if (!sink("eam\"")) return fail("refused");
                                                 return {};
                                             }};
        reply(std::string());
    } else if (call.name == "sized" || call.name == "streamed_sized") {
        // A string of as many bytes as the arguments say, whole or streamed in pieces of 64 KiB.
        const std::size_t size = std::stoul(call.args_json);
        std::string text = "\"" + std::string(size - 2, 'a') + "\"";
        if (call.name == "sized" || !call.stream) {
            reply(std::move(text));
            return true;
        }
        call.stream->answer = StreamedAnswer{size, [text = std::move(text)](const auto& sink) -> Status {
                                                 for (std::size_t at = 0; at < text.size(); at += 65536)
                                                     if (!sink(std::string_view(text).substr(at, 65536)))
                                                         return fail("refused");
                                                 return {};
                                             }};
        reply(std::string());
    } else if (call.name == "notify") {
        app.emit("first-event", "{\"n\":1}");
        app.emit("second-event", "\"two\nlines\"");
        reply(std::string("null"));
    } else {
        return false;
    }
    return true;
}

TEST(RouteInvoke, ShellCommandsDispatcherAndUnknownNames) {
    HeadlessShell shell;
    AppDefinition definition;
    definition.dispatcher = test_dispatcher;
    App app(shell, definition, fail("none"));
    struct Case {
        const char* name;
        const char* args;
        CommandOutcome outcome;
        CallOrigin origin = main_window_origin();
    };
    const Case cases[] = {
        {"echo", "{\"a\":1}", std::string("{\"a\":1}")},
        {"broken", "{}",
         std::unexpected(std::string("invalid args `request` for command `broken`: \"quoted\""))},
        {"Echo", "{}", std::unexpected(std::string("Command Echo not found"))},
        {"echo\nX-Injected: 1", "{}",
         std::unexpected(std::string("Command \"echo\\nX-Injected: 1\" not found"))},
        {"plugin:event|listen", "{\"event\":\"x\"}", std::string("null")},
        {"plugin:event|unlisten", "{}", std::string("null")},
        {"plugin:updater|check", "{}", std::unexpected(std::string("updater not available"))},
        {"plugin:updater|download_and_install", "{}", std::unexpected(std::string("updater not available"))},
        {"plugin:window|set_title", "{}",
         std::unexpected(std::string("plugin:window|set_title not allowed"))},
        // The guard answers before the shell's own handlers and the dispatcher.
        {"plugin:window|title", "{}",
         std::unexpected(std::string("plugin:window|title is not offered by this shell"))},
        {"plugin:event|listen", "{}",
         std::unexpected(std::string("plugin:event|listen not allowed outside the app's own pages")),
         CallOrigin{"main", false}},
        {"plugin:updater|check", "{}",
         std::unexpected(std::string("plugin:updater|check not allowed in window 'other'")),
         CallOrigin{"other", true}},
        // The application's own commands are outside the grant.
        {"echo", "{}", std::string("{}"), CallOrigin{}},
    };
    for (const auto& c : cases) {
        std::optional<CommandOutcome> got;
        int answers = 0;
        route_invoke(app, {c.name, c.args, false, c.origin}, [&](CommandOutcome o) {
            got = std::move(o);
            ++answers;
        });
        EXPECT_EQ(answers, 1) << c.name;
        EXPECT_EQ(got, c.outcome) << c.name;
    }
}

// One TCP connection to the server, driven byte by byte as a hostile client would; with `receive_buffer`,
// one whose kernel takes little of an answer it does not read.
class RawConnection {
  public:
    explicit RawConnection(int port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    bool send(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What arrives until `done` holds for it, the server closes, or `limit` passes without a byte.
    std::string read_until(const std::function<bool(const std::string&)>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        while (!done(received_) && !closed_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) break;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                closed_ = true;
            else
                received_.append(buf, static_cast<std::size_t>(n));
        }
        return received_;
    }
    // One whole answer with a Content-Length.
    std::string read_answer() {
        return read_until([](const std::string& r) {
            auto end = r.find("\r\n\r\n");
            auto length = r.find("Content-Length: ");
            return end != std::string::npos && length != std::string::npos &&
                   r.size() >= end + 4 + std::stoul(r.substr(length + 16));
        });
    }
    // True once the server has closed the connection (waiting at most `limit`).
    bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        read_until([](const std::string&) { return false; }, limit);
        return closed_;
    }
    std::string take() { return std::exchange(received_, {}); }

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

// The loopback server with the test dispatcher and no interface.
class ServeFixture : public testing::ServeFixtureBase {
  protected:
    void SetUp() override { start(test_dispatcher, AssetTable{}, "0123456789abcdef0123456789abcdef"); }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(30, 0);
        return c;
    }
    httplib::Headers with_token() { return {{"X-Kelmo-Bridge-Token", server->token()}}; }
    std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }
    std::string stream_request() const {
        return "GET /bridge/events HTTP/1.1\r\nHost: " + host() +
               "\r\nX-Kelmo-Bridge-Token: " + server->token() + "\r\n\r\n";
    }
    // Opens an event stream: true when it was accepted, false when it was refused with 503.
    bool open_stream(RawConnection& c) {
        EXPECT_TRUE(c.connected() && c.send(stream_request()));
        std::string got = c.read_until([](const std::string& r) {
            return r.find(": connected\n\n") != std::string::npos || r.find("open\"") != std::string::npos;
        });
        if (got.starts_with("HTTP/1.1 200 ")) return true;
        EXPECT_TRUE(got.starts_with("HTTP/1.1 503 ")) << got;
        EXPECT_TRUE(got.ends_with("\"too many event streams are open\"")) << got;
        return false;
    }
};

TEST_F(ServeFixture, InvokeAnswersResultsErrorsAndRefusals) {
    EXPECT_EQ(server->address(), "http://127.0.0.1:" + std::to_string(server->port()) +
                                     "/?token=0123456789abcdef0123456789abcdef");
    struct Case {
        std::string path;
        std::string body;
        httplib::Headers headers;
        int status;
        std::string answer;
    };
    const std::string token = server->token();
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    const Case cases[] = {
        {"/bridge/invoke/echo", "{\"x\":[1,2]}", with_token(), 200, "{\"x\":[1,2]}"},
        {"/bridge/invoke/later", "{}", with_token(), 200, "42"},
        {"/bridge/invoke/broken", "{}", with_token(), 422,
         "\"invalid args `request` for command `broken`: \\\"quoted\\\"\""},
        {"/bridge/invoke/nope", "{}", with_token(), 422, "\"Command nope not found\""},
        {"/bridge/invoke/plugin%3Aupdater%7Ccheck", "{}", with_token(), 422, "\"updater not available\""},
        // The loopback transport counts as the app's own page in the window "main".
        {"/bridge/invoke/plugin%3Aevent%7Clisten", "{}", with_token(), 200, "null"},
        {"/bridge/invoke/plugin%3Awindow%7Ctitle", "{}", with_token(), 422,
         "\"plugin:window|title is not offered by this shell\""},
        {"/bridge/invoke/echo", "{}", {}, 401, "\"missing or wrong bridge token\""},
        {"/bridge/invoke/echo",
         "{}",
         {{"X-Kelmo-Bridge-Token", token.substr(1) + "0"}},
         401,
         "\"missing or wrong bridge token\""},
        {"/bridge/invoke/echo?token=" + token, "{}", {}, 401, "\"missing or wrong bridge token\""},
        {"/bridge/invoke/echo",
         "{}",
         {{"X-Kelmo-Bridge-Token", token}, {"Origin", "http://evil.example"}},
         403,
         "\"forbidden host or origin\""},
        {"/bridge/invoke/echo",
         "{}",
         {{"X-Kelmo-Bridge-Token", token}, {"Host", "evil.example"}},
         403,
         "\"forbidden host or origin\""},
        {"/bridge/invoke/echo",
         "{}",
         {{"X-Kelmo-Bridge-Token", token}, {"Origin", "http://" + host}},
         200,
         "{}"},
    };
    for (const auto& c : cases) {
        auto c_client = client();
        auto res = c_client.Post(c.path.c_str(), c.headers, c.body, "application/json");
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path;
        EXPECT_EQ(res->body, c.answer) << c.path;
    }
}

// Answers go over loopback as they are, even to a browser that offers brotli or gzip: compressing a capture
// preview of tens of megabytes held it back for minutes.
TEST_F(ServeFixture, AnswersAreNeverCompressed) {
    const std::string big = "\"" + std::string(200'000, 'a') + "\"";
    for (const char* offered : {"br", "gzip", "gzip, deflate, br, zstd"}) {
        auto c = client();
        c.set_decompress(false);
        httplib::Headers headers = with_token();
        headers.emplace("Accept-Encoding", offered);
        auto res = c.Post("/bridge/invoke/echo", headers, big, "application/json");
        ASSERT_TRUE(res) << offered;
        EXPECT_EQ(res->status, 200) << offered;
        EXPECT_EQ(res->get_header_value("Content-Encoding"), "") << offered;
        EXPECT_EQ(res->body, big) << offered;
    }
}

// An answer sent while it is made carries the head of a whole one; one cut short part way never passes for
// a whole answer, and the server goes on serving.
TEST_F(ServeFixture, StreamedAnswersHaveTheHeadOfAWholeOneAndACutOneIsNeverWhole) {
    auto c = client();
    auto whole = c.Post("/bridge/invoke/streamed", with_token(), "{}", "application/json");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "\"stream\"");
    EXPECT_EQ(whole->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(whole->get_header_value("Content-Length"), "8");

    RawConnection raw(server->port());
    ASSERT_TRUE(raw.connected() &&
                raw.send("POST /bridge/invoke/streamed_cut HTTP/1.1\r\nHost: " + host() +
                         "\r\nX-Kelmo-Bridge-Token: " + server->token() + "\r\nContent-Length: 2\r\n\r\n{}"));
    EXPECT_TRUE(raw.closed_by_server());
    const std::string cut = raw.take();
    EXPECT_TRUE(cut.starts_with("HTTP/1.1 200 OK\r\n")) << cut;
    EXPECT_TRUE(cut.ends_with("\r\n\r\n\"str")) << cut;

    auto after = client().Post("/bridge/invoke/echo", with_token(), "{\"n\":1}", "application/json");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "{\"n\":1}");
}

// A call the application answers in place is answered while the event loop is held up, and streamed with
// the head of a whole answer; every other call, and the same call where nothing is streamed, still goes to
// the event loop.
TEST_F(ServeFixture, ACallAnsweredInPlaceNeedsNoEventLoop) {
    std::atomic<int> in_place_calls = 0;
    definition.in_place = [&](App&, const CommandCall& call) -> std::optional<CommandOutcome> {
        if (call.name != "read_here") return std::nullopt;
        ++in_place_calls;
        call.stream->answer = StreamedAnswer{6, [](const auto& sink) -> Status {
                                                 if (!sink("\"her") || !sink("e\"")) return fail("refused");
                                                 return {};
                                             }};
        return std::string();
    };
    std::promise<void> held, release;
    shell.post([&] {
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    auto answered = std::async(std::launch::async, [&] {
        return client().Post("/bridge/invoke/read_here", with_token(), "{}", "application/json");
    });
    // Waits for the answer, not for a time: the limit only ends a broken run.
    const bool answered_while_held = answered.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    auto echoed = std::async(std::launch::async, [&] {
        return client().Post("/bridge/invoke/echo", with_token(), "{\"n\":1}", "application/json");
    });
    auto ranged = std::async(std::launch::async, [&] {
        httplib::Headers headers = with_token();
        headers.emplace("Range", "bytes=0-");
        return client().Post("/bridge/invoke/read_here", headers, "{}", "application/json");
    });
    release.set_value();
    EXPECT_TRUE(answered_while_held);
    const auto here = answered.get();
    ASSERT_TRUE(here);
    EXPECT_EQ(here->status, 200);
    EXPECT_EQ(here->body, "\"here\"");
    EXPECT_EQ(here->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(here->get_header_value("Content-Length"), "6");
    EXPECT_FALSE(here->has_header("Transfer-Encoding"));
    const auto echo = echoed.get();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->body, "{\"n\":1}");
    const auto range = ranged.get();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->status, 422);
    EXPECT_EQ(range->body, "\"Command read_here not found\"");
    EXPECT_EQ(in_place_calls, 1);
    // Refused before it reaches the application.
    EXPECT_EQ(client().Post("/bridge/invoke/read_here", "{}", "application/json")->status, 401);
    EXPECT_EQ(in_place_calls, 1);
}

TEST_F(ServeFixture, RefusedCallsRunNothing) {
    int ran = 0;
    definition.dispatcher = [&](App& a, const CommandCall& call, CommandReply reply) {
        ++ran;
        return test_dispatcher(a, call, std::move(reply));
    };
    auto c = client();
    ASSERT_EQ(c.Post("/bridge/invoke/echo", "{}", "application/json")->status, 401);
    ASSERT_EQ(c.Post("/bridge/invoke/echo", with_token(), "{}", "application/json")->status, 200);
    std::promise<void> done;
    shell.post([&] { done.set_value(); });
    done.get_future().wait();
    EXPECT_EQ(ran, 1);
}

TEST_F(ServeFixture, AByteBodyReachesTheDispatcherAsARawPayload) {
    definition.dispatcher = [](App&, const CommandCall& call, CommandReply reply) {
        reply(call.raw_payload ? std::string("\"bytes " + call.args_json + "\"") : call.args_json);
        return true;
    };
    const std::pair<const char*, const char*> cases[] = {
        {"application/octet-stream", "\"bytes {}\""},
        {"Application/Octet-Stream; x=1", "\"bytes {}\""},
        {"application/json", "{\"a\":1}"},
        {"text/plain", "{\"a\":1}"},
    };
    for (auto [type, answer] : cases) {
        auto c = client();
        auto res = c.Post("/bridge/invoke/any", with_token(), "{\"a\":1}", type);
        ASSERT_TRUE(res) << type;
        EXPECT_EQ(res->body, answer) << type;
    }
}

TEST_F(ServeFixture, StoppingAnswersCallsStillWaitingForTheirCommand) {
    std::promise<void> started;
    CommandReply kept;  // never answered: a command that outlives the run
    definition.dispatcher = [&](App&, const CommandCall&, CommandReply reply) {
        kept = std::move(reply);
        started.set_value();
        return true;
    };
    int status = 0;
    std::string body;
    std::thread caller([&] {
        auto c = client();
        if (auto res =
                c.Post("/bridge/invoke/start_measurement_command", with_token(), "{}", "application/json")) {
            status = res->status;
            body = res->body;
        }
    });
    started.get_future().wait();
    server->stop();
    caller.join();
    EXPECT_EQ(status, 422);
    EXPECT_EQ(body, "\"the application is shutting down\"");
}

TEST_F(ServeFixture, EventsStreamInOrderAsServerSentEvents) {
    auto c = client();
    EXPECT_EQ(c.Get("/bridge/events")->status, 401);

    std::promise<std::string> received;
    std::thread reader([&] {
        auto stream = client();
        std::string text;
        bool sent = false;
        stream.Get(("/bridge/events?token=" + server->token()).c_str(), [&](const char* data, std::size_t n) {
            text.append(data, n);
            if (text.find(": connected\n\n") != std::string::npos && !sent) {
                sent = true;
                std::thread([this] {
                    auto trigger = client();
                    trigger.Post("/bridge/invoke/notify", with_token(), "{}", "application/json");
                }).detach();
            }
            if (text.find("event: second-event") != std::string::npos && text.ends_with("\n\n")) {
                received.set_value(text);
                return false;
            }
            return true;
        });
    });
    std::string text = received.get_future().get();
    reader.join();
    EXPECT_EQ(text,
              ": connected\n\n"
              "event: first-event\ndata: {\"n\":1}\n\n"
              "event: second-event\ndata: \"two\ndata: lines\"\n\n");
}

TEST_F(ServeFixture, RepeatedGuardHeadersAndStrayBodiesAreRefusedBeforeAnyBodyIsRead) {
    const std::string h = host();
    const std::string t = server->token();
    // Each is sent without a body even where one is announced: a refusal must not wait for it. Each
    // connection ends after its answer: what follows is never taken for a request.
    struct Case {
        std::string head;
        std::string answer;
    };
    const Case cases[] = {
        {"POST /bridge/invoke/echo HTTP/1.1\r\nHost: " + h +
             "\r\nHost: evil.com\r\nX-Kelmo-Bridge-Token: " + t + "\r\nContent-Length: 2\r\n\r\n",
         "400 Bad Request|\"duplicate Host header\""},
        {"GET /index.html HTTP/1.1\r\nHost: evil.com\r\nhost: " + h + "\r\n\r\n",
         "400 Bad Request|\"duplicate Host header\""},
        {"POST /bridge/invoke/echo HTTP/1.1\r\nHost: " + h + "\r\nOrigin: http://" + h +
             "\r\nOrigin: http://evil.com\r\nX-Kelmo-Bridge-Token: " + t + "\r\nContent-Length: 2\r\n\r\n",
         "400 Bad Request|\"duplicate Origin header\""},
        {"POST /bridge/invoke/echo HTTP/1.1\r\nHost: " + h + "\r\nX-Kelmo-Bridge-Token: " + t +
             "\r\nX-Kelmo-Bridge-Token: wrong\r\nContent-Length: 2\r\n\r\n",
         "400 Bad Request|\"duplicate X-Kelmo-Bridge-Token header\""},
        {"GET /bridge/events?token=" + t + "&token=wrong HTTP/1.1\r\nHost: " + h + "\r\n\r\n",
         "400 Bad Request|\"duplicate token parameter\""},
        {"POST /bridge/invoke/echo HTTP/1.1\r\nHost: " + h + "\r\nContent-Length: 1000000000\r\n\r\n",
         "401 Unauthorized|\"missing or wrong bridge token\""},
        {"POST /bridge/invoke/echo HTTP/1.1\r\nHost: evil.com\r\nX-Kelmo-Bridge-Token: " + t +
             "\r\nContent-Length: 1000000000\r\n\r\n",
         "403 Forbidden|\"forbidden host or origin\""},
        {"GET /index.html HTTP/1.1\r\nHost: " + h + "\r\nContent-Length: 1000000000\r\n\r\n",
         "400 Bad Request|\"only command calls carry a body\""},
        {"PUT /bridge/invoke/echo HTTP/1.1\r\nHost: " + h + "\r\nX-Kelmo-Bridge-Token: " + t +
             "\r\nTransfer-Encoding: chunked\r\n\r\n",
         "400 Bad Request|\"only command calls carry a body\""},
        // Two lengths leave no safe place for the body to end.
        {"POST /bridge/invoke/echo HTTP/1.1\r\nHost: " + h + "\r\nX-Kelmo-Bridge-Token: " + t +
             "\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\n{}",
         "400 Bad Request|\"malformed Content-Length header\""},
        // Refused at once, not waited for until the head's deadline.
        {"GET /index.html HTTP/1.1\nHost: " + h + "\n\n",
         "400 Bad Request|\"Every line of a request head must end in CR LF, not in a bare LF.\""},
        // Above the bound of a command's arguments, a body is refused from its announced length alone.
        {"POST /bridge/invoke/echo HTTP/1.1\r\nHost: " + h + "\r\nX-Kelmo-Bridge-Token: " + t +
             "\r\nContent-Length: 67108865\r\n\r\n",
         "413 Payload Too Large|\"the request body is larger than 64 MiB\""},
        {"POST /bridge/invoke/echo HTTP/1.1\r\nHost: " + h + "\r\nX-Kelmo-Bridge-Token: " + t +
             "\r\nContent-Length: 268435456000000000000\r\n\r\n",
         "413 Payload Too Large|\"the request body is larger than 64 MiB\""},
        {"NOT A REQUEST\r\n\r\n", "400 Bad Request|"},
    };
    for (const char* length : {"-1", "+2", "1.5", "2, 2", "0x10", "%32"}) {
        SCOPED_TRACE(std::string("Content-Length: ") + length);
        // Refused as it stands, not read as another length and waited for.
        RawConnection conn(server->port());
        ASSERT_TRUE(conn.connected() && conn.send("POST /bridge/invoke/echo HTTP/1.1\r\nHost: " + h +
                                                  "\r\nX-Kelmo-Bridge-Token: " + t +
                                                  "\r\nContent-Length: " + length + "\r\n\r\n"));
        const std::string answer = conn.read_answer();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
        EXPECT_TRUE(answer.ends_with("\"malformed Content-Length header\"")) << answer;
        EXPECT_TRUE(conn.closed_by_server());
    }
    for (const auto& c : cases) {
        RawConnection conn(server->port());
        ASSERT_TRUE(conn.connected() && conn.send(c.head));
        std::string answer = conn.read_answer();
        const auto bar = c.answer.find('|');
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.answer.substr(0, bar) + "\r\n")) << c.head << answer;
        EXPECT_TRUE(answer.ends_with(c.answer.substr(bar + 1))) << c.head << answer;
        EXPECT_TRUE(conn.closed_by_server()) << c.head;
    }
}

TEST_F(ServeFixture, AConnectionCarriesOneRequestAfterAnother) {
    RawConnection conn(server->port());
    const std::string call = "POST /bridge/invoke/echo HTTP/1.1\r\nHost: " + host() +
                             "\r\nX-Kelmo-Bridge-Token: " + server->token() +
                             "\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n";
    // Two calls sent at once, then a third after their answers: all on the one connection, in order.
    ASSERT_TRUE(conn.send(call + "{\"n\":1}" + call + "{\"n\":2}"));
    std::string both = conn.read_until([](const std::string& r) { return r.ends_with("{\"n\":2}"); });
    EXPECT_NE(both.find("\r\n\r\n{\"n\":1}HTTP/1.1 200 OK\r\n"), std::string::npos) << both;
    EXPECT_TRUE(both.ends_with("\r\n\r\n{\"n\":2}")) << both;
    conn.take();
    ASSERT_TRUE(conn.send(call + "{\"n\":3}"));
    EXPECT_TRUE(conn.read_answer().ends_with("\r\n\r\n{\"n\":3}"));
}

// The server's end of a loopback connection of this process: the descriptor whose peer is the client's end.
int server_end_of(int client) {
    sockaddr_in own{};
    socklen_t length = sizeof own;
    if (::getsockname(client, reinterpret_cast<sockaddr*>(&own), &length) != 0) return -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        length = sizeof peer;
        if (fd != client && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == own.sin_port)
            return fd;
    }
    return -1;
}

// An answer goes out as a head and a body, two writes: a connection that held the second back until the
// first was acknowledged would answer every call after its first one delayed acknowledgement late.
TEST_F(ServeFixture, EveryConnectionSendsWithoutDelay) {
    RawConnection conn(server->port());
    ASSERT_TRUE(conn.send("POST /bridge/invoke/echo HTTP/1.1\r\nHost: " + host() +
                          "\r\nX-Kelmo-Bridge-Token: " + server->token() +
                          "\r\nContent-Length: 2\r\n\r\n{}"));
    ASSERT_TRUE(conn.read_answer().ends_with("\r\n\r\n{}"));
    const int served = server_end_of(conn.fd());
    ASSERT_GE(served, 0);
    int no_delay = 0;
    socklen_t length = sizeof no_delay;
    ASSERT_EQ(::getsockopt(served, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length), 0);
    EXPECT_EQ(no_delay, 1);
}

// A client that stops reading its answer holds up nobody else's call, and is cut off once it falls behind
// the answer's deadlines: whether the front sends the answer (one it gathered) or its worker writes it (one
// too large to gather, or one streamed as it is made).
TEST_F(ServeFixture, AReaderThatStopsIsCutOffAndHoldsUpNoOtherCall) {
    struct Case {
        const char* command;
        std::size_t size;
    };
    const Case cases[] = {{"sized", 900'000}, {"sized", 16'000'000}, {"streamed_sized", 16'000'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.size));
        RawConnection slow(server->port(), 4096);
        const std::string head = "POST /bridge/invoke/echo HTTP/1.1\r\nHost: " + host() +
                                 "\r\nX-Kelmo-Bridge-Token: " + server->token() +
                                 "\r\nContent-Length: 2\r\n\r\n{}";
        ASSERT_TRUE(slow.connected() && slow.send(head));
        ASSERT_TRUE(slow.read_answer().ends_with("\r\n\r\n{}"));
        slow.take();
        // The server's end keeps little of an answer for a client that does not read it, as a busy one does.
        const int served = server_end_of(slow.fd());
        ASSERT_GE(served, 0);
        const int small = 4096;
        ASSERT_EQ(::setsockopt(served, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        const std::string size = std::to_string(c.size);
        ASSERT_TRUE(slow.send(std::string("POST /bridge/invoke/") + c.command + " HTTP/1.1\r\nHost: " +
                              host() + "\r\nX-Kelmo-Bridge-Token: " + server->token() +
                              "\r\nContent-Length: " + std::to_string(size.size()) + "\r\n\r\n" + size));
        // It reads the head and a little, then stops.
        slow.read_until([](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; });

        auto other = client().Post("/bridge/invoke/echo", with_token(), "{\"n\":1}", "application/json");
        ASSERT_TRUE(other);
        EXPECT_EQ(other->body, "{\"n\":1}");

        clock.advance(std::chrono::seconds(11));
        server->recheck_deadlines();
        EXPECT_TRUE(slow.closed_by_server());
        const std::string got = slow.take();
        EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got.substr(0, 100);
        EXPECT_LT(got.size(), c.size);
    }
}

// A refused request is answered whole before its connection closes, though the client sends its body
// anyway: what it sent unread never turns the close into a reset that destroys the answer.
TEST_F(ServeFixture, ARefusalWithABodySentAnywayArrivesWholeAndCloses) {
    const std::string body(2'000'000, 'x');
    const std::string length = "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::string h = host();
    const std::pair<std::string, std::string> cases[] = {
        {"POST /bridge/invoke/echo HTTP/1.1\r\nHost: " + h + "\r\nX-Kelmo-Bridge-Token: wrong" + length,
         "HTTP/1.1 401 Unauthorized\r\n|\"missing or wrong bridge token\""},
        {"POST /bridge/invoke/echo HTTP/1.1\r\nHost: evil.example\r\nX-Kelmo-Bridge-Token: " +
             server->token() + length,
         "HTTP/1.1 403 Forbidden\r\n|\"forbidden host or origin\""},
        {"POST /index.html HTTP/1.1\r\nHost: " + h + length,
         "HTTP/1.1 400 Bad Request\r\n|\"only command calls carry a body\""},
    };
    for (const auto& [request, answer] : cases) {
        RawConnection conn(server->port());
        ASSERT_TRUE(conn.connected() && conn.send(request + body)) << request;
        const std::string got = conn.read_answer();
        const auto bar = answer.find('|');
        EXPECT_TRUE(got.starts_with(answer.substr(0, bar))) << request << got;
        EXPECT_TRUE(got.ends_with(answer.substr(bar + 1))) << request << got;
        EXPECT_TRUE(conn.closed_by_server()) << request;
    }
}

TEST_F(ServeFixture, CallsAreAnsweredWhileStreamsAndHalfOpenConnectionsAreHeld) {
    // 40 streams: the first 16 are served, the rest refused, so streams never take every worker.
    std::vector<std::unique_ptr<RawConnection>> streams;
    int accepted = 0;
    for (int i = 0; i < 40; ++i) {
        streams.push_back(std::make_unique<RawConnection>(server->port()));
        accepted += open_stream(*streams.back()) ? 1 : 0;
    }
    EXPECT_EQ(accepted, 16);

    // Connections that never finish their request head, each reopened should the server drop it: 31, one
    // fewer than the waiting room keeps for one address, so that they fill it without pushing out the calls'
    // own connections (more than that churns the room, and which connection goes first is then a race the
    // machine's load decides; pushing out is its own test below).
    constexpr std::size_t kHeld = 31;
    std::atomic<bool> done = false;
    std::thread hostile([&] {
        std::vector<std::unique_ptr<RawConnection>> held(kHeld);
        while (!done) {
            for (auto& c : held) {
                if (c && !c->closed_by_server(std::chrono::milliseconds(0))) continue;
                c = std::make_unique<RawConnection>(server->port());
                c->send("GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\n");
            }
            real_clock().sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Joined however the test ends, so that a failed call is reported rather than ending the run.
    struct StopHostile {
        std::atomic<bool>& done;
        std::thread& thread;
        ~StopHostile() {
            done = true;
            thread.join();
        }
    } stop_hostile{done, hostile};
    // A stalled server would make these wait for the half-open connections' time-outs (or for ever).
    for (int i = 0; i < 5; ++i) {
        httplib::Client c("127.0.0.1", server->port());
        c.set_connection_timeout(30, 0);
        c.set_read_timeout(30, 0);
        auto res = c.Post("/bridge/invoke/echo", with_token(), "{\"i\":" + std::to_string(i) + "}",
                          "application/json");
        ASSERT_TRUE(res) << "call " << i << " was not answered";
        EXPECT_EQ(res->body, "{\"i\":" + std::to_string(i) + "}");
    }
}

TEST_F(ServeFixture, AClosedStreamGivesUpItsPlace) {
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 16; ++i) {
        streams.push_back(std::make_unique<RawConnection>(server->port()));
        ASSERT_TRUE(open_stream(*streams.back()));
    }
    RawConnection refused(server->port());
    EXPECT_FALSE(open_stream(refused));

    streams.front().reset();  // the browser goes away without a word
    bool reopened = false;
    for (int attempt = 0; attempt < 100 && !reopened; ++attempt) {
        RawConnection again(server->port());
        reopened = open_stream(again);
        if (reopened) break;
        real_clock().sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(reopened);
}

// A head is due within 2 s of a connection's arrival: then a connection that sent part of one is answered 408
// and closed, an idle one closed without a word; a moment before, both still wait.
TEST_F(ServeFixture, AHeadThatNeverCompletesIsCutOffAtItsDeadline) {
    RawConnection idle(server->port());
    RawConnection trickle(server->port());
    ASSERT_TRUE(trickle.send("GET /index.html HTTP/1.1\r\nHost: "));
    server->recheck_deadlines();
    for (int i = 0; i < 1999; ++i) {
        // One byte a millisecond, never the empty line: the bytes do not move the deadline.
        ASSERT_TRUE(trickle.send("x"));
        clock.advance(std::chrono::milliseconds(1));
    }
    server->recheck_deadlines();
    EXPECT_FALSE(trickle.closed_by_server(std::chrono::milliseconds(0)));
    EXPECT_FALSE(idle.closed_by_server(std::chrono::milliseconds(0)));
    EXPECT_EQ(trickle.take() + idle.take(), "");
    clock.advance(std::chrono::milliseconds(1));
    server->recheck_deadlines();
    EXPECT_TRUE(trickle.closed_by_server());
    std::string answer = trickle.take();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\"request head not complete in time\"")) << answer;
    EXPECT_TRUE(idle.closed_by_server());
    EXPECT_EQ(idle.take(), "");
}

TEST_F(ServeFixture, OneAddressKeepsAtMost32ConnectionsWaiting) {
    // 100 connections with part of a head each: the oldest 68 are pushed out without a word as newer ones
    // arrive; only the newest 32 are still waiting when the head deadline answers them 408.
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < 100; ++i) {
        waiting.push_back(std::make_unique<RawConnection>(server->port()));
        ASSERT_TRUE(waiting.back()->send("GET /index.html HTTP/1.1\r\n"));
        server->recheck_deadlines();
    }
    clock.advance(std::chrono::seconds(2));
    server->recheck_deadlines();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(waiting[i]->closed_by_server()) << i;
        const std::string answer = waiting[i]->take();
        if (i < 68)
            EXPECT_EQ(answer, "") << i;
        else
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << i << answer;
    }
    auto res = client().Post("/bridge/invoke/echo", with_token(), "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

// Connections whose whole requests come in a burst are each answered: only connections that wait for the
// rest of a request count towards the 32, never one whose request is whole.
TEST_F(ServeFixture, ABurstOfWholeRequestsIsAnsweredWhole) {
    std::vector<std::unique_ptr<RawConnection>> burst;
    for (int i = 0; i < 60; ++i) {
        burst.push_back(std::make_unique<RawConnection>(server->port()));
        const std::string body = "{\"i\":" + std::to_string(i) + "}";
        ASSERT_TRUE(burst.back()->send(
            "POST /bridge/invoke/echo HTTP/1.1\r\nHost: " + host() + "\r\nX-Kelmo-Bridge-Token: " +
            server->token() + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    }
    for (int i = 0; i < 60; ++i)
        EXPECT_TRUE(burst[i]->read_answer().ends_with("\r\n\r\n{\"i\":" + std::to_string(i) + "}")) << i;
}

TEST_F(ServeFixture, AssetsAreServedWithTheAppOriginAnd500OnAMiss) {
    auto res = client().Get("/index.html");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, "asset not found: index.html");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"),
              "http://127.0.0.1:" + std::to_string(server->port()));
}

}  // namespace
}  // namespace kelmo::gui
