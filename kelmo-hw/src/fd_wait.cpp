/*
 * Waits with poll in real time and, when it times out, tops up the given clock, so that a virtual
 * clock also reaches its deadlines.
 */
#include "fd_wait.hpp"

#include <cerrno>

namespace kelmo::hw {

int poll_on_clock(Clock& clock, pollfd* fds, nfds_t count, std::chrono::milliseconds timeout) {
    if (timeout < std::chrono::milliseconds::zero()) timeout = std::chrono::milliseconds::zero();
    const auto before = clock.now();
    const int rc = ::poll(fds, count, static_cast<int>(timeout.count()));
    if (rc < 0 && errno == EINTR) return 0;
    if (rc == 0) {
        const auto spent = clock.now() - before;
        if (spent < timeout) clock.sleep_for(timeout - spent);
    }
    return rc;
}

std::chrono::milliseconds time_left(const Clock& clock, Clock::SteadyTime deadline) {
    const auto now = clock.now();
    if (now >= deadline) return std::chrono::milliseconds::zero();
    // Rounding up turns a remaining 0.4 ms into 1, so zero means the deadline has been reached.
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

}  // namespace kelmo::hw
