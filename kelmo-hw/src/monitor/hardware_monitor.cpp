// The monitor object: the one-slot scan queue, the scan worker, the start-up scans, the debounce worker fed
// by device-change notifications, and the fallback polling where notifications are unavailable. The monitor
// owns these threads: stopping it wakes each one wherever it waits and joins it.

#include "kelmo/hw/hardware_monitor.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "kelmo/hw/thread_name.hpp"
#include "monitor/debounce.hpp"
#include "monitor/monitor_core.hpp"

namespace kelmo::hw {

struct HardwareMonitor::Shared {
    explicit Shared(MonitorServices s)
        : services(std::move(s)), stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), stop_fd_errno(errno) {
        core.calibration_status = services.calibration_status;
    }
    ~Shared() {
        if (stop_fd >= 0) ::close(stop_fd);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    MonitorServices services;
    std::mutex core_mutex;
    // Held from reading a status to emitting it, taken before `core_mutex`: statuses reach the interface in
    // the order they were read, so a refresh's "checking" never lands after the idle status of its scan.
    std::mutex status_order_mutex;
    MonitorCore core;
    std::condition_variable worker_signal;
    std::mutex debounce_mutex;
    DebounceState debounce;
    std::condition_variable debounce_signal;
    std::once_flag debounce_start_once;
    Clock::SteadyTime debounce_start{};

    // Raised once by `stop`; every wait of the monitor's threads also ends on it.
    std::atomic<bool> stopping{false};
    std::mutex stop_mutex;
    std::condition_variable stop_signal;  // the sleeps of the start-up and polling threads
    int stop_fd;                          // made readable by `stop`: ends the watcher's poll
    int stop_fd_errno;
    std::mutex threads_mutex;
    std::vector<std::thread> threads;  // every thread started, joined by `stop`

    Clock& clock() { return *services.clock; }

    // The debounce clock: time since its first reading.
    DebounceTime debounce_now() {
        std::call_once(debounce_start_once, [this] { debounce_start = clock().now(); });
        return clock().now() - debounce_start;
    }

    void log(std::string_view line) {
        if (services.scan.log) services.scan.log(line);
    }

    void emit(std::string_view name, std::string_view payload) {
        if (!services.emit) return;
        try {
            services.emit(name, payload);
        } catch (...) {
            // A failed emission is dropped; the next event still goes out.
        }
    }

    void emit_events(const std::vector<MonitorEvent>& events) {
        for (const auto& event : events) emit(event.name(), event.payload_json());
    }
};

namespace {

using Shared = HardwareMonitor::Shared;

// Starts a thread owned by the monitor, unless the monitor is stopping (then nothing starts).
template <class Body>
void start_thread(Shared& shared, ThreadName name, std::string_view failure, Body body) {
    std::lock_guard lock(shared.threads_mutex);
    if (shared.stopping) return;
    try {
        shared.threads.emplace_back([name, body = std::move(body)]() mutable {
            name_this_thread_or_report(name);
            body();
        });
    } catch (const std::system_error& error) {
        throw std::runtime_error(fmt::format("{}: {}", failure, error.what()));
    }
}

// Sleeps on the monitor's clock; false when the monitor stopped meanwhile.
bool sleep_unless_stopped(Shared& shared, std::chrono::nanoseconds duration) {
    std::unique_lock lock(shared.stop_mutex);
    const auto deadline = shared.clock().now() + duration;
    return !shared.clock().wait_until(shared.stop_signal, lock, deadline,
                                      [&] { return shared.stopping.load(); });
}

HardwareSnapshotState refresh(Shared& shared, ScanKind kind, ScanReason reason, bool answer_received) {
    HardwareSnapshotState answer;
    HardwareStatusState status;
    std::vector<MonitorEvent> events;
    bool queued = false;
    std::lock_guard order(shared.status_order_mutex);
    {
        std::lock_guard lock(shared.core_mutex);
        MonitorCore& core = shared.core;
        if (!core.pending) {
            core.pending = kind;
            queued = true;
        } else if (*core.pending == ScanKind::Audio && kind == ScanKind::Full) {
            core.pending = kind;
            queued = true;
        }
        if (answer_received) {
            answer = core.cached_snapshot();
        } else {
            // Nobody reads this answer: a change it finds must still reach the interface.
            std::tie(answer, events) = core.snapshot_state_with_events(core.rebuild());
        }
        status = core.status_state();
    }
    shared.emit_events(events);
    if (queued) {
        shared.log(
            fmt::format("hardware refresh queued kind={} reason={}", log_form(kind), log_form(reason)));
        shared.emit("hardware-status", json::write_compact(status));
        shared.worker_signal.notify_one();
    }
    return answer;
}

HardwareInventory scan_safely(Shared& shared, ScanKind kind) {
    try {
        return scan_inventory(kind, shared.services.scan);
    } catch (const std::exception& error) {
        shared.log(fmt::format("hardware scan failed kind={} error={}", log_form(kind), error.what()));
    } catch (...) {
        shared.log(fmt::format("hardware scan failed kind={} error=unknown", log_form(kind)));
    }
    // An empty inventory of that kind, so the queue moves on and `checking` clears.
    HardwareInventory empty;
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(shared.clock().system_now().time_since_epoch());
    const std::uint64_t now_ms =
        since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
    empty.audio_scanned_at_ms = now_ms;
    if (kind == ScanKind::Full) empty.bluetooth_scanned_at_ms = now_ms;
    return empty;
}

void run_monitor_worker(std::shared_ptr<Shared> shared) {
    for (;;) {
        {
            std::unique_lock lock(shared->core_mutex);
            shared->worker_signal.wait(lock, [&] {
                return shared->stopping || (!shared->core.in_progress && shared->core.pending);
            });
            if (shared->stopping) return;
        }
        // Only this worker clears `pending`, so it is still set once the order lock is held.
        ScanKind kind;
        {
            std::lock_guard order(shared->status_order_mutex);
            HardwareStatusState started;
            {
                std::lock_guard lock(shared->core_mutex);
                kind = *shared->core.pending;
                shared->core.pending.reset();
                shared->core.in_progress = kind;
                started = shared->core.status_state();
            }
            shared->emit("hardware-status", json::write_compact(started));
        }
        HardwareInventory result = scan_safely(*shared, kind);
        std::lock_guard order(shared->status_order_mutex);
        std::vector<MonitorEvent> events;
        {
            std::lock_guard lock(shared->core_mutex);
            events = shared->core.complete_scan(std::move(result));
            events.push_back({shared->core.status_state()});
        }
        shared->emit_events(events);
    }
}

void run_debounce_worker(std::shared_ptr<Shared> shared) {
    for (;;) {
        std::vector<std::pair<ScanKind, ScanReason>> due;
        {
            std::unique_lock lock(shared->debounce_mutex);
            for (;;) {
                if (shared->stopping) return;
                const DebounceTime now = shared->debounce_now();
                due = take_due_debounced_requests(shared->debounce, now);
                if (!due.empty()) break;
                if (auto next = next_debounce_due(shared->debounce)) {
                    const auto deadline =
                        shared->clock().now() + (*next > now ? *next - now : DebounceTime::zero());
                    shared->clock().wait_until(shared->debounce_signal, lock, deadline,
                                               [&] { return shared->stopping.load(); });
                } else {
                    shared->debounce_signal.wait(lock);
                }
            }
        }
        for (auto [kind, reason] : due) refresh(*shared, kind, reason, false);
    }
}

void run_fallback_polling(std::shared_ptr<Shared> shared) {
    for (std::uint64_t pass = 1; sleep_unless_stopped(*shared, kFallbackPeriod); ++pass) {
        refresh(*shared, ScanKind::Audio, ScanReason::Fallback, false);
        if (pass % kFallbackPassesPerFull == 0) refresh(*shared, ScanKind::Full, ScanReason::Fallback, false);
    }
}

void note_device_change(Shared& shared) {
    {
        std::lock_guard lock(shared.debounce_mutex);
        schedule_device_change(shared.debounce, shared.debounce_now());
    }
    shared.debounce_signal.notify_one();
}

// Runs the platform's watcher until it ends; true when notifications are unavailable or stopped failing, so
// that polling must take over.
bool watch_device_changes(const std::shared_ptr<Shared>& shared) {
    const auto on_change = [shared] { note_device_change(*shared); };
    std::string failure;
    if (shared->stop_fd < 0) {
        // Without a way to wake it at shutdown, a watcher would keep the monitor from stopping.
        failure = fmt::format("cannot create the watcher's stop descriptor: {}",
                              std::strerror(shared->stop_fd_errno));
    } else if (!shared->services.watcher_factory) {
        failure = "no device-change notifications on this system";
    } else if (auto watcher = shared->services.watcher_factory(); !watcher) {
        failure = watcher.error().message();
    } else if (auto ended = (*watcher)->run(on_change, shared->stop_fd); !ended) {
        // Notifications stopped after they had started: polling takes over rather than going blind.
        failure = ended.error().message();
    } else {
        return false;
    }
    if (shared->stopping) return false;
    std::fprintf(stderr, "%s failed: %s\n", shared->services.watcher_name.c_str(), failure.c_str());
    return true;
}

}  // namespace

HardwareMonitor::HardwareMonitor(MonitorServices services)
    : shared_(std::make_shared<Shared>(std::move(services))) {}

HardwareMonitor::~HardwareMonitor() {
    stop();
}

void HardwareMonitor::start() {
    shared_->log("hardware monitor start");
    auto shared = shared_;
    start_thread(*shared, "kelmo-hwmonitor", "failed to start hardware monitor worker",
                 [shared] { run_monitor_worker(shared); });
    start_thread(*shared, "kelmo-debounce", "failed to start hardware debounce worker",
                 [shared] { run_debounce_worker(shared); });
    refresh(*shared_, ScanKind::Audio, ScanReason::Startup, false);
    start_thread(*shared, "kelmo-hwstartup", "failed to start hardware startup full scan scheduler",
                 [shared] {
                     if (sleep_unless_stopped(*shared, std::chrono::seconds(1)))
                         refresh(*shared, ScanKind::Full, ScanReason::Startup, false);
                 });
    // The thread may use the monitor itself: `stop`, which the destructor calls, joins it first.
    start_thread(*shared, "kelmo-dev-watch", "failed to start " + shared->services.watcher_name,
                 [this, shared] {
                     if (!watch_device_changes(shared)) return;
                     try {
                         start_fallback_polling();
                     } catch (const std::exception& error) {
                         std::fprintf(stderr, "%s\n", error.what());
                     }
                 });
}

void HardwareMonitor::stop() {
    Shared& s = *shared_;
    {
        std::lock_guard lock(s.threads_mutex);
        s.stopping = true;
    }
    // Each waiter checks `stopping` under its own lock: taking that lock once before the notification means
    // none can be between its check and its wait.
    const auto wake = [](std::mutex& mutex, std::condition_variable& signal) {
        { std::lock_guard lock(mutex); }
        signal.notify_all();
    };
    wake(s.core_mutex, s.worker_signal);
    wake(s.debounce_mutex, s.debounce_signal);
    wake(s.stop_mutex, s.stop_signal);
    if (s.stop_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(s.stop_fd, &one, sizeof one);
    }
    // The watcher thread may have started the polling thread just before `stopping` was raised: keep joining
    // until no thread is left.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(s.threads_mutex);
            threads.swap(s.threads);
        }
        if (threads.empty()) return;
        for (auto& thread : threads) thread.join();
    }
}

HardwareSnapshotState HardwareMonitor::request_refresh(ScanKind kind, ScanReason reason) {
    return refresh(*shared_, kind, reason, true);
}

HardwareSnapshotState HardwareMonitor::snapshot_state() {
    std::lock_guard lock(shared_->core_mutex);
    return shared_->core.cached_snapshot();
}

HardwareSnapshotState HardwareMonitor::set_context(HardwareContextRequest context) {
    std::pair<HardwareSnapshotState, std::vector<MonitorEvent>> result;
    {
        std::lock_guard lock(shared_->core_mutex);
        shared_->core.context = std::move(context);
        result = shared_->core.snapshot_state_with_events(shared_->core.rebuild());
    }
    shared_->emit_events(result.second);
    return std::move(result.first);
}

HardwareStatusState HardwareMonitor::status_state() {
    std::lock_guard lock(shared_->core_mutex);
    return shared_->core.status_state();
}

void HardwareMonitor::start_fallback_polling() {
    auto shared = shared_;
    start_thread(*shared, "kelmo-hwpolling", "failed to start hardware fallback polling",
                 [shared] { run_fallback_polling(shared); });
}

}  // namespace kelmo::hw
