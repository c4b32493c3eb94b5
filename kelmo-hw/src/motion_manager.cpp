/*
 * Keeps at most one open motion controller, keyed by device and baud, and lends it out as a shared
 * slot. A warm-up is first registered as pending, then connects without holding the lock, and
 * finally publishes its result and wakes those waiting. Borrowing returns the cached slot, waits
 * out a warm-up in progress or runs one itself. Failed jobs, resets and shutdown drop the cached
 * connection. One mutex guards the cache, the registration and the status, and connections are
 * closed after it is released. A registration must come before the warm-up that serves it, or the
 * outcome is discarded.
 */
#include "kelmo/hw/motion_manager.hpp"

#include <fmt/format.h>
#include <limits>

#include "kelmo/core/json.hpp"
#include "kelmo/hw/hardware_log.hpp"
#include "kelmo/hw/rig.hpp"

namespace kelmo::hw {

struct MotionControllerManager::Shared {
    struct Cached {
        std::string device;
        std::string port;
        // Borrowers share ownership, so dropping the cache entry does not destroy a controller
        // still in use; it goes with its last holder.
        std::shared_ptr<ControllerSlot> slot;
        std::uint32_t baud = 0;
    };
    struct Pending {
        std::string device;
        std::uint32_t baud = 0;
        // Tells a registration from a later one for the same device and baud (after a reset).
        std::uint64_t generation = 0;
    };

    Shared(std::shared_ptr<hw::MotionConnector> c, Clock& k, LineSink l, WarmPolicy p)
        : connector(std::move(c)), clock(k), log(std::move(l)), policy(p) {}

    mutable std::mutex mutex;
    std::condition_variable warm_done;
    std::condition_variable stop_signal;  // cuts short the pause between warm-up attempts
    bool stopping = false;
    std::optional<Cached> cached;
    std::optional<Pending> pending;
    // Goes up with each registration and is not reset, so two registrations do not share a number.
    std::uint64_t next_generation = 1;
    MotionStatusState status;

    std::shared_ptr<hw::MotionConnector> connector;
    Clock& clock;
    // Several calls are made with the mutex held, so a sink must not call back into the manager:
    // the mutex is not recursive and the call would deadlock.
    LineSink log;
    WarmPolicy policy;

    std::uint64_t now_ms() const {
        const auto since = clock.system_now().time_since_epoch();
        // A clock set before the epoch gives 0 instead of wrapping to a huge unsigned number.
        if (since.count() < 0) return 0;
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }

    // Stamps a change of the status.
    void touch() {
        status.updated_at_ms = now_ms();
        // Stops at the maximum instead of wrapping to 0, so a reader comparing revisions does not
        // see the number fall.
        if (status.revision < std::numeric_limits<std::uint64_t>::max()) ++status.revision;
    }

    // Describes a state without a connection. It changes only the status; callers update `cached`
    // and `pending` themselves, under the same lock.
    void set_idle(std::optional<std::string> device, std::optional<std::string> error, bool connecting) {
        status.device_name = std::move(device);
        status.port_name.reset();
        status.port_resolved = false;
        status.source.reset();
        status.connected = false;
        status.connecting = connecting;
        status.last_error = std::move(error);
        touch();
    }

    bool is_cached(std::string_view device, std::uint32_t baud) const {
        // Both must match: the same device at another baud is a miss and needs a new connection.
        return cached && cached->device == device && cached->baud == baud;
    }

    // begin_warm's bookkeeping, with the state lock held.
    std::pair<MotionStatusState, bool> begin_warm_locked(std::string_view device, std::uint32_t baud) {
        // The returned flag is true only when this call registered the warm-up; that caller must
        // then run finish_warm, since others wait until the registration is cleared.
        if (stopping) return {status, false};
        if (is_cached(device, baud)) {
            status.device_name = std::string(device);
            status.port_name = cached->port;
            status.port_resolved = true;
            status.source = "cache";
            status.connected = true;
            status.connecting = false;
            status.last_error.reset();
            touch();
            return {status, false};
        }
        // There is one registration at a time, whatever the device. While A is pending, a request
        // for B registers nothing and gets the current status with false.
        if (!pending) {
            pending = Pending{std::string(device), baud, next_generation++};
            set_idle(std::string(device), std::nullopt, true);
            return {status, true};
        }
        return {status, false};
    }
};

namespace {

std::int64_t elapsed_ms(const Clock& clock, Clock::SteadyTime start) {
    // Cut to whole milliseconds: 1.9 ms is logged as 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
}

}  // namespace

std::string motion_status_json(const MotionStatusState& status) {
    return json::write_compact(status);
}

MotionControllerManager::MotionControllerManager(const Rig& rig)
    : MotionControllerManager(std::make_shared<hw::KelmoMotionConnector>(stage_environment(rig)),
                              process_clock(), [](std::string_view line) { append_hardware_log(line); }) {}

MotionControllerManager::MotionControllerManager(std::shared_ptr<hw::MotionConnector> connector, Clock& clock,
                                                 LineSink log, WarmPolicy policy)
    : shared_(std::make_shared<Shared>(std::move(connector), clock, std::move(log), policy)) {
    // Only the time is set, so the starting revision is not raised. No lock is needed because no
    // other thread can reach the object yet.
    shared_->status.updated_at_ms = shared_->now_ms();
}

MotionStatusState MotionControllerManager::status() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->status;
}

