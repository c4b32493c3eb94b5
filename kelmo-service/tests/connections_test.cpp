// The service's connections against real sockets: slow and hostile clients beside ordinary calls, the bounds
// of heads and bodies, requests sent back to back, and the socket settings every answer relies on.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "job_events_client.hpp"
#include "raw_connection.hpp"
#include "service_fixture.hpp"

namespace kelmo::service::testing {
namespace {

using namespace std::chrono_literals;

std::string bearer_line(const std::string& token) {
    return "Authorization: Bearer " + token + "\r\n";
}

// A thread that sends one more byte to each slow connection every so often, for as long as the test runs:
// the way a client keeps a server's per-read time-outs from ever running out.
class Trickler {
  public:
    explicit Trickler(std::vector<RawConnection>& connections)
        : thread_([this, &connections] {
              std::unique_lock lock(mutex_);
              while (!done_) {
                  for (auto& c : connections) (void)c.send("a");
                  done_changed_.wait_for(lock, 2s, [this] { return done_; });
              }
          }) {}
    ~Trickler() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

TEST(ServiceConnections, CallsAreAnsweredWhileSlowClientsAndWrongSignInsRun) {
    InProcessService service;
    const int port = service.port();
    const auto token = service.sign_in("operator");
    std::vector<RawConnection> slow;
    for (int i = 0; i < 50; ++i) {
        // A head that never ends, and a body that never ends.
        slow.emplace_back(port).send("GET /api/v1/users/me HTTP/1.1\r\n" + host_line(port) + "X-Slow: ");
        slow.emplace_back(port).send("POST /api/v1/projects HTTP/1.1\r\n" + host_line(port) +
                                     bearer_line(token) +
                                     "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{");
    }
    Trickler trickler(slow);

    std::atomic<int> refused_otherwise = 0;
    std::vector<std::thread> sign_ins;
    for (int i = 0; i < 30; ++i)
        sign_ins.emplace_back([&, i] {
            auto reply = send_request(port, "POST", "/api/v1/auth/login",
                                      credentials("nobody-" + std::to_string(i % 3), "wrong password"));
            if (reply.status != 401 && reply.status != 429 && reply.status != 503) ++refused_otherwise;
        });
    // What the test waits for is the answer itself; the client's own time-out (60 s) only ends a hung test.
    auto me = send_request(port, "GET", "/api/v1/users/me", "", token);
    EXPECT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.json_text("username"), "operator");
    for (auto& t : sign_ins) t.join();
    EXPECT_EQ(refused_otherwise, 0) << "a wrong sign-in is 401, or 429/503 while others are checked";
}

// The deadlines run on the service's clock, which only the test moves here.
TEST(ServiceConnections, AHeadOrBodyThatDoesNotArriveInTimeIsAnswered408) {
    InProcessService service;
    const int port = service.port();
    const auto token = service.sign_in("operator");
    const std::string head_start = "GET /api/v1/users/me HTTP/1.1\r\n" + host_line(port);
    const std::string rest_of_head = bearer_line(token) + "\r\n";
    const std::string body_head = "PUT /api/v1/preferences HTTP/1.1\r\n" + host_line(port) +
                                  bearer_line(token) +
                                  "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n";

    RawConnection late_head(port), nearly_late_head(port), late_body(port), nearly_late_body(port);
    late_head.send(head_start);
    nearly_late_head.send(head_start);
    late_body.send(body_head + "{");
    nearly_late_body.send(body_head + "{");
    // Every connection is taken in, its deadlines counted from now, before the clock moves: connections are
    // taken in the order they were opened, and this later one is answered.
    EXPECT_EQ(send_request(port, "GET", "/api/v1/capabilities").status, 200);

    service.clock().advance(10s - 1ms);
    nearly_late_head.send(rest_of_head);
    EXPECT_EQ(nearly_late_head.read_answer().status, 200) << "a head within 10 s";
    nearly_late_body.send("}");
    EXPECT_EQ(nearly_late_body.read_answer().status, 200) << "a body within 10 s";

    service.clock().advance(1ms);
    auto head_answer = late_head.read_answer();
    EXPECT_EQ(head_answer.status, 408);
    EXPECT_EQ(head_answer.json_text("details"), "The request head did not arrive within 10 s.");
    EXPECT_EQ(head_answer.header("Connection"), "close");
    EXPECT_TRUE(late_head.closed_by_service());
    auto body_answer = late_body.read_answer();
    EXPECT_EQ(body_answer.status, 408);
    EXPECT_EQ(body_answer.json_text("details"), "The request body did not arrive in time.");
    EXPECT_TRUE(late_body.closed_by_service());
}

TEST(ServiceConnections, ABodyMustKeepComingAtTheRateFloorOnceItsFirstTenSecondsHavePassed) {
    ServerLimits limits;
    limits.connections.body_rate_floor = 1000;  // bytes a second
    InProcessService service(limits);
    const int port = service.port();
    const auto token = service.sign_in("admin");
    RawConnection upload(port);
    upload.send("POST /api/v1/admin/users HTTP/1.1\r\n" + host_line(port) + bearer_line(token) +
                "Content-Type: application/json\r\nContent-Length: 30000\r\n\r\n{" + std::string(9'999, ' '));
    EXPECT_EQ(send_request(port, "GET", "/api/v1/capabilities").status, 200);
    // 10,000 bytes earn 10 s beyond the first 10, and each byte that keeps the body from stalling 1 ms more:
    // at 20 s the body is 19 ms ahead of its floor, at 21 s it is behind.
    for (int second = 1; second <= 20; ++second) {
        service.clock().advance(1s);
        upload.send(" ");
    }
    EXPECT_EQ(send_request(port, "GET", "/api/v1/capabilities").status, 200);
    service.clock().advance(1s);
    auto answer = upload.read_answer();
    EXPECT_EQ(answer.status, 408);
    EXPECT_TRUE(upload.closed_by_service());
}

TEST(ServiceConnections, HeadsBeyondTheirBoundsAreAnswered431BeforeTheyEnd) {
    InProcessService service;
    const int port = service.port();
    const std::string start = "GET /api/v1/capabilities HTTP/1.1\r\n" + host_line(port);
    auto lines = [](int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += "X-Line-" + std::to_string(i) + ": v\r\n";
        return out;
    };
    struct Case {
        const char* what;
        std::string head;
        bool ends;  // the head's empty line is sent
        int status;
    };
    const Case cases[] = {
        {"100 field lines", start + lines(99) + "\r\n", true, 200},
        {"101 field lines", start + lines(100) + "\r\n", true, 431},
        {"100,000 field lines, the answer before the end", start + lines(100'000), false, 431},
        {"one field of 70 KiB", start + "X-Big: " + std::string(70 * 1024, 'b'), false, 431},
    };
    for (const auto& c : cases) {
        RawConnection client(port);
        client.send(c.head);
        auto answer = client.read_answer();
        EXPECT_EQ(answer.status, c.status) << c.what;
        if (c.status == 431) {
            EXPECT_EQ(answer.json_text("message"), "Request header fields too large") << c.what;
            EXPECT_TRUE(client.closed_by_service()) << c.what;
        }
    }
}

TEST(ServiceConnections, RequestsSentInOneWriteAreEachAnsweredInOrder) {
    InProcessService service;
    const int port = service.port();
    const auto token = service.sign_in("operator");
    const std::string get_me =
        "GET /api/v1/users/me HTTP/1.1\r\n" + host_line(port) + bearer_line(token) + "\r\n";
    const std::string preferences = R"({"showReference":true})";
    const std::string put =
        "PUT /api/v1/preferences HTTP/1.1\r\n" + host_line(port) + bearer_line(token) +
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(preferences.size()) +
        "\r\n\r\n" + preferences;
    const std::string chunked =
        "PUT /api/v1/preferences HTTP/1.1\r\n" + host_line(port) + bearer_line(token) +
        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n";
    const std::string get_preferences =
        "GET /api/v1/preferences HTTP/1.1\r\n" + host_line(port) + bearer_line(token) + "\r\n";

    RawConnection client(port);
    client.send(get_me + put + get_preferences + chunked + get_me);
    const int statuses[] = {200, 200, 200, 200, 200};
    std::vector<Reply> answers;
    for (int status : statuses) {
        answers.push_back(client.read_answer());
        EXPECT_EQ(answers.back().status, status) << answers.size();
    }
    EXPECT_EQ(answers[0].json_text("username"), "operator");
    EXPECT_NE(answers[2].body.find(R"("showReference":true)"), std::string::npos) << answers[2].body;
    EXPECT_NE(answers[3].body.find(R"("showReference":false)"), std::string::npos) << answers[3].body;
}

// As curl sends a large upload: the head first, the body only once the service has said to go on.
TEST(ServiceConnections, AClientThatWaitsForContinueIsToldToGoOnOnce) {
    InProcessService service;
    const int port = service.port();
    const auto token = service.sign_in("operator");
    RawConnection client(port);
    client.send("PUT /api/v1/preferences HTTP/1.1\r\n" + host_line(port) + bearer_line(token) +
                "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(client.read_answer().status, 100);
    client.send("{}");
    EXPECT_EQ(client.read_answer().status, 200);
    client.send("GET /api/v1/users/me HTTP/1.1\r\n" + host_line(port) + bearer_line(token) + "\r\n");
    EXPECT_EQ(client.read_answer().status, 200) << "no second 100 before the next answer";
}

TEST(ServiceConnections, ABodyBeyondItsRoutesBoundIsRefusedFromItsAnnouncedLengthAtOnce) {
    ServerLimits limits;
    // A body that is waited for would keep the test waiting for an hour.
    limits.connections.body_stall = 1h;
    InProcessService service(limits);
    const int port = service.port();
    const auto token = service.sign_in("operator");
    const std::string json = "Content-Type: application/json\r\n";
    struct Case {
        const char* what;
        std::string head;
        int status;
        const char* details;
    };
    const Case cases[] = {
        {"1 GB announced",
         "POST /api/v1/projects HTTP/1.1\r\n" + host_line(port) + bearer_line(token) + json +
             "Content-Length: 1000000000\r\n\r\n",
         413, "The request body is larger than 67108864 bytes."},
        {"a form of 1 GB",
         "POST /api/v1/files/upload HTTP/1.1\r\n" + host_line(port) + bearer_line(token) +
             "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 1000000000\r\n\r\n",
         413, "The request body is larger than 68157440 bytes."},
        {"a 60 MiB sign-in",
         "POST /api/v1/auth/login HTTP/1.1\r\n" + host_line(port) + json + "Content-Length: 62914560\r\n\r\n",
         413, "The request body is larger than 8192 bytes."},
        {"a chunk beyond the bound",
         "POST /api/v1/auth/login HTTP/1.1\r\n" + host_line(port) + json +
             "Transfer-Encoding: chunked\r\n\r\n10000\r\n",
         413, "The request body is larger than 8192 bytes."},
        {"a length that is no number",
         "POST /api/v1/projects HTTP/1.1\r\n" + host_line(port) + json + "Content-Length: -1\r\n\r\n", 400,
         "The Content-Length header is not a number."},
    };
    for (const auto& c : cases) {
        RawConnection client(port);
        client.send(c.head);
        auto answer = client.read_answer();
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.json_text("details"), c.details) << c.what;
        EXPECT_EQ(answer.header("X-Kelmo-Api-Version"), "1") << c.what << ": the service's own headers";
        EXPECT_TRUE(client.closed_by_service()) << c.what;
    }
}

// With every deadline an hour away, an answer that waited for one would keep the test waiting for the hour.
TEST(ServiceConnections, FramingFaultsAndRefusalsFromTheHeadAreAnsweredAtOnceAndTheConnectionClosed) {
    ServerLimits limits;
    limits.connections.head_deadline = 1h;
    limits.connections.body_stall = 1h;
    InProcessService service(limits);
    const int port = service.port();
    const auto token = service.sign_in("operator");
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* what;
        std::string request;
        int status;
        const char* details;
    };
    const Case cases[] = {
        {"lines ending in a bare LF", "GET /api/v1/capabilities HTTP/1.1\n" + host + "\n\n", 400,
         "Every line of a request head must end in CR LF, not in a bare LF."},
        {"one field line ending in a bare LF",
         "GET /api/v1/capabilities HTTP/1.1\r\n" + host + "\nAccept: */*\r\n\r\n", 400,
         "Every line of a request head must end in CR LF, not in a bare LF."},
        {"a percent-encoded length",
         "POST /api/v1/projects HTTP/1.1\r\n" + host_line(port) + bearer_line(token) +
             "Content-Type: application/json\r\nContent-Length: %32\r\n\r\n{}",
         400, "The Content-Length header is not a number."},
        {"a foreign Host without a body", "GET /api/v1/capabilities HTTP/1.1\r\nHost: example.com\r\n\r\n",
         403, "This service answers only on its loopback address."},
        {"a foreign Origin without a body",
         "GET /api/v1/capabilities HTTP/1.1\r\n" + host_line(port) + "Origin: https://example.com\r\n\r\n",
         403, "This origin may not call the service."},
        {"a path outside the API", "GET /elsewhere HTTP/1.1\r\n" + host_line(port) + "\r\n", 404, ""},
    };
    for (const auto& c : cases) {
        RawConnection client(port);
        client.send(c.request);
        auto answer = client.read_answer();
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.json_text("details"), c.details) << c.what;
        EXPECT_EQ(answer.header("Connection"), "close") << c.what;
        EXPECT_TRUE(client.closed_by_service()) << c.what;
    }
}

// One server thread, and clients that never read their answers: a stored file larger than what the sockets
// hold, and a listing. Another call is still answered, and the clients are cut off once their answers have
// stalled for the bound, on the clock the test moves.
TEST(ServiceConnections, ClientsThatDoNotReadTheirAnswersHoldNoServerThreadAndAreCutOff) {
    ServerLimits limits;
    limits.connections.workers = 1;
    // A server thread that waited for these clients would wait for the hour.
    limits.connections.write_timeout = 1h;
    InProcessService service(limits);
    const int port = service.port();
    const auto token = service.sign_in("operator");
    const std::string bytes(24 * 1024 * 1024, 'k');
    auto [form, form_type] = form_body({{"file", "large.bin", bytes}});
    ASSERT_EQ(send_request(port, "POST", "/api/v1/files/upload", form, token, {}, form_type).status, 200);
    const std::string file_request = "GET /api/v1/files/raw?path=operator/large.bin HTTP/1.1\r\n" +
                                     host_line(port) + bearer_line(token) + "\r\n";
    std::vector<RawConnection> unread;
    for (int i = 0; i < 3; ++i) unread.emplace_back(port).send(file_request + file_request);
    // Each asks twice: the second answer waits for the first to go out, and never goes either.
    auto me = send_request(port, "GET", "/api/v1/users/me", "", token);
    EXPECT_EQ(me.status, 200);
    RawConnection reader(port);
    reader.send(file_request);
    auto whole = reader.read_answer();
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), bytes.size());
    EXPECT_TRUE(whole.body == bytes) << "the stored file's bytes, sent from the file";

    service.clock().advance(limits.connections.answer_stall);
    for (auto& client : unread) EXPECT_TRUE(client.ended_unread());
    EXPECT_EQ(send_request(port, "GET", "/api/v1/users/me", "", token).status, 200);
}

TEST(ServiceConnections, WholeRequestsWaitingForAServerThreadAreBoundedToo) {
    ServerLimits limits;
    limits.connections.workers = 1;
    limits.connections.max_queued = 2;
    InProcessService service(limits);
    const int port = service.port();
    // An event stream holds the one server thread for as long as it is open.
    JobEventsClient stream(port, service.sign_in("operator"));
    ASSERT_TRUE(stream.wait_connected());
    const std::string request = "GET /api/v1/capabilities HTTP/1.1\r\n" + host_line(port) + "\r\n";
    // Taken in the order they were sent: the first two wait for the thread, the third finds no room.
    std::vector<RawConnection> waiting;
    for (int i = 0; i < 2; ++i) waiting.emplace_back(port).send(request);
    RawConnection third(port);
    third.send(request);
    auto answer = third.read_answer();
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.json_text("details"), "Too many requests are waiting; try again shortly.");
}

// The service's end of the client's connection, in this process's open files.
int service_end_of(int service_port, int client_port) {
    DIR* fds = ::opendir("/proc/self/fd");
    int found = -1;
    while (dirent* entry = fds ? ::readdir(fds) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{}, peer{};
        socklen_t size = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET)
            continue;
        size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
        if (ntohs(local.sin_port) == service_port && ntohs(peer.sin_port) == client_port) found = fd;
    }
    if (fds) ::closedir(fds);
    return found;
}

