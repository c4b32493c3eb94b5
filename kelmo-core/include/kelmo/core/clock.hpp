#pragma once
// The one seam for time: every wait and every reading of a clock in the system goes through a Clock, so tests
// and the simulated rig's instant mode run in virtual time instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kelmo {

class Clock {
  public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using SystemTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual SteadyTime now() const = 0;
    // Wall-clock time (time stamps, file names, updatedAtMs).
    virtual SystemTime system_now() const = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;

    // Waits on `cv` until `pred` holds or `deadline` passes; returns pred(). A virtual clock moves time to
    // the deadline instead of waiting for it when nothing else wakes the waiter.
    virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            SteadyTime deadline, const std::function<bool()>& pred) = 0;
};

// The process-wide real clock.
Clock& real_clock();

// A clock whose time moves only when someone sleeps or waits past a deadline. Safe to share between threads.
class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(SystemTime start = SystemTime{std::chrono::seconds{1'780'000'000}});
    SteadyTime now() const override;
    SystemTime system_now() const override;
    void sleep_for(std::chrono::nanoseconds duration) override;
    bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                    const std::function<bool()>& pred) override;
    void advance(std::chrono::nanoseconds duration);

  private:
    mutable std::mutex mutex_;
    std::chrono::nanoseconds elapsed_{0};
    SystemTime start_;
};

// The clock the process runs on: the real clock, or a virtual one when KELMO_SIM_SPEED=instant.
Clock& process_clock();

}  // namespace kelmo