void MotionControllerManager::set_revision_for_test(std::uint64_t revision) {
    std::lock_guard lock(shared_->mutex);
    shared_->status.revision = revision;
}

std::pair<MotionStatusState, bool> MotionControllerManager::begin_warm(std::string_view device,
                                                                       std::uint32_t baud) {
    std::lock_guard lock(shared_->mutex);
    return shared_->begin_warm_locked(device, baud);
}

// Blocks its caller through all attempts and the pauses between them.
MotionStatusState MotionControllerManager::finish_warm(std::string device, std::uint32_t baud) {
    Shared& s = *shared_;
    const auto start = s.clock.now();
    // The registration this warm-up serves. A reset followed by a new registration for the same device and
    // baud is another warm-up: this one must not take its place.
    std::optional<std::uint64_t> mine;
    {
        std::lock_guard lock(s.mutex);
        // Without a matching registration `mine` stays empty; the first attempt still connects,
        // but the check after it throws the result away.
        if (s.pending && s.pending->device == device && s.pending->baud == baud) mine = s.pending->generation;
    }
    for (int attempt = 1;; ++attempt) {
        {
            std::lock_guard lock(s.mutex);
            // Checked before each attempt, which also covers a retry pause that shutdown cut
            // short.
            if (s.stopping) return s.status;  // shut_down has already dropped the pending warm-up
        }
        s.log(fmt::format("motion warm start device={} baud={} attempt={}", device, baud, attempt));
        // Runs without the lock, so status queries and resets are not held up by a slow
        // connection. The state may therefore have changed by the time it returns, which is why
        // the registration is checked again.
        auto connected = s.connector->connect(device, baud);
        std::optional<Error> error;
        if (!connected)
            error =
                std::move(connected).error().context(fmt::format("connecting motion controller {}", device));

        std::unique_lock lock(s.mutex);
        // Example: this warm-up holds generation 1, a reset clears it and a new request registers
        // 2. Device and baud are equal, but 2 differs from 1, so the newer warm-up keeps its
        // place.
        if (!s.pending || !mine || s.pending->generation != *mine) {
            // A reset cleared this warm-up or another replaced it: its outcome is discarded.
            MotionStatusState status = s.status;
            lock.unlock();
            s.warm_done.notify_all();
            return status;  // a connection made here is closed as `connected` goes
        }
        if (!error) {
            s.pending.reset();
            // Copied out before the controller is moved into the slot below.
            std::string port((*connected)->port_name());
            s.log(fmt::format("motion warm ok device={} port={} attempts={} elapsed_ms={}", device, port,
                              attempt, elapsed_ms(s.clock, start)));
            auto slot = std::make_shared<ControllerSlot>();
            slot->controller = std::move(*connected);
            // `previous` keeps the old entry alive past the explicit unlock further down.
            // Returning without that unlock would close the old connection with the mutex still
            // held.
            auto previous = std::exchange(s.cached, Shared::Cached{device, port, std::move(slot), baud});
            s.status.device_name = device;
            s.status.port_name = port;
            s.status.port_resolved = true;
            s.status.source = "unknown";
            s.status.connected = true;
            s.status.connecting = false;
            s.status.last_error.reset();
            s.touch();
            MotionStatusState status = s.status;
            lock.unlock();
            s.warm_done.notify_all();
            return status;  // a connection this one replaced closes as `previous` goes
        }
        const std::string chain = error->message();
        const auto elapsed = s.clock.now() - start;
        // Both limits must allow another try. Attempts count from 1, so a maximum of 3 means at
        // most three connects. The window is tested before the pause: with a window of 10 s and a
        // delay of 1 s, a failure at 9.5 s still leads to an attempt at about 10.5 s.
        if (attempt < s.policy.max_attempts && elapsed < s.policy.retry_window) {
            s.log(fmt::format("motion warm retry device={} attempt={} elapsed_ms={} error={}", device,
                              attempt, elapsed_ms(s.clock, start), chain));
            // Drops the cached connection whatever device it belongs to, and closes it before the
            // next attempt. The lock is released for the closing; the registration stays, so no
            // other warm-up can be registered meanwhile unless a reset clears this one.
            auto dropped = std::exchange(s.cached, std::nullopt);
            s.set_idle(device, chain, true);
            lock.unlock();
            dropped.reset();
            lock.lock();
            // The lock is given up while waiting, and the condition guards against spurious
            // wake-ups. The next pass locks the mutex again, which works because `continue` first
            // destroys this lock.
            s.clock.wait_until(s.stop_signal, lock, s.clock.now() + s.policy.retry_delay,
                               [&] { return s.stopping; });
            continue;
        }
        // Must be cleared before the notification, because borrowers wait for the registration to
        // disappear.
        s.pending.reset();
        s.log(fmt::format("motion warm failed device={} attempts={} elapsed_ms={} error={}", device, attempt,
                          elapsed_ms(s.clock, start), chain));
        auto dropped = std::exchange(s.cached, std::nullopt);
        s.set_idle(device, chain, false);
        MotionStatusState status = s.status;
        lock.unlock();
        s.warm_done.notify_all();
        return status;
    }
}

