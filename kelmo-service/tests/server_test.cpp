/*
 * Talks to running services over loopback HTTP and checks what a client meets at the edges: which
 * hosts and origins are let in, how errors and oversized requests are answered, and what outlives
 * a damaged file or a kill. Tests on the ServiceTest fixture use its port and sign-in helpers,
 * while those that need other limits start an InProcessService with them. The command line and the
 * refused start are judged by exit codes and by what is printed or left on disk.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "service_fixture.hpp"

namespace kelmo::service::testing {
namespace {

TEST_F(ServiceTest, OnlyItsOwnHostAndTheDesktopsOriginsAreServed) {
    const std::string port_text = std::to_string(port());
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
        const char* allowed_origin;
    };
    // An empty expected origin stands both for requests that sent none and for those refused. The
    // look-alike begins with the loopback address, so a comparison of prefixes would let it in;
    // the https case differs from the bridge in its scheme alone.
    const Case cases[] = {
        {"loopback address", {}, 200, ""},
        {"localhost", {{"Host", "localhost:" + port_text}}, 200, ""},
        {"another host", {{"Host", "kelmo.example:" + port_text}}, 403, ""},
        {"another port", {{"Host", "127.0.0.1:1"}}, 403, ""},
        {"the window", {{"Origin", "kelmo://localhost"}}, 200, "kelmo://localhost"},
        {"the loopback bridge", {{"Origin", "http://127.0.0.1:5173"}}, 200, "http://127.0.0.1:5173"},
        {"the bridge by name", {{"Origin", "http://localhost:40123"}}, 200, "http://localhost:40123"},
        {"a web site", {{"Origin", "https://kelmo.example"}}, 403, ""},
        {"a look-alike", {{"Origin", "http://127.0.0.1.kelmo.example"}}, 403, ""},
        {"no port number", {{"Origin", "http://localhost:x"}}, 403, ""},
        {"https loopback", {{"Origin", "https://127.0.0.1:5173"}}, 403, ""},
    };
    for (const auto& c : cases) {
        auto reply = send_request(port(), "GET", "/api/v1/capabilities", "", "", c.headers);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), c.allowed_origin) << c.what;
        // Checked for the refused requests too: a 403 carries a request id like any other answer.
        EXPECT_TRUE(reply.header("X-Kelmo-Request-Id").starts_with("local-")) << c.what;
    }
}

TEST_F(ServiceTest, PreflightsAllowTheAskedHeadersAndPrivateNetworkAccess) {
    // No token is sent, as browsers put no credentials on a preflight; asking for one here would
    // block the real request that follows.
    auto reply = send_request(port(), "OPTIONS", "/api/v1/projects", "", "",
                              {{"Origin", "http://127.0.0.1:5173"},
                               {"Access-Control-Request-Method", "POST"},
                               {"Access-Control-Request-Headers", "authorization, content-type"},
                               {"Access-Control-Request-Private-Network", "true"}});
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "http://127.0.0.1:5173");
    EXPECT_EQ(reply.header("Access-Control-Allow-Headers"), "authorization, content-type");
    EXPECT_EQ(reply.header("Access-Control-Allow-Private-Network"), "true");
    // Only PATCH is looked for, so the list of methods may grow or change its order without
    // failing the test.
    EXPECT_NE(reply.header("Access-Control-Allow-Methods").find("PATCH"), std::string::npos);
}

TEST_F(ServiceTest, UnknownPathsAndMethodsAnswerInTheErrorShape) {
    // The login path is known but not for DELETE, hence 405 and not 404. A user id that is no
    // number counts as an unknown path, and a path outside /api/v1 still gets the JSON error.
    const std::tuple<const char*, const char*, int, const char*> cases[] = {
        {"GET", "/api/v1/nothing/here", 404, "Not found"},
        {"DELETE", "/api/v1/auth/login", 405, "Method not allowed"},
        {"GET", "/api/v1/admin/users/abc", 404, "Not found"},
        {"GET", "/index.html", 404, "Not found"},
    };
    for (auto [method, path, status, message] : cases) {
        auto reply = send_request(port(), method, path);
        EXPECT_EQ(reply.status, status) << method << " " << path;
        EXPECT_EQ(reply.json_text("message"), message) << method << " " << path;
        EXPECT_TRUE(reply.header("Content-Type").starts_with("application/json")) << path;
    }
}

// Someone ending the day asks the program how it is used: the usage names every command and option, and an
// option it does not know is still refused.
TEST(ServiceCommandLine, HelpPrintsTheUsageAndExitsZero) {
    // Help wins wherever it stands: alone, after a command, or after another option with its
    // value.
    const std::vector<std::string> helps[] = {
        {"--help"}, {"-h"}, {"status", "--help"}, {"--port", "1", "--help"}};
    for (const auto& args : helps) {
        const auto [code, out] = run_service(args);
        EXPECT_EQ(code, 0) << args.front();
        EXPECT_TRUE(out.starts_with("usage: kelmo-service [--data-dir DIR] [--port N]")) << out;
        // The spaces around where and status make them match as words of their own, not as parts
        // of longer ones.
        for (std::string_view part : {"add-user NAME ROLE", " where ", " status ", "KELMO_SERVICE_DATA_DIR",
                                      "KELMO_SERVICE_PORT", "SIGTERM"})
            EXPECT_NE(out.find(part), std::string::npos) << part;
    }
    const auto refused = run_service({"--halp"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "");
}

TEST(ServiceLimits, BodiesBeyondTheBoundAnswer413) {
    ServerLimits limits;
    // Two bounds, of which the plain one is the smaller: 2000 bytes of JSON body exceed 1024 and
    // are refused, a form around 8000 bytes passes under 16384, and one around 20000 does not.
    limits.max_body_bytes = 16384;
    limits.max_plain_body_bytes = 1024;
    InProcessService service(limits);
    auto token = service.sign_in("admin");
    auto big = send_request(service.port(), "POST", "/api/v1/admin/users", std::string(2000, ' '), token);
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.json_text("message"), "Payload too large");
    EXPECT_EQ(big.json_text("details"), "The request body is larger than 1024 bytes.");
    auto [form, form_type] =
        form_body({{"file", "big.json", std::string(8000, 'x')}, {"calibrationVersion", "", "v1"}});
    EXPECT_EQ(send_request(service.port(), "POST", "/api/v1/admin/devices/SN/calibrations", form, token, {},
                           form_type)
                  .status,
              201)
        << "a form may be larger than a plain body";
    auto [huge, huge_type] =
        form_body({{"file", "big.json", std::string(20000, 'x')}, {"calibrationVersion", "", "v2"}});
    EXPECT_EQ(send_request(service.port(), "POST", "/api/v1/admin/devices/SN/calibrations", huge, token, {},
                           huge_type)
                  .status,
              413);

    // 65 parts of one byte each are one more than allowed. The details checked below name the
    // number of parts, which tells this 413 from the one for size.
    std::vector<FormField> fields;
    for (int i = 0; i < 65; ++i) fields.push_back({"f" + std::to_string(i), "", "x"});
    auto [body, type] = form_body(fields);
    auto many =
        send_request(service.port(), "POST", "/api/v1/admin/devices/SN/calibrations", body, token, {}, type);
    EXPECT_EQ(many.status, 413);
    EXPECT_EQ(many.json_text("details"), "A form may have at most 64 parts.");
    // The same token still works after the refusals, so none of them has cost the service its
    // ability to answer.
    EXPECT_EQ(send_request(service.port(), "GET", "/api/v1/users/me", "", token).status, 200);
}

// What the desktop's HTTP client sends for a PATCH or DELETE without a body: neither a length nor chunks.
// The server must answer at once instead of waiting for a body until the peer gives up.
TEST(ServiceLimits, ARequestWithoutLengthOrChunksHasNoBody) {
    ServerLimits limits;
    // With an hour's patience for a stalled body, a server that waited for one would leave the
    // read below hanging; a short limit could end the wait and hide the mistake.
    limits.connections.body_stall = std::chrono::hours(1);
    InProcessService service(limits);
    auto token = service.sign_in("admin");
    for (const char* method : {"PATCH", "DELETE"}) {
        // A raw socket sends exactly the bytes written, whereas an HTTP client library might add a
        // Content-Length of its own.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(service.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        std::string request = std::string(method) +
                              " /api/v1/admin/devices/SN/calibrations/1/activate HTTP/1.1\r\n" +
                              "Host: 127.0.0.1:" + std::to_string(service.port()) +
                              "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
        ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        // "HTTP/1.1 404" is 12 characters, so 12 bytes hold the status, and the zeros left in the
        // 16 end the string.
        char head[16] = {};
        ASSERT_EQ(::read(fd, head, 12), 12);
        ::close(fd);
        // Either status will do as proof that the request was handled without a body: PATCH is
        // served on this path but finds no such calibration, DELETE is not served there.
        EXPECT_EQ(std::string(head), std::string(method) == "PATCH" ? "HTTP/1.1 404" : "HTTP/1.1 405")
            << method;
    }
}

TEST(ServiceDatabase, ADamagedDatabaseIsRefusedAndLeftAsItIs) {
    test_support::TempDir dir;
    // An SQLite file starts with a fixed 16-byte header, which this text lacks. It is not empty
    // either, so it cannot pass for a new database.
    const std::string garbage = "this is not a database, but somebody's notes\n" + std::string(8192, '#');
    {
        // The inner scope closes the stream, and with it writes out the buffer, before the service
        // looks at the file.
        std::ofstream file(dir / "service.db", std::ios::binary);
        file << garbage;
    }
    ServiceProcess service(dir.path());
    EXPECT_FALSE(service.start());
    EXPECT_EQ(service.failure(), "exit code 1");
    EXPECT_EQ(read_text(dir / "service.db"), garbage);
    // A password file would mean the service had gone on to set up a new administrator despite the
    // damaged database.
    EXPECT_FALSE(std::filesystem::exists(dir / "admin-password.txt"));
}

TEST_F(ServiceTest, EveryAcknowledgedChangeOutlivesAKill) {
    std::mutex mutex;
    std::condition_variable acknowledged;
    std::vector<std::string> created;
    // Token and port are taken before the thread starts, so the writer does not use the fixture
    // while kill_and_restart changes it.
    const std::string admin = token("admin");
    const int service_port = port();
    std::thread writer([&] {
        for (int i = 0;; ++i) {
            auto name = "user" + std::to_string(i);
            auto reply =
                send_request(service_port, "POST", "/api/v1/admin/users",
                             R"({"username":")" + name + R"(","password":"pass-)" + name + R"("})", admin);
            // The loop has no other end: the writer posts until a request is not answered with
            // 201, which the kill brings about. A name is recorded only after its 201, so a
            // request cut off midway is not expected in the list.
            if (reply.status != 201) return;
            std::lock_guard lock(mutex);
            created.push_back(name);
            acknowledged.notify_one();
        }
    });
    {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping and after each wake-up, so neither an early
        // notification nor a spurious one matters.
        acknowledged.wait(lock, [&] { return created.size() >= 5; });
    }
    // The lock is released by now, so the writer is still posting when the kill comes and the
    // service dies in the midst of work.
    kill_and_restart();
    // After the join nobody else touches created, so it is read below without the lock.
    writer.join();

    auto listed = send_request(port(), "GET", "/api/v1/admin/users", "",
                               login("admin", password("admin")).json_text("jwtToken"));
    ASSERT_EQ(listed.status, 200);
    // The closing quote is part of what is searched for: without it user1 would be found in
    // user10.
    for (const auto& name : created)
        EXPECT_NE(listed.body.find(R"("username":")" + name + R"(")"), std::string::npos) << name;
    // Signing in shows that the password was kept along with the name. user0 is sure to exist, as
    // the writer starts at 0 and the wait asked for five names.
    EXPECT_EQ(login("user0", "pass-user0").status, 200);
}

}  // namespace
}  // namespace kelmo::service::testing
