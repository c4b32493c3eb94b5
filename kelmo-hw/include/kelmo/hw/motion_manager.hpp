#pragma once
// One warmed-up motion-stage connection per process: connected on request with a retry policy, reported as
// a status record, and lent to a measurement run.
//
// Locks: one state mutex over the cached connection, the pending warm-up and the status, with a condition
// variable on which borrowers wait while a warm-up is pending; the connected controller sits behind its own
// mutex. The state mutex is never held while connecting, sleeping or running a job, and the two are never
// held together. Warm-up steps go to the hardware log.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/sinks.hpp"
#include "kelmo/hw/motion.hpp"

namespace kelmo::hw {

// The stage's status as the interface sees it; also the payload of "motion-status".
struct MotionStatusState {
    std::optional<std::string> device_name;
    std::optional<std::string> port_name;
    bool port_resolved = false;
    // "cache" when a warm-up request found the connection open, "unknown" after a fresh connect.
    std::optional<std::string> source;
    bool connected = false;
    bool connecting = false;
    std::optional<std::string> last_error;
    std::uint64_t updated_at_ms = 0;
    // Plus one on every change, stopping at the largest 64-bit value.
    std::uint64_t revision = 0;

    bool operator==(const MotionStatusState&) const = default;
};

KELMO_JSON_RECORD(
    MotionStatusState, "MotionStatusState", field("deviceName", &MotionStatusState::device_name),
    field("portName", &MotionStatusState::port_name),
    field("portResolved", &MotionStatusState::port_resolved), field("source", &MotionStatusState::source),
    field("connected", &MotionStatusState::connected), field("connecting", &MotionStatusState::connecting),
    field("lastError", &MotionStatusState::last_error),
    field("updatedAtMs", &MotionStatusState::updated_at_ms), field("revision", &MotionStatusState::revision));

// The record's JSON text (compact), members in the order above, absent texts as null.
std::string motion_status_json(const MotionStatusState& status);

struct WarmPolicy {
    int max_attempts = 4;
    std::chrono::milliseconds retry_delay{2000};
    // No new attempt once this much time has passed since the warm-up began.
    std::chrono::milliseconds retry_window{45000};
};

struct Rig;

class MotionControllerManager {
  public:
    // The application's manager: the stage connector of the rig, the process clock, the hardware log.
    explicit MotionControllerManager(const Rig& rig);
    MotionControllerManager(std::shared_ptr<hw::MotionConnector> connector, Clock& clock, LineSink log,
                            WarmPolicy policy = {});

    MotionStatusState status() const;

    // Registers a warm-up unless the connection is already cached or another warm-up is pending. When the
    // second member is true, the caller must call finish_warm with the same device and baud.
    std::pair<MotionStatusState, bool> begin_warm(std::string_view device, std::uint32_t baud);
    // Runs the registered warm-up to its end (blocks for all attempts and pauses).
    MotionStatusState finish_warm(std::string device, std::uint32_t baud);
    // Drops the cached connection and the pending warm-up (of `device`, or any when none is given).
    MotionStatusState invalidate(std::optional<std::string_view> device, std::string_view reason);
    // At shutdown: a warm-up ends at its next step (a pause between attempts is cut short), no new one
    // begins, a borrower waiting for one is refused, and the cached connection is dropped.
    void shut_down();

    // Lends the connected controller for `device` and `baud` to `job` (any callable taking
    // `hw::MotionController&` and returning a `Result<T>`), warming up first when needed, also waiting for a
    // warm-up another caller started. Returns the job's result unchanged, or the warm-up's error. A failed
    // job drops the connection and leaves its outermost message in the status.
    template <class Job>
    auto with_controller(std::string_view device, std::uint32_t baud, Job&& job)
        -> std::invoke_result_t<Job&, hw::MotionController&>;

    // Only for tests: put the revision counter where a test needs it.
    void set_revision_for_test(std::uint64_t revision);

  private:
    struct ControllerSlot {
        std::mutex mutex;
        std::unique_ptr<hw::MotionController> controller;
    };
    struct Shared;

    Result<std::shared_ptr<ControllerSlot>> borrow(std::string_view device, std::uint32_t baud);
    void after_job(const std::optional<Error>& job_error, std::string_view device);

    std::shared_ptr<Shared> shared_;
};

template <class Job>
auto MotionControllerManager::with_controller(std::string_view device, std::uint32_t baud, Job&& job)
    -> std::invoke_result_t<Job&, hw::MotionController&> {
    using JobResult = std::invoke_result_t<Job&, hw::MotionController&>;
    auto slot = borrow(device, baud);
    if (!slot) return std::unexpected(std::move(slot).error());
    std::optional<JobResult> result;
    {
        std::lock_guard lock((*slot)->mutex);
        result.emplace(job(*(*slot)->controller));
    }
    after_job(result->has_value() ? std::nullopt : std::optional<Error>(result->error()), device);
    return std::move(*result);
}

}  // namespace kelmo::hw