// The accept queue of the socket listening on 127.0.0.1:port, as the kernel reports it; -1 when not found.
int accept_queue_of(int port) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << 10;  // TCP_LISTEN
    message.request.id.idiag_sport = htons(static_cast<std::uint16_t>(port));
    int queue = -1;
    if (::send(fd, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char buffer[32768];
        for (bool more = true; more;) {
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            auto size = static_cast<unsigned>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, size); h = NLMSG_NEXT(h, size)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    more = false;
                    break;
                }
                const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                // A listening socket's write-queue figure is its accept queue's length.
                if (ntohs(socket->id.idiag_sport) == port) queue = static_cast<int>(socket->idiag_wqueue);
            }
        }
    }
    ::close(fd);
    return queue;
}

TEST(ServiceConnections, AnswersLeaveWithoutNaglesDelayAndABurstOfConnectionsWaitsToBeAccepted) {
    InProcessService service;
    RawConnection client(service.port());
    client.send("GET /api/v1/capabilities HTTP/1.1\r\n" + host_line(service.port()) + "\r\n");
    ASSERT_EQ(client.read_answer().status, 200);
    const int service_end = service_end_of(service.port(), client.local_port());
    ASSERT_GE(service_end, 0);
    int nodelay = 0;
    socklen_t size = sizeof nodelay;
    ASSERT_EQ(::getsockopt(service_end, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
    EXPECT_EQ(nodelay, 1) << "an answer's body waits for the client's delayed acknowledgement of its head";
    EXPECT_GE(accept_queue_of(service.port()), 128);
}

}  // namespace
}  // namespace kelmo::service::testing
