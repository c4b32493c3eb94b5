#pragma once
// Waiting on file descriptors with deadlines counted on a kelmo::Clock.

#include <poll.h>

#include <chrono>

#include "kelmo/core/clock.hpp"

namespace kelmo::hw {

// Polls `fds` for up to `timeout` of real time (EINTR counts as an early wake-up). When nothing happened,
// makes sure `clock` has moved on by `timeout`, so a virtual clock advances while real processes and devices
// are idle. Returns poll()'s result: > 0 events, 0 time-out or interruption, < 0 failure (errno set).
int poll_on_clock(Clock& clock, pollfd* fds, nfds_t count, std::chrono::milliseconds timeout);

// Time left until `deadline` on `clock`, rounded up to whole milliseconds, never negative.
std::chrono::milliseconds time_left(const Clock& clock, Clock::SteadyTime deadline);

}  // namespace kelmo::hw
