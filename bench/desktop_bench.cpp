// The desktop executable's start and stop beside their floors, at idle and under a load the bench makes.
//
//   kelmo-bench-desktop [kelmo-desktop ...]     (default: build/bin/kelmo-desktop beside this bench)
//
// - start: exec to exit of /bin/true, of kelmo-bench-linked-hello (a program that does nothing, linked to
//   every library the application links) and of `kelmo-desktop --invoke engine_status`; the target is the
//   last within 3x the second.
// - handlers: from exec until a SIGTERM can no longer end the process by the signal (held back by the program
//   the user starts, then caught by the application: "SigBlk", "SigCgt" in /proc; target 20 ms at load 16),
//   and until the application catches it.
// - stop: from SIGTERM to the end of the process: --serve stopped the moment its handlers are in place, once
//   it serves, and while a call waits on a peer that never answers; the window (with a display only: run the
//   bench under xvfb-run) at rest, 3 s after its page's process started. Target 100 ms at load 20, the same
//   order as at idle.
// - bridge: one small call (service_address) after another on one kept-alive connection to --serve, beside
//   the same call to a plain HTTP server on loopback that echoes its body (the target: within 3x of it), and
//   beside the transport's own floor, a plain TCP echo of the call's bytes.
//
// KELMO_BENCH_LOADS (default "0 16 20") lists the loads: for each, the bench adds spinning processes until
// the machine's load average would reach it (none where the machine is that busy already; it prints the
// load average measured); "0" stands for the machine as it is. KELMO_BENCH_RUNS (default 7) runs make each
// figure: their median and their worst.

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

double ms_since(Clock::time_point began) {
    return Ms(Clock::now() - began).count();
}

int env_int(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

std::vector<int> loads() {
    const char* text = std::getenv("KELMO_BENCH_LOADS");
    std::istringstream in(text && *text ? text : "0 16 20");
    std::vector<int> out;
    for (int n; in >> n;) out.push_back(n);
    return out;
}

// Processes that only spin, ended (and reaped) when this goes.
class Load {
  public:
    explicit Load(int processes) {
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                for (;;) asm volatile("");
            }
            if (pid > 0) pids_.push_back(pid);
        }
        if (processes > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~Load() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

  private:
    std::vector<pid_t> pids_;
};

// The machine's load average over the last minute.
double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0.0;
    in >> one;
    return one;
}

