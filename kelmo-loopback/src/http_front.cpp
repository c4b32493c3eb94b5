#include "kelmo/loopback/http_front.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "kelmo/loopback/outgoing_answer.hpp"
#include "kelmo/loopback/request_stream.hpp"

namespace kelmo::loopback {
namespace {

using namespace std::chrono_literals;

// What one read takes off a connection: a pipelined request beyond the one being read waits in the
// connection's buffer, never more than this.
constexpr std::size_t kReadSize = 64 * 1024;
// What a closing connection reads and drops at one turn, so that one client cannot keep the reader to itself.
constexpr std::size_t kDrainPerTurn = 1024 * 1024;
// The reading thread looks at the deadlines at least this often.
constexpr auto kLongestWait = 1000ms;
// The accept queue: a burst of connections waits there instead of being dropped (and retried a second
// later) by the kernel before the accept loop sees it.
constexpr int kAcceptQueue = 128;
// How long accepting rests while the process has no descriptor left for a new connection.
constexpr auto kAcceptRest = 100ms;

long long whole_seconds(std::chrono::milliseconds d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// One client connection: the request it is sending, or the answer it is taking.
struct Peer {
    enum class Phase { Head, Body, Answer, Closing };

    int fd = -1;
    // Received and not yet served: the request being read (its head, and a chunked body), and any that
    // were sent after it.
    std::string in;
    // A body with a length, read straight into the room it will have in the handler's request.
    std::string body;
    std::size_t body_got = 0;
    OutgoingAnswer out;
    bool close_after_answer = false;
    Phase phase = Phase::Head;
    Clock::SteadyTime since;  // waiting for this request (or, closing, for the end) since
    Clock::SteadyTime last_byte;
    Clock::SteadyTime body_since;  // or the answer's
    HeadScan head_scan;
    std::size_t head_size = 0;
    std::optional<RequestHead> head;
    BodyFraming framing;
    ChunkedScan chunks;
    std::uint64_t max_body = 0;
    std::size_t reserved = 0;  // of the waiting bodies' budget
    bool continued = false;    // "100 Continue" sent
    bool peer_done = false;    // the client shut its side: nothing more comes
    std::size_t answered = 0;
    std::uint64_t order = 0;  // of entering the waiting room: of two that came at one instant, the first

    Peer(int socket, HeadBounds bounds, Clock::SteadyTime now)
        : fd(socket), since(now), last_byte(now), head_scan(bounds) {}

    // Ready for the next request, whose bytes may be here already.
    void next_request(HeadBounds bounds, Clock::SteadyTime now) {
        phase = Phase::Head;
        since = last_byte = now;
        head_scan = HeadScan(bounds);
        head_size = 0;
        head.reset();
        framing = {};
        chunks = {};
        max_body = 0;
        continued = false;
        body = std::string();
        body_got = 0;
    }

    // The body's bytes here so far.
    std::uint64_t body_received() const {
        return framing.kind == BodyFraming::Kind::Length ? body_got : in.size() - head_size;
    }
};

// A whole request for a worker.
struct Ready {
    Peer peer;
    std::size_t size = 0;  // the bytes of `peer.in` that are this request
    bool close_after = false;
};

}  // namespace

struct HttpFront::State {
    HttpFront& server;
    Clock& clock;
    ConnectionLimits limits;
    HeadBounds head_bounds;
    Admit admit;
    ClosingAnswer closing_answer;
    int epoll_fd = -1;
    int wake_fd = -1;
    int listen_fd = -1;

    std::mutex mutex;
    std::condition_variable ended;
    std::condition_variable work;
    std::vector<Peer> arrived;  // new, or back from a worker: for the reading thread to take in
    std::deque<Ready> ready;
    std::set<int> serving;
    std::size_t buffered = 0;  // the waiting bodies' reservations
    bool stopping = false;
    bool stopped = false;
    // `recheck_deadlines`: the rechecks asked for, and the last one the reading thread has done.
    std::uint64_t rechecks_asked = 0;
    std::uint64_t rechecks_done = 0;
    std::condition_variable rechecked;
    std::once_flag joined;