MotionStatusState MotionControllerManager::invalidate(std::optional<std::string_view> device,
                                                      std::string_view reason) {
    Shared& s = *shared_;
    // Declared outside the locked block, so the connection closes only after the mutex is free.
    std::optional<Shared::Cached> dropped;
    MotionStatusState status;
    {
        std::lock_guard lock(s.mutex);
        // Without a device everything is dropped; with one, only what belongs to it, at whatever
        // baud.
        if (s.cached && (!device || s.cached->device == *device))
            dropped = std::exchange(s.cached, std::nullopt);
        if (s.pending && (!device || s.pending->device == *device)) s.pending.reset();
        // The reason becomes the status's last error, which a borrower whose warm-up was reset can
        // then receive as its failure. Without a device, the name already shown is kept.
        s.set_idle(device ? std::optional<std::string>(*device) : s.status.device_name, std::string(reason),
                   false);
        status = s.status;
    }
    return status;
}

void MotionControllerManager::shut_down() {
    Shared& s = *shared_;
    std::optional<Shared::Cached> dropped;  // closed after the lock is released
    {
        std::lock_guard lock(s.mutex);
        // Not reset anywhere: from here on no warm-up is registered and borrowing fails. The
        // published status is left as it was.
        s.stopping = true;
        dropped = std::exchange(s.cached, std::nullopt);
        s.pending.reset();
    }
    // The first call wakes borrowers waiting for a warm-up, the second ends a pause between
    // attempts.
    s.warm_done.notify_all();
    s.stop_signal.notify_all();
}

// May block for a whole warm-up, its own or another's. Each pass ends in a slot, an error or a
// fresh look at the state.
Result<std::shared_ptr<MotionControllerManager::ControllerSlot>> MotionControllerManager::borrow(
    std::string_view device, std::uint32_t baud) {
    Shared& s = *shared_;
    for (;;) {
        bool must_warm = false;
        {
            std::unique_lock lock(s.mutex);
            if (s.is_cached(device, baud)) return s.cached->slot;
            // Wait out any warm-up in progress, whoever started it.
            s.warm_done.wait(lock, [&] { return s.stopping || !s.pending || s.is_cached(device, baud); });
            if (s.stopping) return fail(std::string("the application is shutting down"));
            if (s.is_cached(device, baud)) return s.cached->slot;
            // Nothing is pending: register our own warm-up under the same lock, so no other request can slip
            // in between and leave us with its "connecting" status instead of a connection.
            must_warm = s.begin_warm_locked(device, baud).second;
        }
        if (!must_warm) continue;
        const MotionStatusState status = finish_warm(std::string(device), baud);
        // The status carries no slot, so success means another pass that takes it from the cache.
        // If the entry has been replaced or dropped since, that pass waits or warms up again.
        if (status.connected) continue;
        return fail(status.last_error.value_or(fmt::format("motion controller {} is not connected", device)));
    }
}

// A job without an error leaves the connection cached for the next one. After an error it is
// dropped, since its state can no longer be relied on, and the next borrow connects anew.
void MotionControllerManager::after_job(const std::optional<Error>& job_error, std::string_view device) {
    if (!job_error) return;
    Shared& s = *shared_;
    std::optional<Shared::Cached> dropped;
    {
        std::lock_guard lock(s.mutex);
        // Takes the cached entry without comparing devices; `device` only names the one shown in
        // the status.
        dropped = std::exchange(s.cached, std::nullopt);
        s.set_idle(std::string(device), job_error->outermost(), false);
    }
}

}  // namespace kelmo::hw
