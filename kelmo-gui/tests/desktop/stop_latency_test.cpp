// Every stop ends the executable in order, with the status docs/desktop.md gives: a SIGTERM that comes before
// anything has started, one that was held back until the handlers exist, and one while a call waits on a peer
// that never answers. How long a stop takes, idle and under load, is bench/desktop_bench.cpp's figure; the
// bound here only keeps a stop that hangs from hanging the test, generous for a machine at load 30.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "invoke_test_support.hpp"
#include "kelmo/core/json.hpp"

namespace kelmo::gui {
namespace {

using testing::TempDir;

constexpr int kStopLimitMs = 20000;

// A loopback port whose connections the system accepts into the backlog and nobody ever answers.
class SilentPeer {
  public:
    SilentPeer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t length = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentPeer() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1/slow"; }
    // Waits until a caller has connected (the listening socket turns readable).
    bool connected() const {
        pollfd waiting{fd_, POLLIN, 0};
        return ::poll(&waiting, 1, testing::kInvokeLimitSeconds * 1000) == 1;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Sends SIGTERM and answers the exit status once the process has ended, or none when it is still running
// `kStopLimitMs` after the signal (it is then killed). -1 stands for an end by a signal.
std::optional<int> stop_and_wait(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return std::nullopt;
    ::kill(pid, SIGTERM);
    pollfd ended{pidfd, POLLIN, 0};
    const bool in_time = ::poll(&ended, 1, kStopLimitMs) == 1;
    ::close(pidfd);
    if (!in_time) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!in_time) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string proxy_call(const SilentPeer& peer) {
    return R"({"request":{"method":"GET","url":)" + json::quote(peer.url()) + R"(,"headers":[]}})";
}

std::string upload_call(const SilentPeer& peer) {
    return R"({"request":{"url":)" + json::quote(peer.url()) +
           R"(,"headers":[],"fileName":"m.json","dataBase64":"e30=","fields":[]}})";
}

// Whether the process catches SIGTERM yet (its "SigCgt" mask in /proc), or none once it has gone.
std::optional<bool> catches_sigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return std::nullopt;
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("SigCgt:")) continue;
        const auto mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (SIGTERM - 1) & 1) != 0;
    }
    return std::nullopt;
}

// The handlers come before the libraries' own start-up (tens of milliseconds for the window's libraries)
// and long before the server listens: a stop sent the moment they are in place ends the run in order.
TEST(StopLatency, ASigtermAtOnceEndsServeInOrder) {
    for (int run = 0; run < 5; ++run) {
        TempDir home;
        const pid_t pid = testing::start_desktop(home, {"--serve", "0"}, 2, 2);
        ASSERT_GT(pid, 0);
        // Only the dynamic loader runs before the handlers are installed; nothing of the program does.
        for (std::optional<bool> caught = false; caught == false;) caught = catches_sigterm(pid);
        EXPECT_EQ(stop_and_wait(pid), 0) << "run " << run;
    }
}

// Until the application's handlers exist (its loader maps some sixty libraries first), the stop signals are
// held back, by the program the user starts or by whoever started it; the handlers let them through, so one
// sent the moment the process runs ends it through them. The run then ends before it starts its work: --serve
// never serves and --invoke never answers.
TEST(StopLatency, ASigtermHeldBackBeforeTheHandlersEndsTheRunBeforeItStarts) {
    struct Case {
        std::vector<std::string> args;
        int status;  // docs/desktop.md: --serve ends with 0, an --invoke stopped before its answer with 1
    };
    const Case cases[] = {
        {{"--serve", "0"}, 0},
        {{"--invoke", "engine_status"}, 1},
    };
    for (const auto& c : cases) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(c.args.front() + " run " + std::to_string(run));
            TempDir home;
            int out[2];
            ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
            const pid_t pid = testing::start_desktop(home, c.args, out[1], 2, {}, true);
            ::close(out[1]);
            ASSERT_GT(pid, 0);
            EXPECT_EQ(stop_and_wait(pid), c.status);
            std::string printed;
            char buffer[256];
            for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
                printed.append(buffer, static_cast<std::size_t>(got));
            ::close(out[0]);
            EXPECT_EQ(printed, "");
        }
    }
}

TEST(StopLatency, ACallWaitingOnASilentPeerDoesNotHoldUpTheStop) {
    struct Case {
        const char* mode;
        const char* command;
        std::string (*args)(const SilentPeer&);
        // As docs/desktop.md says: the window and --serve end with 0, an --invoke stopped before its answer
        // with 1.
        int status;
    };
    const Case cases[] = {
        {"--invoke", "api_proxy_request", proxy_call, 1},
        {"--invoke", "api_upload_file", upload_call, 1},
        {"--serve", "api_proxy_request", proxy_call, 0},
        {"--serve", "api_upload_file", upload_call, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.command);
        TempDir home;
        SilentPeer peer;
        pid_t pid = -1;
        std::optional<testing::ServeProcess> serve;
        std::thread caller;
        if (std::string_view(c.mode) == "--invoke") {
            pid = testing::start_desktop(home, {"--invoke", c.command, c.args(peer)}, 2, 2);
        } else {
            serve.emplace(home);
            ASSERT_TRUE(serve->started());
            caller = std::thread([&] { (void)serve->call(c.command, c.args(peer)); });
        }
        ASSERT_TRUE(peer.connected());
        if (serve) pid = serve->release();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(stop_and_wait(pid), c.status);
        if (caller.joinable()) caller.join();
    }
}

}  // namespace
}  // namespace kelmo::gui
