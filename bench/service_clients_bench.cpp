// The local service beside its clients, through HTTP on loopback against a service in this process:
//
// - small answers on one kept-alive connection (creating a project) beside one committed row of the same
//   database, the floor of any call that changes something (goal: within 3x);
// - a timed call while 100 slow connections trickle a head or a body and 30 clients keep sending wrong
//   passwords at once (goal: every call within 1 s), with the process's peak memory;
// - listing 100 projects from 1 and from 8 kept-alive clients at once, beside cpp-httplib's own minimal
//   server answering the same bytes to as many clients, the floor of how far loopback HTTP scales on this
//   machine (goal: 8 clients at least 3x the requests per second of one);
// - a small answer's time beside no other client, and beside 40 clients reading 16 MiB stored files at
//   250 KB/s and 33 that ask for a 4 MiB one and never read it, renewed every 9.5 s (goal: within 0.5 s, the
//   process under 300 MB);
// - five 61 MiB job bodies sent at once, at the edge of the waiting bodies' budget, with the process's peak
//   memory (goal: under 1 GB; the clients send all five from one buffer of their own).

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_service.hpp"
#include "kelmo/service/db.hpp"

namespace {

using namespace kelmo::service;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// As the desktop's client connects: kept alive, without Nagle's delay of its own.
httplib::Client desktop_client(const BenchService& service) {
    auto c = service.client();
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    return c;
}

// A connection to the service on loopback, or -1.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

double ms_since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// The process's peak resident memory in MiB (VmHWM).
double peak_memory_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
    return 0;
}

void BM_SmallAnswersOnOneConnection(benchmark::State& state) {
    BenchService service;
    // The floor: one row committed to the same database (flushed to disk, as every call's change is).
    auto db = Db::open(service.folder / "service.db");
    if (!db) std::abort();
    std::vector<double> rows;
    for (int i = 0; i < 200; ++i) {
        const auto start = Steady::now();
        auto done = (*db)->transaction([&](Connection& sql) {
            return sql.run(
                "INSERT INTO login_failures (identifier, failures, blocked_until_ms) VALUES (?, 1, 0)",
                fmt::format("bench-{}", i));
        });
        if (!done) std::abort();
        rows.push_back(ms_since(start));
    }
    auto client = desktop_client(service);
    std::vector<double> calls;
    int n = 0;
    for (auto _ : state) {
        const auto start = Steady::now();
        auto reply = client.Post("/api/v1/projects", service.auth(),
                                 fmt::format(R"({{"name":"Hall {}"}})", ++n), "application/json");
        if (!reply || reply->status != 201) std::abort();
        calls.push_back(ms_since(start));
    }
    state.counters["call_median_ms"] = median(calls);
    state.counters["row_median_ms"] = median(rows);
    state.counters["ratio_to_row"] = median(calls) / median(rows);
}
BENCHMARK(BM_SmallAnswersOnOneConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Clients that keep the service busy the way hostile ones do, for as long as they live.
class HostileClients {
  public:
    explicit HostileClients(int port) : port_(port) {
        for (int i = 0; i < 30; ++i) threads_.emplace_back([this, i] { sign_in_wrongly(i); });
        threads_.emplace_back([this] { trickle(); });
    }
    ~HostileClients() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_) t.join();
        for (int fd : slow_) ::close(fd);
    }
    std::size_t wrong_sign_ins() const { return sign_ins_; }

  private:
    void sign_in_wrongly(int i) {
        httplib::Client client("127.0.0.1", port_);
        const auto body = fmt::format(R"({{"username":"nobody-{}","password":"wrong password"}})", i);
        while (!finished()) {
            (void)client.Post("/api/v1/auth/login", body, "application/json");
            ++sign_ins_;
        }
    }

    // 100 connections, half sending a head and half a body one byte a second; one that the service has
    // closed (after its deadline) is opened again.
    void trickle() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            for (std::size_t i = 0; i < 100; ++i) {
                if (slow_.size() <= i) slow_.push_back(-1);
                if (slow_[i] < 0 || ::send(slow_[i], "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                    if (slow_[i] >= 0) ::close(slow_[i]);
                    slow_[i] = open_slow(i % 2 == 0);
                }
            }
            changed_.wait_for(lock, 1s, [this] { return done_; });
        }
    }
    int open_slow(bool head) const {
        const int fd = connect_to(port_);
        if (fd < 0) return -1;
        const auto start = fmt::format("POST /api/v1/projects HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", port_);
        const auto text = head ? start + "X-Slow: " : start + "Content-Length: 100000\r\n\r\n{";
        (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        return fd;
    }
    bool finished() {
        std::lock_guard lock(mutex_);
        return done_;
    }

    int port_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::vector<int> slow_;
    std::atomic<std::size_t> sign_ins_ = 0;
    std::vector<std::thread> threads_;
};

