#pragma once
// The service's connections. cpp-httplib parses each request, routes it and writes its answer, but a server
// thread takes a request only once the whole of it, head and body, is here; until then its connection waits
// in one epoll set, read by one thread, with a deadline of its own (the bounds are `ConnectionLimits`):
//
// - a head must be whole in time and within its bounds (408 or 431 otherwise, then the connection closes);
// - a head is shown to `admit` as soon as it is whole: a body announced beyond the route's bound is refused
//   with 413 at once, and a request the service refuses from its head alone is answered without its body;
// - a body must keep coming (408 otherwise); the bodies that wait share one budget of bytes (503 beyond);
// - requests sent back to back on one connection are each answered, in order;
// - a new connection beyond `max_waiting` pushes out the one that has waited longest;
// - answers leave without Nagle's delay (TCP_NODELAY), and the accept queue is deeper than the library's.
//
// Deadlines are read on the injected clock; the reading thread looks at them at least once a second.

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kelmo/core/clock.hpp"
#include "kelmo/service/answer.hpp"
#include "kelmo/service/server.hpp"
#include "request_framing.hpp"

namespace kelmo::service {

class HttpFront final : public httplib::Server {
  public:
    struct Admission {
        // The service answers this request from its head alone (a refusal): a body is never read, and the
        // connection closes after the answer.
        bool head_only = false;
        std::uint64_t max_body = 0;
    };
    using Admit = std::function<Admission(const RequestHead&)>;
    // The whole answer, status line to body, of a refusal the front makes itself before a request reaches
    // the library (`head` is null when no whole head was read); the connection closes after it.
    using ClosingAnswer = std::function<std::string(const RequestHead* head, const Refusal& refusal)>;

    HttpFront(Clock& clock, ConnectionLimits limits, Admit admit, ClosingAnswer closing_answer);
    ~HttpFront() override;

    // After binding.
    void deepen_accept_queue();

  private:
    // Called by the library's accept loop for every new connection (through the queue set up here).
    bool process_and_close_socket(socket_t sock) override;

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kelmo::service
