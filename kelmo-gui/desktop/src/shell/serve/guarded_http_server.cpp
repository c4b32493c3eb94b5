#include "guarded_http_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connection_stream.hpp"
#include "kelmo/core/clock.hpp"
#include "kelmo/hw/thread_name.hpp"
#include "kelmo/loopback/socket_address.hpp"

namespace kelmo::gui {

namespace {

// The fd of the connection that this worker thread is serving, -1 outside a request.
thread_local int serving_fd = -1;
// Set by a handler that answers without reading the request's body.
thread_local bool close_requested = false;
// How long accepting rests while the process has no descriptor left for a new connection.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);

// Where the request head in `data` ends (after its empty line), or none while it is incomplete.
std::optional<std::size_t> head_end(std::string_view data) {
    for (std::size_t at = data.find('\n'); at != std::string_view::npos; at = data.find('\n', at + 1)) {
        if (at + 1 < data.size() && data[at + 1] == '\n') return at + 2;
        if (at + 2 < data.size() && data[at + 1] == '\r' && data[at + 2] == '\n') return at + 3;
    }
    return std::nullopt;
}

// How a request says where its body ends. `Unknown` (a malformed or repeated length, or a head the
// library could not read) leaves no safe place for the next request to begin.
struct BodyFraming {
    enum class Kind { Length, Chunked, Unknown } kind = Kind::Unknown;
    std::uint64_t length = 0;
};

BodyFraming body_framing(const httplib::Request& req) {
    using Kind = BodyFraming::Kind;
    if (req.has_header("Transfer-Encoding")) return {Kind::Chunked};
    if (!req.has_header("Content-Length")) return {Kind::Length, 0};
    if (req.get_header_value_count("Content-Length") != 1) return {Kind::Unknown};
    const std::string value = req.get_header_value("Content-Length");
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec != std::errc() || end != value.data() + value.size()) return {Kind::Unknown};
    return {Kind::Length, length};
}

void send_closing_answer(int fd, int status, std::string_view reason, std::string_view message) {
    const std::string body = "\"" + std::string(message) + "\"";
    const std::string answer =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

struct GuardedHttpServer::State {
    struct Waiting {
        std::string peer;
        Clock::SteadyTime deadline;
        std::uint64_t order = 0;
        bool partial = false;  // some of a head has arrived
        bool closing = false;  // answered for the last time: what still comes is read and dropped
    };
    struct Arrival {
        int fd;
        std::string peer;
        bool closing;
    };
    struct Ready {
        int fd = -1;
        std::size_t head_bytes = 0;
        std::string peer;
    };
    // A worker thread, handed one connection at a time. It waits on a semaphore of its own, so that the
    // stop wakes every idle worker at once and none has to queue for the shared lock to see it.
    struct Worker {
        std::binary_semaphore handed{0};  // released once for each connection handed over, or for the stop
        Ready next;                       // the connection handed over, set before `handed` is released
        std::thread thread;
    };

    GuardedHttpServer& server;
    ConnectionLimits limits;
    Clock& clock;  // the head deadlines' (accepting's rest after running out of descriptors is real time)
    int epoll_fd = -1;
    int wake_fd = -1;
    int listen_fd = -1;

    std::mutex mutex;
    std::vector<Arrival> admitted;  // handed back by the workers, to be put in the waiting room by its thread
    std::deque<Ready> ready;        // complete heads that found every worker busy
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<Worker*> idle;
    std::set<int> serving;
    std::atomic<bool> stopping{false};
    bool stopped = false;
    // `recheck_deadlines`: the rechecks asked for, and the last one the waiting room has done.
    std::uint64_t rechecks_asked = 0;
    std::uint64_t rechecks_done = 0;
    std::condition_variable rechecked;

    // The waiting room's own, touched by its thread only.
    std::map<int, Waiting> waiting;
    std::uint64_t next_order = 0;
    std::string peeked;
    // While the process has no descriptor left for a new connection, accepting rests until then.
    std::optional<Clock::SteadyTime> accept_resumes;

    std::thread room;

    State(GuardedHttpServer& s, ConnectionLimits l, Clock& c) : server(s), limits(l), clock(c) {
        epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
        wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        watch(wake_fd, EPOLLIN);
        peeked.resize(limits.max_head_bytes);
    }

    void watch(int fd, std::uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event);
    }

    void wake() {
        std::uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }

    // Starts the waiting room on the bound socket; the workers start from it as requests come.
    Status start_accepting(int fd) {
        if (fd < 0) return fail("the server has no bound socket to accept on");
        if (room.joinable()) return fail("the server is accepting already");
        if (::listen(fd, 128) != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
            return fail(fmt::format("preparing the server's socket failed: {}", std::strerror(errno)));
        listen_fd = fd;
        watch(listen_fd, EPOLLIN);
        room = std::thread([this] {
            // The workers start from this thread and carry its name.
            hw::name_this_thread_or_report("kelmo-serve");
            run_room();
        });
        return {};
    }

    // The waiting room ------------------------------------------------------------------------------------

    void run_room() {
        std::vector<epoll_event> events(64);
        for (;;) {
            int timeout_ms = 1000;
            const auto until = [&](Clock::SteadyTime deadline, Clock::SteadyTime now) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
                timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, timeout_ms));
            };
            const auto now = clock.now();
            for (const auto& [fd, w] : waiting) until(w.deadline, now);
            if (accept_resumes) until(*accept_resumes, real_clock().now());
            int n = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), timeout_ms);
            std::vector<Arrival> arrivals;
            std::uint64_t recheck = 0;
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                arrivals.swap(admitted);
                recheck = rechecks_asked;
            }
            for (int i = 0; i < n; ++i) {
                int fd = events[static_cast<std::size_t>(i)].data.fd;
                if (fd == wake_fd) {
                    std::uint64_t count;
                    (void)!::read(wake_fd, &count, sizeof count);
                } else if (fd == listen_fd) {
                    accept_all();
                } else if (waiting.contains(fd)) {
                    look(fd, (events[static_cast<std::size_t>(i)].events &
                              (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
                }
            }
            for (auto& arrival : arrivals) enter(std::move(arrival));
            if (accept_resumes && *accept_resumes <= real_clock().now()) {
                accept_resumes.reset();
                watch(listen_fd, EPOLLIN);
                accept_all();
            }
            expire();
            {
                std::lock_guard lock(mutex);
                rechecks_done = recheck;
            }
            rechecked.notify_all();
        }
        for (const auto& [fd, w] : waiting) ::close(fd);
        waiting.clear();
    }

    void accept_all() {
        for (;;) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // The connection stays queued in the kernel; taken once descriptors are free again.
                    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, listen_fd, nullptr);
                    accept_resumes = real_clock().now() + kAcceptRest;
                }
                return;
            }
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::string ip;
            int port = 0;
            loopback::socket_address(fd, true, ip, port);
            enter({fd, std::move(ip), false});
        }
    }

    void enter(Arrival arrival) {
        const int fd = arrival.fd;
        std::string& peer = arrival.peer;
        std::size_t same_peer = 0;
        int oldest = -1;
        for (const auto& [other, w] : waiting) {
            if (w.peer != peer) continue;
            ++same_peer;
            if (oldest < 0 || w.order < waiting.at(oldest).order) oldest = other;
        }
        if (same_peer >= limits.waiting_per_address && oldest >= 0) drop(oldest);
        waiting[fd] = {std::move(peer), clock.now() + limits.head_deadline, next_order++, false, false};
        watch(fd, EPOLLIN | EPOLLRDHUP | EPOLLET);
        if (arrival.closing) return close_gently(fd);
        look(fd, false);  // the head may be there already
    }

    // Closing a socket that still holds unread bytes makes the kernel reset the connection, and a reset can
    // destroy the last answer before the client has read it. So the sending side is shut first, and what
    // the client still sends (an unread body) is read and dropped until it closes too, or the deadline.
    void close_gently(int fd) {
        ::shutdown(fd, SHUT_WR);
        auto& w = waiting.at(fd);
        w.closing = true;
        w.deadline = clock.now() + limits.head_deadline;
        drain(fd);
    }
    void drain(int fd) {
        for (;;) {
            ssize_t n = ::recv(fd, peeked.data(), peeked.size(), MSG_DONTWAIT);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            return drop(fd);
        }
    }

    // Peeks at what has arrived: a complete head goes to a worker, a closed or oversized one is dropped.
    void look(int fd, bool hung_up) {
        if (waiting.at(fd).closing) return drain(fd);
        ssize_t n = ::recv(fd, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && !hung_up) return;
        if (n <= 0) return drop(fd);
        auto end = head_end(std::string_view(peeked.data(), static_cast<std::size_t>(n)));
        if (end) {
            std::string peer = std::move(waiting.at(fd).peer);
            leave(fd);
            hand_over({fd, *end, std::move(peer)});
            return;
        }
        if (static_cast<std::size_t>(n) >= limits.max_head_bytes) {
            send_closing_answer(fd, 431, "Request Header Fields Too Large", "request head too large");
            return close_gently(fd);
        }
        if (hung_up) return drop(fd);
        waiting.at(fd).partial = true;
    }

    void expire() {
        const auto now = clock.now();
        std::vector<int> late;
        for (const auto& [fd, w] : waiting)
            if (w.deadline <= now) late.push_back(fd);
        for (int fd : late) {
            const auto& w = waiting.at(fd);
            if (w.partial && !w.closing) {
                send_closing_answer(fd, 408, "Request Timeout", "request head not complete in time");
                close_gently(fd);
            } else {
                drop(fd);
            }
        }
    }

    void leave(int fd) {
        ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
        waiting.erase(fd);
    }
    void drop(int fd) {
        leave(fd);
        ::close(fd);
    }

    // The workers -----------------------------------------------------------------------------------------

    // A complete head to an idle worker, to a new one while there are fewer than the limit, else to the
    // queue the next free worker takes from.
    void hand_over(Ready next) {
        std::unique_lock lock(mutex);
        if (stopping) {
            lock.unlock();
            ::close(next.fd);
            return;
        }
        serving.insert(next.fd);
        if (!idle.empty()) {
            Worker* worker = idle.back();
            idle.pop_back();
            worker->next = std::move(next);
            lock.unlock();
            worker->handed.release();
        } else if (workers.size() < limits.workers) {
            auto& worker = workers.emplace_back(std::make_unique<Worker>());
            worker->next = std::move(next);
            worker->thread = std::thread([this, w = worker.get()] { run_worker(*w); });
        } else {
            serving.erase(next.fd);
            ready.push_back(std::move(next));
        }
    }

    void run_worker(Worker& self) {
        for (Ready next = std::move(self.next);;) {
            // Back to the waiting room: for the next request, or to be closed gently.
            const bool keep = serve(next);
            std::unique_lock lock(mutex);
            serving.erase(next.fd);
            if (stopping) {
                lock.unlock();
                ::close(next.fd);
                return;
            }
            admitted.push_back({next.fd, std::move(next.peer), !keep});
            if (!ready.empty()) {
                next = std::move(ready.front());
                ready.pop_front();
                serving.insert(next.fd);
                lock.unlock();
                wake();
                continue;
            }
            idle.push_back(&self);
            lock.unlock();
            wake();
            self.handed.acquire();
            next = std::exchange(self.next, Ready{});
            if (stopping) {
                // Handed over just before the stop: never begun, so closed like the waiting ones.
                if (next.fd >= 0) ::close(next.fd);
                return;
            }
        }
    }

    // One request; true when the connection can carry another.
    bool serve(const Ready& next) {
        ConnectionStream stream(next.fd, limits.io_timeout);
        if (!stream.take_head(next.head_bytes)) return false;
        BodyFraming body;
        bool connection_closed = false;
        serving_fd = next.fd;
        close_requested = false;
        const bool ok = server.process_request(stream, false, connection_closed,
                                               [&](httplib::Request& req) { body = body_framing(req); });
        serving_fd = -1;
        if (!ok || connection_closed || close_requested) return false;
        switch (body.kind) {
            case BodyFraming::Kind::Length:
                return body.length == stream.body_bytes_read();
            case BodyFraming::Kind::Chunked:
                return true;  // a chunked body that was not refused was read by the library to its end
            case BodyFraming::Kind::Unknown:
                return false;
        }
        return false;
    }

    void recheck_deadlines() {
        std::unique_lock lock(mutex);
        if (!room.joinable() || stopping) return;
        const std::uint64_t ticket = ++rechecks_asked;
        lock.unlock();
        wake();
        lock.lock();
        rechecked.wait(lock, [&] { return rechecks_done >= ticket || stopping; });
    }

    // Stops both kinds of threads. Connections being served are shut for reading only: a wait for a body or
    // a stream's wait ends at once, while an answer that is being written (a call refused at shutdown) still
    // reaches its caller.
    void stop() {
        std::vector<Worker*> waiting_workers;
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            stopped = true;
            stopping = true;
            for (int fd : serving) ::shutdown(fd, SHUT_RD);
            waiting_workers.swap(idle);
        }
        rechecked.notify_all();
        wake();
        for (Worker* worker : waiting_workers) worker->handed.release();
        if (room.joinable()) room.join();
        // No worker starts once `stopping` is raised: the list is final.
        for (auto& worker : workers) worker->thread.join();
        for (const auto& r : ready) ::close(r.fd);
        for (const auto& arrival : admitted) ::close(arrival.fd);
        ready.clear();
        admitted.clear();
        ::close(epoll_fd);
        ::close(wake_fd);
    }
};

GuardedHttpServer::GuardedHttpServer(ConnectionLimits limits, Clock& clock)
    : state_(std::make_unique<State>(*this, limits, clock)) {
    // What the answers' Keep-Alive header announces; the waiting room enforces it.
    keep_alive_timeout_sec_ =
        std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limits.head_deadline).count());
}

GuardedHttpServer::~GuardedHttpServer() {
    close();
}

Status GuardedHttpServer::start_accepting() {
    return state_->start_accepting(svr_sock_);
}

void GuardedHttpServer::recheck_deadlines() {
    state_->recheck_deadlines();
}

void GuardedHttpServer::close() {
    state_->stop();
    // The bound socket is this server's to close: the library closes it only from its own accept loop.
    if (const socket_t fd = svr_sock_.exchange(INVALID_SOCKET); fd != INVALID_SOCKET) ::close(fd);
}

void GuardedHttpServer::close_after(httplib::Response& res) {
    res.set_header("Connection", "close");
    close_requested = true;
}

bool GuardedHttpServer::peer_closed() {
    if (serving_fd < 0) return false;
    pollfd p{serving_fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) return true;
    char byte;
    return (p.revents & POLLIN) && ::recv(serving_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace kelmo::gui