// Requests per second of `clients` kept-alive clients at once, each sending `each` GETs of `path`; a
// failed answer ends the bench.
double requests_per_second(int port, const httplib::Headers& headers, const std::string& path, int clients,
                           int each) {
    std::vector<std::thread> threads;
    const auto start = Steady::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            for (int i = 0; i < each; ++i) {
                auto reply = client.Get(path, headers);
                if (!reply || reply->status != 200) std::abort();
            }
        });
    for (auto& t : threads) t.join();
    return clients * each / (ms_since(start) / 1000);
}

// cpp-httplib's minimal server on its own thread pool, answering every GET with one fixed body.
class MinimalServer {
  public:
    explicit MinimalServer(std::string body) : body_(std::move(body)) {
        server_.Get("/list", [this](const httplib::Request&, httplib::Response& reply) {
            reply.set_content(body_, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~MinimalServer() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

  private:
    std::string body_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

void BM_ListingFromOneAndEightClients(benchmark::State& state) {
    BenchService service;
    auto admin = desktop_client(service);
    for (int i = 0; i < 100; ++i) {
        auto made = admin.Post("/api/v1/projects", service.auth(), fmt::format(R"({{"name":"Hall {}"}})", i),
                               "application/json");
        if (!made || made->status != 201) std::abort();
    }
    auto listed = admin.Get("/api/v1/projects", service.auth());
    if (!listed || listed->status != 200) std::abort();
    MinimalServer minimal(listed->body);
    const int port = service.server->port();
    // Warm both (connections' first answers, the page cache) before anything is timed.
    (void)requests_per_second(port, service.auth(), "/api/v1/projects", 8, 50);
    (void)requests_per_second(minimal.port(), {}, "/list", 8, 50);
    // Each round times the service and the floor one after the other, under the same load; the medians of
    // the rounds are printed.
    std::vector<double> one, eight, ratio, floor_ratio;
    for (auto _ : state) {
        one.push_back(requests_per_second(port, service.auth(), "/api/v1/projects", 1, 2000));
        eight.push_back(requests_per_second(port, service.auth(), "/api/v1/projects", 8, 1000));
        const double floor_one = requests_per_second(minimal.port(), {}, "/list", 1, 2000);
        const double floor_eight = requests_per_second(minimal.port(), {}, "/list", 8, 1000);
        ratio.push_back(eight.back() / one.back());
        floor_ratio.push_back(floor_eight / floor_one);
    }
    state.counters["answer_bytes"] = static_cast<double>(listed->body.size());
    state.counters["one_client_per_s"] = median(one);
    state.counters["eight_clients_per_s"] = median(eight);
    state.counters["eight_to_one"] = median(ratio);
    state.counters["floor_eight_to_one"] = median(floor_ratio);
}
BENCHMARK(BM_ListingFromOneAndEightClients)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CallBesideSlowClientsAndWrongSignIns(benchmark::State& state) {
    BenchService service;
    HostileClients hostile(service.server->port());
    auto client = desktop_client(service);
    std::vector<double> calls;
    for (auto _ : state) {
        const auto start = Steady::now();
        auto reply = client.Get("/api/v1/users/me", service.auth());
        if (!reply || reply->status != 200) std::abort();
        calls.push_back(ms_since(start));
    }
    state.counters["call_median_ms"] = median(calls);
    state.counters["call_max_ms"] = *std::max_element(calls.begin(), calls.end());
    state.counters["wrong_sign_ins"] = static_cast<double>(hostile.wrong_sign_ins());
    state.counters["peak_memory_mib"] = peak_memory_mib();
}
BENCHMARK(BM_CallBesideSlowClientsAndWrongSignIns)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);

// Stores `size` bytes as the signed-in user's file `name`.
void store_file(const BenchService& service, const std::string& name, std::size_t size) {
    httplib::MultipartFormDataItems form{{"file", std::string(size, 'k'), name, "application/octet-stream"}};
    auto reply = service.client().Post("/api/v1/files/upload", service.auth(), form);
    if (!reply || reply->status != 200) std::abort();
}

// 40 connections that read a 16 MiB file at 250 KB/s each and ask again when it is whole, and 33 that ask
// for a 4 MiB file and never read, each opened anew every 9.5 s.
class SlowReaders {
  public:
    SlowReaders(int port, std::string token) : port_(port), token_(std::move(token)) {
        thread_ = std::thread([this] { run(); });
    }
    ~SlowReaders() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    std::size_t files_read() const { return files_read_; }

  private:
    struct Reader {
        int fd = -1;
        std::size_t got = 0;
        Steady::time_point opened;
    };

    int ask(const char* name) const {
        const int fd = connect_to(port_);
        const auto request = fmt::format(
            "GET /api/v1/files/raw?path=admin/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer "
            "{}\r\n\r\n",
            name, port_, token_);
        if (fd >= 0) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        return fd;
    }

    void run() {
        constexpr auto kTurn = 100ms;
        constexpr std::size_t kPerTurn = 25'000;  // 250 KB/s
        constexpr std::size_t kAnswer = 16 * 1024 * 1024;
        std::vector<Reader> readers(40), idle(33);
        std::vector<char> buffer(kPerTurn);
        std::unique_lock lock(mutex_);
        while (!done_) {
            const auto now = Steady::now();
            for (auto& r : readers) {
                if (r.fd < 0 || r.got >= kAnswer) {
                    if (r.fd >= 0) ++files_read_;
                    if (r.fd >= 0) ::close(r.fd);
                    r = {ask("sixteen.bin"), 0, now};
                    continue;
                }
                const auto n = ::recv(r.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0) r.got += static_cast<std::size_t>(n);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    ::close(r.fd);
                    r.fd = -1;
                }
            }
            for (auto& r : idle) {
                if (r.fd >= 0 && now - r.opened < 9500ms) continue;
                if (r.fd >= 0) ::close(r.fd);
                r = {ask("four.bin"), 0, now};
            }
            changed_.wait_for(lock, kTurn, [this] { return done_; });
        }
        for (auto& r : readers)
            if (r.fd >= 0) ::close(r.fd);
        for (auto& r : idle)
            if (r.fd >= 0) ::close(r.fd);
    }

    int port_;
    std::string token_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::atomic<std::size_t> files_read_ = 0;
    std::thread thread_;
};

// Argument 0: no other client; 1: beside the slow readers and the ones that never read.
void BM_SmallAnswerBesideSlowReaders(benchmark::State& state) {
    BenchService service;
    store_file(service, "sixteen.bin", 16 * 1024 * 1024);
    store_file(service, "four.bin", 4 * 1024 * 1024);
    std::optional<SlowReaders> readers;
    if (state.range(0) == 1) {
        readers.emplace(service.server->port(), service.token);
        std::this_thread::sleep_for(1s);  // every reader has asked
    }
    auto client = desktop_client(service);
    std::vector<double> calls;
    for (auto _ : state) {
        const auto start = Steady::now();
        auto reply = client.Get("/api/v1/users/me", service.auth());
        if (!reply || reply->status != 200) std::abort();
        calls.push_back(ms_since(start));
        std::this_thread::sleep_for(20ms);  // a call now and then, as a page makes them
    }
    state.counters["call_median_ms"] = median(calls);
    state.counters["call_max_ms"] = *std::max_element(calls.begin(), calls.end());
    state.counters["files_read"] = readers ? static_cast<double>(readers->files_read()) : 0;
    state.counters["peak_memory_mib"] = peak_memory_mib();
}
BENCHMARK(BM_SmallAnswerBesideSlowReaders)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(12.0);

// Sends the whole request on a connection of its own and gives the answer's status (0 for none).
int send_whole(int port, const std::string& head, const std::string& body) {
    const int fd = connect_to(port);
    if (fd < 0) return 0;
    bool sent = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    for (std::size_t at = 0; sent && at < body.size();) {
        const auto n = ::send(fd, body.data() + at, body.size() - at, MSG_NOSIGNAL);
        sent = n > 0;
        if (sent) at += static_cast<std::size_t>(n);
    }
    std::string answer(64, '\0');
    const auto n = sent ? ::recv(fd, answer.data(), answer.size(), 0) : 0;
    ::close(fd);
    return n > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

void BM_FiveJobBodiesAtTheBudgetsEdge(benchmark::State& state) {
    BenchService service;
    const int port = service.server->port();
    // A job of numbers, as a large measurement's would be, just under 61 MiB: in a member the job does not
    // read (0), or as its frequency list, which it checks and keeps (1). Measurement 1 does not exist, so
    // each body is read whole and then answered 404, and nothing runs.
    std::string body = state.range(0) == 0 ? R"({"measurementId":1,"parameters":{"values":[)"
                                           : R"({"measurementId":1,"frequencies":[)";
    while (body.size() < 61 * 1024 * 1024 - 64) body += "0.123456789,-0.98765432,0.5,0.25,1.0e-3,";
    body += state.range(0) == 0 ? "0]}}" : "0]}";
    const auto head = fmt::format(
        "POST /api/v1/jobs HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\nContent-Type: "
        "application/json\r\nContent-Length: {}\r\n\r\n",
        port, service.token, body.size());
    const double before = peak_memory_mib();
    std::vector<int> statuses(5);
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int i = 0; i < 5; ++i)
            senders.emplace_back([&, i] { statuses[i] = send_whole(port, head, body); });
        for (auto& t : senders) t.join();
    }
    state.counters["peak_memory_mib"] = peak_memory_mib();
    state.counters["peak_before_mib"] = before;
    state.counters["answered_503"] = static_cast<double>(std::count(statuses.begin(), statuses.end(), 503));
}
BENCHMARK(BM_FiveJobBodiesAtTheBudgetsEdge)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