// A private home for one run of the executable, removed afterwards.
struct Home {
    fs::path path;
    Home() {
        std::string pattern = (fs::temp_directory_path() / "kelmo-bench-desktop-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
        fs::create_directories(path / "tmp");
    }
    ~Home() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;
};

std::vector<std::string> environment(const Home& home, bool display) {
    const std::vector<std::string> own = {
        "HOME",      "XDG_DATA_HOME",   "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR",
        "KELMO_RIG", "KELMO_SIM_SPEED", "DISPLAY",        "WAYLAND_DISPLAY", "KELMO_PROTECTED_STORE"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (std::find(own.begin(), own.end(), entry.substr(0, entry.find('='))) == own.end())
            env.push_back(entry);
    }
    const std::string root = home.path.string();
    for (const std::string& entry :
         {"HOME=" + root, "XDG_DATA_HOME=" + root + "/data", "XDG_CACHE_HOME=" + root + "/cache",
          "TMPDIR=" + root + "/tmp", std::string("KELMO_RIG=simulated"),
          std::string("KELMO_SIM_SPEED=instant"), std::string("KELMO_PROTECTED_STORE=memory")})
        env.push_back(entry);
    if (display) {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

struct Child {
    pid_t pid = -1;
    int out = -1;                 // its standard output, when asked for
    Clock::time_point launched;   // before the fork
    Clock::time_point exec_done;  // once the new program runs
};

// Starts `args` with `env`; its standard error goes nowhere, its standard output to `out` when asked for.
Child launch(const std::vector<std::string>& args, const std::vector<std::string>& env, bool with_out) {
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args, e = env;
    for (auto& s : a) argv.push_back(s.data());
    for (auto& s : e) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int started[2], out[2] = {-1, -1};
    if (::pipe2(started, O_CLOEXEC) != 0 || (with_out && ::pipe2(out, O_CLOEXEC) != 0)) std::abort();
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    Child child;
    child.launched = Clock::now();
    child.pid = ::fork();
    if (child.pid == 0) {
        ::dup2(with_out ? out[1] : null, 1);
        ::dup2(null, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(started[1]);
    ::close(null);
    char ignored;
    while (::read(started[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    child.exec_done = Clock::now();
    ::close(started[0]);
    if (with_out) {
        ::close(out[1]);
        child.out = out[0];
    }
    return child;
}

int wait_end(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Whether the process has SIGTERM in one of its signal masks in /proc ("SigCgt", "SigBlk").
bool sigterm_in(pid_t pid, std::string_view mask) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(mask))
            return (std::stoull(line.substr(mask.size() + 1), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
    return false;
}

bool catches_sigterm(pid_t pid) {
    return sigterm_in(pid, "SigCgt");
}

// Held back (until the handlers exist) or caught: a SIGTERM no longer ends the process by the signal.
bool survives_sigterm(pid_t pid) {
    return sigterm_in(pid, "SigBlk") || catches_sigterm(pid);
}

// Sends SIGTERM and answers the milliseconds until the process has ended (and was reaped).
double stop_time(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto began = Clock::now();
    ::kill(pid, SIGTERM);
    pollfd ended{pidfd, POLLIN, 0};
    ::poll(&ended, 1, 60000);
    const double ms = ms_since(began);
    ::close(pidfd);
    wait_end(pid);
    return ms;
}

std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

struct Figure {
    std::vector<double> ms;
    std::string text() const {
        if (ms.empty()) return "-";
        auto sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        char out[64];
        if (sorted.back() < 10.0)
            std::snprintf(out, sizeof out, "%7.3f ms (worst %7.3f)", sorted[sorted.size() / 2],
                          sorted.back());
        else
            std::snprintf(out, sizeof out, "%7.1f ms (worst %7.1f)", sorted[sorted.size() / 2],
                          sorted.back());
        return out;
    }
    double median() const {
        auto sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
    }
};

int listening_socket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 16);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    port = ntohs(addr.sin_port);
    return fd;
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    return fd;
}

// `kelmo-desktop --serve 0` in its own home, once it serves.
struct Serve {
    Home home;
    Child child;
    int port = 0;
    std::string token;
    explicit Serve(const std::string& exe) {
        child = launch({exe, "--serve", "0"}, environment(home, false), true);
        const std::string line = read_line(child.out);  // serving http://127.0.0.1:PORT/?token=TOKEN
        const auto colon = line.rfind(':');
        const auto slash = line.find("/?token=");
        if (colon == std::string::npos || slash == std::string::npos) std::abort();
        port = std::stoi(line.substr(colon + 1, slash - colon - 1));
        token = line.substr(slash + 8);
    }
    ~Serve() {
        if (child.pid > 0) {
            ::kill(child.pid, SIGKILL);
            wait_end(child.pid);
        }
        ::close(child.out);
    }
    std::string call(const std::string& command, const std::string& body) const {
        return "POST /bridge/invoke/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nX-Kelmo-Bridge-Token: " + token +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }
    pid_t release() { return std::exchange(child.pid, -1); }
};

// Reads one whole answer with a Content-Length; false when the connection ends first.
bool read_answer(int fd) {
    std::string got;
    char buffer[4096];
    for (;;) {
        const auto end = got.find("\r\n\r\n");
        const auto at = got.find("Content-Length: ");
        if (end != std::string::npos && at != std::string::npos &&
            got.size() >= end + 4 + std::stoul(got.substr(at + 16)))
            return true;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

// --- the figures
// ---------------------------------------------------------------------------------------------

Figure exec_to_exit(const std::vector<std::string>& args, int runs) {
    Figure figure;
    for (int i = 0; i < runs; ++i) {
        Home home;
        const Child child = launch(args, environment(home, false), false);
        wait_end(child.pid);
        figure.ms.push_back(ms_since(child.launched));
    }
    return figure;
}

// From exec until `ready` holds for the process.
Figure until(const std::string& exe, bool (*ready)(pid_t), int runs) {
    Figure figure;
    for (int i = 0; i < runs; ++i) {
        Home home;
        const Child child = launch({exe, "--invoke", "engine_status"}, environment(home, false), false);
        // Looked at every 0.1 ms: reading the process's status takes its memory map's lock, which a
        // tighter loop would hold against the loader it measures.
        while (!ready(child.pid) && ::waitpid(child.pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        figure.ms.push_back(ms_since(child.exec_done));
        wait_end(child.pid);
    }
    return figure;
}

Figure serve_stopped_at_once(const std::string& exe, int runs) {
    Figure figure;
    for (int i = 0; i < runs; ++i) {
        Home home;
        const Child child = launch({exe, "--serve", "0"}, environment(home, false), false);
        while (!catches_sigterm(child.pid)) std::this_thread::sleep_for(std::chrono::microseconds(100));
        figure.ms.push_back(stop_time(child.pid));
    }
    return figure;
}

Figure serve_stopped_once_serving(const std::string& exe, int runs) {
    Figure figure;
    for (int i = 0; i < runs; ++i) {
        Serve serve(exe);
        figure.ms.push_back(stop_time(serve.release()));
    }
    return figure;
}

Figure serve_stopped_with_a_call_on_a_silent_peer(const std::string& exe, int runs) {
    Figure figure;
    for (int i = 0; i < runs; ++i) {
        int peer_port = 0;
        const int peer = listening_socket(peer_port);
        Serve serve(exe);
        const int caller = connect_to(serve.port);
        const std::string url = "http://127.0.0.1:" + std::to_string(peer_port) + "/api/v1/slow";
        const std::string call = serve.call(
            "api_proxy_request", R"({"request":{"method":"GET","url":")" + url + R"(","headers":[]}})");
        ::send(caller, call.data(), call.size(), MSG_NOSIGNAL);
        pollfd connected{peer, POLLIN, 0};
        ::poll(&connected, 1, 60000);
        figure.ms.push_back(stop_time(serve.release()));
        ::close(caller);
        ::close(peer);
    }
    return figure;
}

// Whether a process whose parent is `pid` has a name that starts with `name`.
bool has_child_named(pid_t pid, const std::string& name) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == pid && text.substr(open + 1, close - open - 1).starts_with(name)) return true;
    }
    return false;
}

Figure window_stopped(const std::string& exe, int runs) {
    Figure figure;
    for (int i = 0; i < runs; ++i) {
        Home home;
        const Child child = launch({exe}, environment(home, true), false);
        const auto began = Clock::now();
        while (!has_child_named(child.pid, "WebKitWebProces") && ms_since(began) < 60000 &&
               ::waitpid(child.pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The page's first load settles: the stop is timed on a window at rest, as a user ends it.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        figure.ms.push_back(stop_time(child.pid));
    }
    return figure;
}

// `call` sent `calls` times, one after another on one connection to `port`: the time of each answer.
Figure calls_on(int port, const std::string& call, int calls) {
    const int fd = connect_to(port);
    Figure figure;
    for (int i = 0; i < calls; ++i) {
        const auto began = Clock::now();
        ::send(fd, call.data(), call.size(), MSG_NOSIGNAL);
        if (!read_answer(fd)) break;
        figure.ms.push_back(ms_since(began));
    }
    ::close(fd);
    return figure;
}

// One small call after another on one connection. `request_bytes` gets a call's size.
Figure bridge_calls(const std::string& exe, int calls, std::size_t& request_bytes) {
    Serve serve(exe);
    const std::string call = serve.call("service_address", "{}");
    request_bytes = call.size();
    return calls_on(serve.port, call, calls);
}

// The same number of bytes each way through a plain loopback echo.
Figure echo_calls(std::size_t request_bytes, int calls) {
    int port = 0;
    const int listener = listening_socket(port);
    std::thread echo([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) ::send(fd, buffer, n, MSG_NOSIGNAL);
        ::close(fd);
    });
    const int fd = connect_to(port);
    const std::string request(request_bytes, 'x');
    Figure figure;
    std::vector<char> back(request_bytes);
    for (int i = 0; i < calls; ++i) {
        const auto began = Clock::now();
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::size_t got = 0;
        while (got < request_bytes) {
            const ssize_t n = ::recv(fd, back.data() + got, request_bytes - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        figure.ms.push_back(ms_since(began));
    }
    ::close(fd);
    echo.join();
    ::close(listener);
    return figure;
}

// The same call, one after another on one connection, to a plain HTTP server on loopback that answers each
// with its body (cpp-httplib, as the bridge; sending without delay, as the bridge does).
Figure http_echo_calls(int calls) {
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.Post("/bridge/invoke/service_address", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body, "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Figure figure =
        calls_on(port,
                 "POST /bridge/invoke/service_address HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
                 calls);
    server.stop();
    serving.join();
    return figure;
}

void row(const std::string& what, const Figure& figure, const std::string& note = "") {
    std::printf("  %-58s %s%s\n", what.c_str(), figure.text().c_str(), note.c_str());
}

std::string ratio(double over, double under) {
    char out[48];
    std::snprintf(out, sizeof out, "   %.2fx", under > 0 ? over / under : 0.0);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Each figure as it is made: a run takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    std::vector<std::string> desktops;
    for (int i = 1; i < argc; ++i) desktops.push_back(fs::absolute(argv[i]).string());
    if (desktops.empty()) desktops.push_back((here / "kelmo-desktop").string());
    const std::string hello = (here / "kelmo-bench-linked-hello").string();
    const int runs = std::max(1, env_int("KELMO_BENCH_RUNS", 7));
    const bool window = std::getenv("DISPLAY") != nullptr;
    std::printf("%d runs a figure: median (worst)%s\n", runs,
                window ? "" : "; no display, so no window (run under xvfb-run for it)");
    for (int load : loads()) {
        // Enough spinning processes to bring the machine's load to the one asked for, where it is not there
        // already (a shared machine often is).
        const int spinners = std::max(0, load - static_cast<int>(std::lround(load_average())));
        Load spinning(spinners);
        std::printf("\nload %d: %d spinning processes added, load average %.2f\n", load, spinners,
                    load_average());
        const Figure floor = exec_to_exit({"/bin/true"}, runs);
        const Figure linked = exec_to_exit({hello}, runs);
        row("start: /bin/true", floor);
        row("start: a program that does nothing, with the libraries", linked);
        for (const auto& exe : desktops) {
            std::printf(" %s\n", exe.c_str());
            const Figure invoke = exec_to_exit({exe, "--invoke", "engine_status"}, runs);
            row("start: --invoke engine_status", invoke, ratio(invoke.median(), linked.median()) + " of it");
            row("handlers: exec to SIGTERM held back or caught", until(exe, survives_sigterm, runs));
            row("handlers: exec to SIGTERM caught", until(exe, catches_sigterm, runs));
            row("stop: --serve the moment its handlers are in place", serve_stopped_at_once(exe, runs));
            row("stop: --serve once it serves", serve_stopped_once_serving(exe, runs));
            row("stop: --serve with a call waiting on a silent peer",
                serve_stopped_with_a_call_on_a_silent_peer(exe, runs));
            if (window) row("stop: the window once its page runs", window_stopped(exe, runs));
            if (load == 0) {
                std::size_t request_bytes = 0;
                const Figure bridge = bridge_calls(exe, 100, request_bytes);
                const Figure http = http_echo_calls(100);
                const Figure echo = echo_calls(request_bytes, 100);
                row("bridge: a small call on a kept-alive connection", bridge);
                row("bridge: the same call to a plain loopback HTTP echo", http,
                    ratio(bridge.median(), http.median()) + " for the bridge");
                row("bridge: its bytes through a plain loopback TCP echo", echo,
                    ratio(bridge.median(), echo.median()) + " for the bridge");
            }
        }
    }
    return 0;
}