    // The reading thread's own.
    std::map<int, Peer> waiting;
    std::string scratch = std::string(kReadSize, '\0');
    std::uint64_t next_order = 0;
    // While the process has no descriptor left for a new connection, accepting rests until then (on the
    // system's own time: a test's clock may never get there).
    std::optional<Clock::SteadyTime> accept_resumes;

    std::thread reader;
    std::vector<std::thread> workers;

    State(HttpFront& s, Clock& c, ConnectionLimits l, Admit a, ClosingAnswer answer)
        : server(s),
          clock(c),
          limits(l),
          head_bounds{l.max_head_bytes, l.max_head_lines},
          admit(std::move(a)),
          closing_answer(std::move(answer)) {}

    // A server that never listens (the command-line tools open one for its database) starts no threads.
    bool start(int bound) {
        std::lock_guard lock(mutex);
        if (reader.joinable() || stopped || bound < 0) return false;
        if (::listen(bound, kAcceptQueue) != 0 ||
            ::fcntl(bound, F_SETFL, ::fcntl(bound, F_GETFL) | O_NONBLOCK) != 0)
            return false;
        listen_fd = bound;
        epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
        wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        watch(wake_fd, EPOLLIN, EPOLL_CTL_ADD);
        watch(listen_fd, EPOLLIN, EPOLL_CTL_ADD);
        reader = std::thread([this] { run_reader(); });
        for (std::size_t i = 0; i < std::max<std::size_t>(limits.workers, 1); ++i)
            workers.emplace_back([this] { run_worker(); });
        return true;
    }

    bool running() {
        std::lock_guard lock(mutex);
        return reader.joinable() && !stopping;
    }

    void wait_for_stop() {
        std::unique_lock lock(mutex);
        ended.wait(lock, [this] { return stopping; });
    }

    void wake() {
        std::uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }

