#pragma once
// The bounds of the loopback front's connections (`http_front.hpp`): no request holds a server thread until
// the whole of it is here, and no answer holds one while it goes out, so slow or stalled clients wait
// without holding up anybody else's calls.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "kelmo/core/clock.hpp"

namespace kelmo::loopback {

struct ConnectionLimits {
    // A request's head (request line and fields) must be whole this soon after the connection was opened or
    // its previous answer went out (408 and closed otherwise) ...
    std::chrono::milliseconds head_deadline{10'000};
    // ... and hold at most this many bytes and field lines (431 and closed otherwise).
    std::size_t max_head_bytes = 64 * 1024;
    std::size_t max_head_lines = 100;
    // A kept-alive connection that starts no further request this long is closed.
    std::chrono::milliseconds idle_timeout{5'000};
    // A body that stops coming for this long, or comes more slowly than `body_rate_floor` bytes a second
    // once this long has passed since its head, is answered 408 and closed.
    std::chrono::milliseconds body_stall{10'000};
    std::size_t body_rate_floor = 64 * 1024;
    // An answer the client stops taking for this long, or takes more slowly than `answer_rate_floor` bytes
    // a second once this long has passed since it began, is cut off: the connection is closed.
    std::chrono::milliseconds answer_stall{10'000};
    std::size_t answer_rate_floor = 64 * 1024;
    // The longest wait for the client to take more of an answer that never ends (an event stream's), which
    // its server thread writes itself.
    std::chrono::milliseconds write_timeout{10'000};
    // Connections waiting for a whole request, or taking their answer, at once; a newer one pushes out the
    // one that has waited longest.
    std::size_t max_waiting = 256;
    // Whole requests waiting for a server thread at once (503 beyond).
    std::size_t max_queued = 256;
    // The bytes of all waiting bodies together; a body announced beyond what is left is answered 503.
    std::size_t max_buffered_bytes = 256ull * 1024 * 1024;
    // The threads that serve whole requests.
    std::size_t workers = 32;
};

// When a transfer that began at `began`, moved `bytes` so far and its last byte at `last_byte`, has fallen
// behind: no more than `stall` between two bytes, and once `stall` has passed, `floor` bytes a second.
Clock::SteadyTime rate_deadline(Clock::SteadyTime began, Clock::SteadyTime last_byte, std::uint64_t bytes,
                                std::chrono::milliseconds stall, std::size_t floor);

}  // namespace kelmo::loopback
