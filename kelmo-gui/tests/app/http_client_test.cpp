/*
 * Runs perform_http against scripted servers on the loopback interface and checks the answer or
 * the failure it returns. A test gives a LoopbackHttpServer its raw replies, points an
 * HttpClientRequest at it, sets limits and callbacks before the call and compares status, body or
 * failure kind afterwards. What the server recorded shows which calls really went out, and
 * counters filled by the callbacks are read once perform_http has returned.
 */
#include "cloud/http_client.hpp"

#include <gtest/gtest.h>

#include "loopback_http_server.hpp"

namespace kelmo::gui {
namespace {

using testing::LoopbackHttpServer;
using testing::ScriptedReply;

// One minute, so that a redirect, the cap or a stop check decides how a transfer ends, long before
// the timeout could.
constexpr long kGenerousTimeoutMs = 60'000;

// The port in the location must become the server's own for the followed call to arrive there.
// X-Hop marks the first answer, so its headers can be told from the second's.
const std::string kRedirect =
    "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{port}/moved\r\nX-Hop: first\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kDone = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\ndone";

TEST(HttpClient, ARedirectIsHandedBackOrFollowedAsAsked) {
    struct Case {
        bool follow;
        long status;
        std::string body;
        std::size_t requests;
        bool first_hop_header;
    };
    const Case cases[] = {{false, 302, "", 1, true}, {true, 200, "done", 2, false}};
    for (const auto& c : cases) {
        LoopbackHttpServer server({{kRedirect}, {kDone}});
        HttpClientRequest request;
        request.url = server.base() + "/start";
        request.follow_redirects = c.follow;
        request.timeout_ms = kGenerousTimeoutMs;
        auto answer = perform_http(request);
        ASSERT_TRUE(answer) << answer.error().detail;
        EXPECT_EQ(answer->status, c.status) << c.follow;
        EXPECT_EQ(answer->body, c.body) << c.follow;
        // Only the answer handed back keeps its headers.
        EXPECT_EQ(answer->first_header("x-hop").has_value(), c.first_hop_header) << c.follow;
        // Checked with ASSERT because the next step indexes the second request. With following off
        // the count stays at 1 although a second reply is scripted.
        ASSERT_EQ(server.requests().size(), c.requests) << c.follow;
        if (c.follow) {
            EXPECT_TRUE(server.requests()[1].starts_with("GET /moved HTTP/1.1\r\n"));
        }
    }
}

// Both bodies hold 11 bytes against a cap of 10, so a single byte too many must already give
// too_large.
TEST(HttpClient, ABodyAboveTheCapEndsTheTransferAnnouncedOrNot) {
    const std::string cases[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n0123456789A",
        // No length announced: the body ends with the connection and is cut off at the cap.
        "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n0123456789A",
    };
    for (const auto& reply : cases) {
        LoopbackHttpServer server({{reply}});
        HttpClientRequest request;
        request.url = server.base() + "/big";
        request.timeout_ms = kGenerousTimeoutMs;
        request.max_body_bytes = 10;
        auto answer = perform_http(request);
        ASSERT_FALSE(answer) << reply;
        EXPECT_EQ(answer.error().kind, HttpFailureKind::too_large) << reply;
    }
    // A body of exactly the cap is whole.
    LoopbackHttpServer server(
        {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789"}});
    HttpClientRequest request;
    request.url = server.base() + "/fits";
    request.timeout_ms = kGenerousTimeoutMs;
    request.max_body_bytes = 10;
    auto answer = perform_http(request);
    ASSERT_TRUE(answer) << answer.error().detail;
    EXPECT_EQ(answer->body, "0123456789");
}

TEST(HttpClient, TheStopCheckEndsATransferThatWouldOtherwiseWaitForItsTimeout) {
    // The head arrives, the promised body never does.
    LoopbackHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome", true}});
    HttpClientRequest request;
    request.url = server.base() + "/stalled";
    request.timeout_ms = kGenerousTimeoutMs;
    // The chunk callback is told lengths, not contents: "some" brings this to 4, and the next stop
    // check then returns true.
    std::size_t received = 0;
    request.on_chunk = [&](std::size_t length) { received += length; };
    // Stops once part of the body is in, so the check is known to run while the transfer waits.
    request.should_stop = [&] { return received > 0; };
    auto answer = perform_http(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, HttpFailureKind::transfer);
    // This is libcurl's text for an abort by a callback, which tells this end from a timeout.
    EXPECT_EQ(answer.error().summary, "Operation was aborted by an application callback");
    EXPECT_EQ(received, 4u);
}

// An unknown length is reported as no value, not as 0. The 204 answer still gets its start call
// although no chunk ever follows, so the start cannot depend on the first chunk.
TEST(HttpClient, ProgressStartsOnceWithTheAnnouncedLengthOrZeroWithoutABody) {
    struct Case {
        std::string reply;
        std::optional<std::uint64_t> announced;
        std::size_t received;
    };
    const Case cases[] = {
        {kDone, 4, 4},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc", std::nullopt, 3},
        {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", 0, 0},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server({{c.reply}});
        HttpClientRequest request;
        request.url = server.base() + "/file";
        request.timeout_ms = kGenerousTimeoutMs;
        // Collected in a list so that a second start call would show up as a second entry.
        std::vector<std::optional<std::uint64_t>> starts;
        std::size_t received = 0;
        request.on_start = [&](std::optional<std::uint64_t> length) { starts.push_back(length); };
        request.on_chunk = [&](std::size_t length) { received += length; };
        auto answer = perform_http(request);
        ASSERT_TRUE(answer) << answer.error().detail;
        ASSERT_EQ(starts.size(), 1u) << c.reply;
        EXPECT_EQ(starts[0], c.announced) << c.reply;
        EXPECT_EQ(received, c.received) << c.reply;
    }
}

// Sets an environment variable while it lives.
class EnvironmentVariable {
  public:
    EnvironmentVariable(const char* name, const std::string& value) : name_(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentVariable() { ::unsetenv(name_); }
    // A copy would unset the variable in its destructor while the original still relies on it.
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

  private:
    // Just the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name_;
};

TEST(HttpClient, ACallToThisMachineNeverGoesThroughAProxy) {
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        LoopbackHttpServer proxy(
            {{"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied"}});
        LoopbackHttpServer service({{kDone}});
        // Declared after both servers, so the variables are unset before the servers they concern
        // are destroyed.
        EnvironmentVariable http_proxy("http_proxy", proxy.base());
        // The exception list names some other host, so the environment exempts neither address and
        // the client itself has to leave the proxy out.
        EnvironmentVariable no_proxy("no_proxy", "example.invalid");
        HttpClientRequest request;
        request.url = "http://" + host + ":" + std::to_string(service.port()) + "/api";
        request.header_lines = {"Authorization: Bearer secret"};
        request.timeout_ms = kGenerousTimeoutMs;
        auto answer = perform_http(request);
        ASSERT_TRUE(answer) << answer.error().detail;
        EXPECT_EQ(answer->body, "done") << host;
        // The body alone shows who answered; the empty record also shows that the authorization
        // header never reached the proxy.
        EXPECT_TRUE(proxy.requests().empty()) << host;
    }
}

}  // namespace
}  // namespace kelmo::gui