    void accept_all() {
        for (;;) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // The connection stays queued in the kernel; taken once descriptors are free again.
                    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, listen_fd, nullptr);
                    accept_resumes = real_clock().now() + kAcceptRest;
                }
                return;
            }
            // An answer's head and body go out in two writes; with Nagle's rule the body waits for the
            // client's delayed acknowledgement of the head (about 40 ms on Linux).
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            enter(Peer(fd, head_bounds, clock.now()));
        }
    }

    void resume_accepting() {
        if (!accept_resumes || *accept_resumes > real_clock().now()) return;
        accept_resumes.reset();
        watch(listen_fd, EPOLLIN, EPOLL_CTL_ADD);
        accept_all();
    }

    // The reading thread ----------------------------------------------------------------------------------

    void run_reader() {
        std::vector<epoll_event> events(64);
        for (;;) {
            // Taken before the wait: a connection made before the recheck was asked is seen by this wait.
            std::uint64_t recheck = 0;
            {
                std::lock_guard lock(mutex);
                recheck = rechecks_asked;
            }
            const int n = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), wait_ms());
            std::vector<Peer> arrivals;
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                arrivals.swap(arrived);
            }
            for (int i = 0; i < n; ++i) {
                const auto& event = events[static_cast<std::size_t>(i)];
                if (event.data.fd == wake_fd) {
                    std::uint64_t count;
                    (void)!::read(wake_fd, &count, sizeof count);
                } else if (event.data.fd == listen_fd) {
                    accept_all();
                } else if (waiting.contains(event.data.fd)) {
                    if (waiting.at(event.data.fd).phase == Peer::Phase::Answer)
                        writable(event.data.fd);
                    else
                        readable(event.data.fd);
                }
            }
            for (auto& peer : arrivals) enter(std::move(peer));
            resume_accepting();
            expire();
            {
                std::lock_guard lock(mutex);
                rechecks_done = recheck;
            }
            rechecked.notify_all();
        }
        for (auto& [fd, peer] : waiting) ::close(fd);
        waiting.clear();
    }

    int wait_ms() const {
        const auto now = clock.now();
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestWait);
        for (const auto& [fd, peer] : waiting)
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline(peer) - now));
        if (accept_resumes)
            wait = std::min(
                wait, std::chrono::ceil<std::chrono::milliseconds>(*accept_resumes - real_clock().now()));
        return static_cast<int>(std::max<std::int64_t>(wait.count(), 0));
    }

    Clock::SteadyTime deadline(const Peer& c) const {
        switch (c.phase) {
            case Peer::Phase::Head:
                return c.since + (c.in.empty() ? limits.idle_timeout : limits.head_deadline);
            case Peer::Phase::Body:
                // After the first `body_stall`, a body must have come at the rate floor at least.
                return rate_deadline(c, c.body_received(), limits.body_stall, limits.body_rate_floor);
            case Peer::Phase::Answer:
                return rate_deadline(c, c.out.sent(), limits.answer_stall, limits.answer_rate_floor);
            case Peer::Phase::Closing:
                return c.since + limits.idle_timeout;
        }
        return c.since;
    }

    static Clock::SteadyTime rate_deadline(const Peer& c, std::uint64_t bytes,
                                           std::chrono::milliseconds stall, std::size_t floor) {
        return loopback::rate_deadline(c.body_since, c.last_byte, bytes, stall, floor);
    }

    void watch(int fd, std::uint32_t events, int operation) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        ::epoll_ctl(epoll_fd, operation, fd, &event);
    }

    void enter(Peer peer) {
        if (waiting.size() >= limits.max_waiting) push_out();
        const int fd = peer.fd;
        const bool answering = peer.phase == Peer::Phase::Answer;
        peer.order = next_order++;
        watch(fd, answering ? EPOLLOUT : EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
        auto& c = waiting.emplace(fd, std::move(peer)).first->second;
        if (c.phase == Peer::Phase::Closing) return close_gently(c);
        if (answering) return writable(fd);
        // The request may be here already: a burst of whole requests is handed on as it comes, and never
        // pushes out a connection that only has yet to be read.
        readable(fd);
    }

    // The answer goes on as far as the socket takes it; the connection's next request, or its end, follows.
    void writable(int fd) {
        auto& c = waiting.at(fd);
        const auto before = c.out.sent();
        switch (c.out.send_some(fd)) {
            case OutgoingAnswer::Progress::Failed:
                return drop(fd);
            case OutgoingAnswer::Progress::More:
                if (c.out.sent() > before) c.last_byte = clock.now();
                return;
            case OutgoingAnswer::Progress::Done:
                break;
        }
        c.out = OutgoingAnswer();
        if (c.close_after_answer) {
            c.phase = Peer::Phase::Closing;
            watch(fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
            return close_gently(c);
        }
        c.next_request(head_bounds, clock.now());
        watch(fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
        advance(c);
    }

    // The connection that has waited longest makes room for a new one.
    void push_out() {
        auto longest = std::min_element(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
            return std::pair(a.second.since, a.second.order) < std::pair(b.second.since, b.second.order);
        });
        if (longest != waiting.end()) drop(longest->first);
    }

    void readable(int fd) {
        auto& c = waiting.at(fd);
        if (c.phase == Peer::Phase::Closing) return drain(c);
        // A body with a length goes straight to its own room, and never past its end: what follows it is
        // the next request's.
        const bool into_body = c.phase == Peer::Phase::Body && c.framing.kind == BodyFraming::Kind::Length;
        const ssize_t n =
            into_body ? ::recv(fd, c.body.data() + c.body_got, c.body.size() - c.body_got, MSG_DONTWAIT)
                      : ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (n > 0) {
            if (into_body)
                c.body_got += static_cast<std::size_t>(n);
            else
                c.in.append(scratch.data(), static_cast<std::size_t>(n));
            c.last_byte = clock.now();
        } else if (n == 0) {
            c.peer_done = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return drop(fd);
        }
        const bool still_waiting = advance(c);
        // A request cut short by the client's end never becomes whole.
        if (still_waiting && n == 0 && waiting.at(fd).phase != Peer::Phase::Closing) drop(fd);
    }

    // Takes the connection's request as far as its bytes go; true while it stays here waiting.
    bool advance(Peer& c) {
        if (c.phase == Peer::Phase::Head) {
            switch (c.head_scan.feed(c.in)) {
                case HeadScan::State::Incomplete:
                    return true;
                case HeadScan::State::TooLarge:
                    return refuse(c, Refusal{431, "Request header fields too large",
                                             "A request head may have at most " +
                                                 std::to_string(limits.max_head_bytes) + " bytes and " +
                                                 std::to_string(limits.max_head_lines) + " header lines."});
                case HeadScan::State::BareLineFeed:
                    return refuse(c, Refusal{400, "Bad request",
                                             "Every line of a request head must end in CR LF, not in a bare "
                                             "LF."});
                case HeadScan::State::Complete:
                    break;
            }
            c.head_size = c.head_scan.size();
            c.head = parse_head(std::string_view(c.in).substr(0, c.head_size));
            // A head the library cannot read either: it answers it itself.
            if (!c.head) return hand_over(c, c.head_size, true);
            auto framing = body_framing(*c.head);
            if (!framing) return refuse(c, framing.error());
            c.framing = *framing;
            const bool has_body = c.framing.kind == BodyFraming::Kind::Chunked || c.framing.length > 0;
            const auto admission = admit(*c.head);
            if (admission.head_only) return hand_over(c, c.head_size, has_body || admission.refused);
            c.max_body = admission.max_body;
            if (c.framing.length > c.max_body) return refuse(c, too_large(c.max_body));
            if (!reserve(c, c.framing.length)) return refuse(c, busy());
            c.phase = Peer::Phase::Body;
            c.body_since = clock.now();
            if (c.framing.kind == BodyFraming::Kind::Length) start_body(c);
        }
        if (c.phase != Peer::Phase::Body) return true;
        if (c.framing.kind == BodyFraming::Kind::Length) {
            if (c.body_got == c.body.size()) return hand_over(c, c.head_size, false);
        } else {
            const auto body = std::string_view(c.in).substr(c.head_size);
            const auto state = c.chunks.feed(body);
            if (state == ChunkedScan::State::Malformed)
                return refuse(c, Refusal{400, "Bad request", "The chunked request body is malformed."});
            if (c.chunks.content_bytes() > c.max_body) return refuse(c, too_large(c.max_body));
            if (state == ChunkedScan::State::Done) return hand_over(c, c.head_size + c.chunks.size(), false);
            if (!reserve(c, body.size())) return refuse(c, busy());
        }
        if (!c.continued && c.head->field("Expect") == "100-continue") {
            // The client waits for this before it sends a body (curl does for large ones).
            constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            (void)::send(c.fd, kContinue.data(), kContinue.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            c.continued = true;
        }
        return true;
    }

    // The body's room, whole at once (growing by doubling would hold up to twice a large upload), with
    // what came along with the head already in it; what came after the body stays for the next request.
    void start_body(Peer& c) {
        const auto length = static_cast<std::size_t>(c.framing.length);
        const auto here = std::min(c.in.size() - c.head_size, length);
        c.body.resize(length);
        std::copy_n(c.in.data() + c.head_size, here, c.body.data());
        c.body_got = here;
        c.in.erase(c.head_size, here);
    }

    Refusal too_large(std::uint64_t bound) const {
        return Refusal{413, "Payload too large",
                       "The request body is larger than " + std::to_string(bound) + " bytes."};
    }
    Refusal busy() const {
        return Refusal{503, "Service unavailable",
                       "Too many request bodies are arriving at once; try again shortly."};
    }

    // Holds `bytes` of the waiting bodies' budget for this connection (what it held before counts).
    bool reserve(Peer& c, std::uint64_t bytes) {
        std::lock_guard lock(mutex);
        if (bytes <= c.reserved) return true;
        const auto more = static_cast<std::size_t>(bytes) - c.reserved;
        if (buffered + more > limits.max_buffered_bytes) return false;
        buffered += more;
        c.reserved = static_cast<std::size_t>(bytes);
        return true;
    }
    void release(Peer& c) {
        std::lock_guard lock(mutex);
        buffered -= c.reserved;
        c.reserved = 0;
    }

    // Gives the first `size` bytes of the connection's buffer to a worker as one request.
    bool hand_over(Peer& c, std::size_t size, bool close_after) {
        // Whole requests that wait for a worker are bounded too: each holds a connection and its bytes.
        if (ready_count() >= limits.max_queued)
            return refuse(
                c, Refusal{503, "Service unavailable", "Too many requests are waiting; try again shortly."});
        const int fd = c.fd;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
        Ready next{std::move(c), size, close_after};
        waiting.erase(fd);
        {
            std::lock_guard lock(mutex);
            ready.push_back(std::move(next));
        }
        work.notify_one();
        return false;
    }

    std::size_t ready_count() {
        std::lock_guard lock(mutex);
        return ready.size();
    }

    // Answers with the refusal and closes the connection.
    bool refuse(Peer& c, const Refusal& refusal) {
        const auto answer = closing_answer(c.head ? &*c.head : nullptr, refusal);
        (void)::send(c.fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        close_gently(c);
        return false;
    }

    // Closing a socket that still holds unread bytes makes the kernel reset the connection, and a reset can
    // destroy the last answer before the client has read it. So the sending side is shut first, and what
    // the client still sends (an unread body) is read and dropped until it closes too, or for a while.
    void close_gently(Peer& c) {
        release(c);
        ::shutdown(c.fd, SHUT_WR);
        c.phase = Peer::Phase::Closing;
        c.since = clock.now();
        c.in = std::string();
        c.body = std::string();
        drain(c);
    }
    void drain(Peer& c) {
        for (std::size_t taken = 0; taken < kDrainPerTurn;) {
            const ssize_t n = ::recv(c.fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
            if (n > 0) {
                taken += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            return drop(c.fd);
        }
    }

    void expire() {
        const auto now = clock.now();
        std::vector<int> late;
        for (const auto& [fd, c] : waiting)
            if (deadline(c) <= now) late.push_back(fd);
        for (int fd : late) {
            auto& c = waiting.at(fd);
            if (c.phase == Peer::Phase::Answer) {
                cut_off(fd);
            } else if (c.phase == Peer::Phase::Closing || (c.phase == Peer::Phase::Head && c.in.empty())) {
                drop(fd);
            } else if (c.phase == Peer::Phase::Head) {
                refuse(c, Refusal{408, "Request timeout",
                                  "The request head did not arrive within " +
                                      std::to_string(whole_seconds(limits.head_deadline)) + " s."});
            } else {
                refuse(c, Refusal{408, "Request timeout", "The request body did not arrive in time."});
            }
        }
    }

    // A client that stopped taking its answer gets a reset: a plain close would leave what the kernel
    // still holds for it queued, for as long as the client keeps its window shut.
    void cut_off(int fd) {
        const linger now{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        drop(fd);
    }

    void drop(int fd) {
        auto& c = waiting.at(fd);
        release(c);
        ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        waiting.erase(fd);
    }

    // The workers -----------------------------------------------------------------------------------------

    void run_worker() {
        for (;;) {
            std::optional<Ready> next;
            {
                std::unique_lock lock(mutex);
                work.wait(lock, [this] { return stopping || !ready.empty(); });
                if (stopping) return;
                next.emplace(std::move(ready.front()));
                ready.pop_front();
                serving.insert(next->peer.fd);
            }
            serve(*next);
            auto& c = next->peer;
            bool handed_back = false;
            {
                std::lock_guard lock(mutex);
                serving.erase(c.fd);
                buffered -= c.reserved;
                c.reserved = 0;
                if (!stopping) {
                    arrived.push_back(std::move(c));
                    handed_back = true;
                }
            }
            if (handed_back)
                wake();
            else
                ::close(c.fd);
        }
    }

    // The answer is gathered and begun here; what the socket does not take at once goes on from the
    // front's thread.
    void serve(Ready& next) {
        auto& c = next.peer;
        const bool last = next.close_after || c.peer_done ||
                          c.answered + 1 >= static_cast<std::size_t>(server.keep_alive_max_count_);
        bool closed = false;
        bool ok = false;
        {
            RequestStream stream(c.fd, std::string_view(c.in).substr(0, next.size), c.body, limits, clock);
            ok = server.process_request(stream, last, closed, nullptr);
            c.out = stream.take_answer();
        }
        ++c.answered;
        // What came after this request stays for the next; a large body's room is given back.
        c.in.erase(0, next.size);
        c.next_request(head_bounds, clock.now());
        const bool closing = !ok || closed || last;
        if (!ok) c.out = OutgoingAnswer();
        // The answer's deadlines run from before its first byte: a client that has seen part of it can
        // count on them.
        c.body_since = c.last_byte = clock.now();
        if (c.out.empty() || c.out.send_some(c.fd) == OutgoingAnswer::Progress::Done) {
            if (closing) c.phase = Peer::Phase::Closing;
            return;
        }
        c.phase = Peer::Phase::Answer;
        c.close_after_answer = closing;
    }

    void recheck_deadlines() {
        std::unique_lock lock(mutex);
        if (!reader.joinable() || stopping) return;
        const std::uint64_t ticket = ++rechecks_asked;
        lock.unlock();
        wake();
        lock.lock();
        rechecked.wait(lock, [&] { return rechecks_done >= ticket || stopping; });
    }

    // Connections being served are shut for reading only: an answer being written (a call refused at
    // shutdown) still reaches its caller.
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopped = stopping = true;
            for (int fd : serving) ::shutdown(fd, SHUT_RD);
        }
        ended.notify_all();
        rechecked.notify_all();
        std::call_once(joined, [this] { join(); });
    }

    void join() {
        if (!reader.joinable()) return;
        wake();
        work.notify_all();
        reader.join();
        for (auto& worker : workers) worker.join();
        for (const auto& r : ready) ::close(r.peer.fd);
        for (const auto& c : arrived) ::close(c.fd);
        ready.clear();
        arrived.clear();
        ::close(epoll_fd);
        ::close(wake_fd);
    }
};

HttpFront::HttpFront(Clock& clock, ConnectionLimits limits, Admit admit, ClosingAnswer closing_answer)
    : state_(std::make_unique<State>(*this, clock, limits, std::move(admit), std::move(closing_answer))) {
    // What the answers' Keep-Alive header announces; the reading thread keeps to it.
    keep_alive_timeout_sec_ = std::max<time_t>(1, whole_seconds(limits.idle_timeout));
}

HttpFront::~HttpFront() {
    stop();
}

bool HttpFront::start_listening() {
    return state_->start(svr_sock_);
}

bool HttpFront::listen_after_bind() {
    if (!start_listening()) return false;
    state_->wait_for_stop();
    stop();
    return true;
}

bool HttpFront::is_running() const {
    return state_->running();
}

void HttpFront::stop() {
    state_->stop();
    // The bound socket is the front's to close: the library closes it only from its own accept loop.
    if (const socket_t fd = svr_sock_.exchange(INVALID_SOCKET); fd != INVALID_SOCKET) ::close(fd);
}

void HttpFront::recheck_deadlines() {
    state_->recheck_deadlines();
}

}  // namespace kelmo::loopback
