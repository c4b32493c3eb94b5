#pragma once
// The connections of a loopback HTTP server. cpp-httplib parses each request, routes it and writes its
// answer, but a server thread takes a request only once the whole of it, head and body, is here, and gives
// its answer back to the front as soon as the handler is done; until then, and while the answer goes out,
// the connection waits in one epoll set, served by one thread, with a deadline of its own (the bounds are
// `ConnectionLimits`):
//
// - a head must be whole in time and within its bounds (408 or 431 otherwise); a head with a line that ends
//   in a bare LF is refused at once (400);
// - a head is shown to `admit` as soon as it is whole: a body announced beyond the route's bound is refused
//   with 413 at once, and a request the server answers from its head alone is answered without its body;
// - a body must keep coming (408 otherwise); the bodies that wait share one budget of bytes (503 beyond); a
//   body with a length is read once, into the string the handler takes (`RequestStream::take_body`);
// - an answer goes out as the client takes it, with a deadline of its own (`answer_stall`,
//   `answer_rate_floor`): a client that stops reading is cut off, and holds no server thread meanwhile. A
//   stored file's bytes are sent from the file (`write_file_part`). Only an answer its handler says it writes
//   itself (`RequestStream::write_through`) is written by its server thread: one that ends (too large to
//   gather) at the same deadlines, one that never ends (an event stream) with each wait bounded;
// - requests sent back to back on one connection are each answered, in order;
// - every refusal closes the connection after its answer: the front's own, and one that `admit` says the
//   server makes from the head alone. A handler's refusal of a request whose body was read whole (a sign-in
//   with a wrong password) keeps it open, as any answer does;
// - a new connection beyond `max_waiting` pushes out the one that has waited longest;
// - answers leave without Nagle's delay (TCP_NODELAY), and the accept queue is deeper than the library's.
//
// The front accepts on the bound socket itself, from its own thread: the library's accept loop is never
// run (its `listen_after_bind`, `is_running` and `stop` are hidden by the front's own). Deadlines are read on
// the injected clock; the front's thread looks at them at least once a second.

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kelmo/core/clock.hpp"
#include "kelmo/loopback/connection_limits.hpp"
#include "kelmo/loopback/request_framing.hpp"

namespace kelmo::loopback {

class HttpFront final : public httplib::Server {
  public:
    struct Admission {
        // The server answers this request from its head alone: a body is never read, and the connection
        // closes after the answer when there was one ...
        bool head_only = false;
        // ... or when the answer is a refusal.
        bool refused = false;
        std::uint64_t max_body = 0;
    };
    using Admit = std::function<Admission(const RequestHead&)>;
    // The whole answer, status line to body, of a refusal the front makes itself before a request reaches
    // the library (`head` is null when no whole head was read); the connection closes after it.
    using ClosingAnswer = std::function<std::string(const RequestHead* head, const Refusal& refusal)>;

    HttpFront(Clock& clock, ConnectionLimits limits, Admit admit, ClosingAnswer closing_answer);
    ~HttpFront() override;

    // After binding (`bind_to_port`, `bind_to_any_port`): starts the front's threads and returns; false when
    // the server has no bound socket or was stopped first.
    bool start_listening();
    // Starts them and returns once the server is stopped.
    bool listen_after_bind();
    bool is_running() const;
    // Ends every connection (one being answered still gets its answer out), joins the threads and closes the
    // bound socket. Idempotent, also done by the destructor; a stop before the start is kept (the start then
    // fails).
    void stop();
    // Looks at the deadlines again now, and returns once the front's thread has, with every connection the
    // kernel had taken by the call in the waiting room (for a clock that moves only when told to, as a
    // test's does).
    void recheck_deadlines();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kelmo::loopback
