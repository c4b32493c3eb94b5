#pragma once
// The HTTP server under the loopback bridge: cpp-httplib's request parsing, routing and answers, on
// connections that this server accepts and schedules itself, so that no local client can starve the page's
// calls by holding connections open.
//
// - A connection waits without a thread (in one epoll set) until its whole request head has arrived; only
//   then does a worker take it, for that one request, and afterwards it waits again for the next one.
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
    explicit GuardedHttpServer(ConnectionLimits limits = {});
    ~GuardedHttpServer() override;

    // After binding: a deeper accept queue than the library's five, so a burst of connections is not
    // dropped (and retried a second later) by the kernel before this server sees it.
    void widen_accept_queue();

    // For a handler that answers without reading the body: this answer is the connection's last.
    static void close_after(httplib::Response& res);

    // For a handler or a content provider on a worker: true once the peer of the connection being served
    // has closed or reset it.
    static bool peer_closed();

  private:
    // Called by the library's accept loop for every new connection (through the queue set up here).
    bool process_and_close_socket(socket_t sock) override;

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kelmo::gui
