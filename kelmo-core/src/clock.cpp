/*
 * Supplies time through one Clock interface, either from the system's clocks or from a counter
 * that moves only when told to. The virtual clock keeps its elapsed time under a mutex, and a
 * sleep on it adds to that count instead of blocking. process_clock picks one of the two on its
 * first call and keeps that choice for the life of the process.
 */
#include "kelmo/core/clock.hpp"

#include <cstdlib>
#include <string_view>
#include <thread>

namespace kelmo {
namespace {

class RealClock final : public Clock {
  public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    SystemTime system_now() const override { return std::chrono::system_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override {
        if (duration > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(duration);
    }
    bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                    const std::function<bool()>& pred) override {
        return cv.wait_until(lock, deadline, pred);
    }
};

}  // namespace

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

VirtualClock::VirtualClock(SystemTime start) : start_(start) {}

Clock::SteadyTime VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return SteadyTime{elapsed_};
}

Clock::SystemTime VirtualClock::system_now() const {
    std::lock_guard lock(mutex_);
    // Both readings derive from elapsed_, so virtual steady and system time advance together.
    return start_ + std::chrono::duration_cast<SystemTime::duration>(elapsed_);
}

void VirtualClock::sleep_for(std::chrono::nanoseconds duration) {
    // A zero or negative sleep is dropped here because advance adds whatever it is given and would
    // turn the time back.
    if (duration > std::chrono::nanoseconds::zero()) advance(duration);
}

void VirtualClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
}

bool VirtualClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                              SteadyTime deadline, const std::function<bool()>& pred) {
    // Give other threads a brief real chance to satisfy the predicate, then jump to the deadline.
    if (pred()) return true;
    // Waiting releases the caller's lock, which lets another thread change the state that pred
    // reads.
    cv.wait_for(lock, std::chrono::milliseconds(2), pred);
    if (pred()) return true;
    const auto current = now();
    // With the time at 3 s and a deadline of 5 s this adds 2 s; a deadline already past leaves the
    // time alone.
    if (deadline > current) advance(deadline - current);
    return pred();
}

Clock& process_clock() {
    static Clock& clock = []() -> Clock& {
        const char* speed = std::getenv("KELMO_SIM_SPEED");
        if (speed != nullptr && std::string_view(speed) == "instant") {
            static VirtualClock virtual_clock(std::chrono::system_clock::now());
            return virtual_clock;
        }
        return real_clock();
    }();
    return clock;
}

}  // namespace kelmo
