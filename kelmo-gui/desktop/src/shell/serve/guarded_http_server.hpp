#pragma once
// The HTTP server under the loopback bridge: cpp-httplib's request parsing, routing and answers, on
// connections that this server accepts and schedules itself, so that no local client can starve the page's
// calls by holding connections open.
//
// - One thread (the waiting room) accepts connections and watches them in one epoll set; a connection waits
//   there without a thread of its own until its whole request head has arrived. Only then does a worker take
//   it, for that one request, and afterwards it waits again for the next one. Workers start as requests
//   need them, up to `workers`.
// - Every connection sends without delay (TCP_NODELAY): an answer's head and body go out as two writes, and
//   a second small write held back for the first one's acknowledgement would wait out the client's delayed
//   acknowledgement, some 40 ms, on every call after a connection's first.
// - A head must be complete within `head_deadline` of the connection's arrival (or of its previous answer);
//   a connection that sent part of one is then answered 408 and closed, an idle one is closed.
// - At most `waiting_per_address` connections of one peer address wait at once: a newer one pushes out that
//   address's oldest. On loopback every client has the same address, so this bounds the waiting room.
// - A handler that answers without reading the body says so (`close_after`): the answer carries
//   "Connection: close" and the connection is closed gently after it, so the unread body is never taken for
//   the next request. A connection also stays open only when a body with a length was read exactly.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/error.hpp"

namespace kelmo::gui {

struct ConnectionLimits {
    std::chrono::milliseconds head_deadline{2000};
    std::size_t waiting_per_address = 32;
    std::size_t workers = 64;
    std::size_t max_head_bytes = 64 * 1024;
    // The longest wait for one read or write while a request is served.
    std::chrono::milliseconds io_timeout{5000};
};

class GuardedHttpServer final : public httplib::Server {
  public:
    // The head deadlines run on `clock`.
    explicit GuardedHttpServer(ConnectionLimits limits = {}, Clock& clock = real_clock());
    ~GuardedHttpServer() override;

    // After binding (`bind_to_port`, `bind_to_any_port`): accepts on the bound socket from the waiting room,
    // with a deeper accept queue than the library's five, so a burst of connections is not dropped (and
    // retried a second later) by the kernel before this server sees it. The library's own accept loop
    // (`listen`, `listen_after_bind`) is not used.
    Status start_accepting();

    // Looks at the waiting connections' deadlines again now, and returns once the waiting room has (for a
    // clock that moves only when told to, as a test's does).
    void recheck_deadlines();

    // Stops accepting, ends every connection (one being answered still gets its answer out) and joins the
    // threads. Each thread is woken on its own, and none waits for another to let go of a lock, so the stop
    // costs the same however busy the machine is. Idempotent; also done by the destructor.
    void close();

    // For a handler that answers without reading the body: this answer is the connection's last.
    static void close_after(httplib::Response& res);

    // For a handler or a content provider on a worker: true once the peer of the connection being served
    // has closed or reset it.
    static bool peer_closed();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kelmo::gui
