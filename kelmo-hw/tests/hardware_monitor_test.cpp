/*
 * Exercises the hardware monitor at three levels. MonitorCore and the debounce functions are
 * called directly with hand-made inventories and times, while the complete HardwareMonitor runs
 * its real threads against scripted services. There a gate decides when a scan may finish, a
 * Recorder collects events and log lines from the monitor's threads, and the clock can be swapped
 * for one the test moves by hand. Threaded tests wait until a condition on the recorded output or
 * the status holds and then check, so they do not rely on fixed sleeps.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kelmo/hw/hardware_monitor.hpp"
#include "monitor/debounce.hpp"
#include "monitor/device_watchers.hpp"
#include "monitor/monitor_core.hpp"

using namespace kelmo::hw;
using kelmo::EventSink;
using kelmo::LineSink;
using namespace std::chrono_literals;
using kelmo::hw::AudioDeviceInfo;
using kelmo::hw::CalibrationCacheStatus;

namespace {

// Reports ready without looking at the cache folder and echoes profile and suffix, so the
// snapshots under test don't depend on files on the machine.
CalibrationCacheStatus fixed_calibration(const std::string&, const std::string& profile,
                                         const std::string& suffix) {
    CalibrationCacheStatus status;
    status.profile = profile;
    status.serial_suffix = suffix;
    status.source_kind = "builtin_fallback";
    status.ready = true;
    status.message = "fixed calibration";
    return status;
}

// Records what the monitor emits and logs, in order.
struct Recorder {
    // Guards the vectors below, which the monitor's threads append to while the test reads them.
    // Predicates given to eventually() take it themselves.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> log;
    // When each log line was written, on `clock` (when set).
    kelmo::Clock* clock = nullptr;
    // Filled together with `log`, one entry per line, so the same index in both means the same
    // line. polled() in the polling test pairs them that way.
    std::vector<kelmo::Clock::SteadyTime> log_at;

    // The callback holds a pointer to this Recorder, so the Recorder must outlive the monitor it
    // is given to. Name and payload are copied, as the views need not stay valid after the call.
    EventSink sink() {
        return [this](std::string_view name, std::string_view payload) {
            std::lock_guard lock(mutex);
            events.emplace_back(std::string(name), std::string(payload));
        };
    }
    LineSink log_sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex);
            log.emplace_back(line);
            // The clock is read while `mutex` is held, which keeps line and time in step when two
            // threads log at once.
            log_at.push_back(clock ? clock->now() : kelmo::Clock::SteadyTime{});
        };
    }
    std::vector<std::string> event_names() {
        std::lock_guard lock(mutex);
        std::vector<std::string> names;
        for (const auto& e : events) names.push_back(e.first);
        return names;
    }
};

MonitorCore make_core() {
    MonitorCore core;
    core.calibration_status = fixed_calibration;
    return core;
}

HardwareInventory inventory_with(std::vector<AudioDeviceInfo> audio, std::uint64_t at_ms, bool full,
                                 std::vector<DeviceStatus> bluetooth = {}) {
    HardwareInventory inventory;
    inventory.audio_devices = std::move(audio);
    inventory.audio_scanned_at_ms = at_ms;
    // An audio-only inventory leaves the Bluetooth time unset. That is how it differs from a full
    // scan that found no Bluetooth devices, which has a time and an empty list.
    if (full) {
        inventory.bluetooth_scanned_at_ms = at_ms;
        inventory.bluetooth_devices = std::move(bluetooth);
    }
    return inventory;
}

}  // namespace

TEST(MonitorCore, TheFirstComparisonRaisesTheRevisionToOneAndRepeatedReadsKeepIt) {
    MonitorCore core = make_core();
    // Nothing has been scanned yet, hence stale and without an update time, but the first read
    // still counts as a change from nothing and takes the revision from 0 to 1. Later reads find
    // the same content and leave it there.
    const auto first = core.cached_snapshot();
    EXPECT_EQ(first.revision, 1u);
    EXPECT_TRUE(first.stale);
    EXPECT_FALSE(first.updated_at_ms.has_value());
    EXPECT_FALSE(first.checking);
    EXPECT_EQ(core.cached_snapshot().revision, 1u);
    EXPECT_EQ(kelmo::json::write_compact(core.cached_snapshot()), kelmo::json::write_compact(first));
}

TEST(MonitorCore, SettingTheSameContextEmitsNothingAndAnotherProfileEmitsOneSnapshot) {
    MonitorCore core = make_core();
    // Uses up the first comparison. Without it the rebuild below would be the one that raises the
    // revision, and the test could not show that an equal context changes nothing.
    core.cached_snapshot();
    core.context = HardwareContextRequest{};
    auto [same, none] = core.snapshot_state_with_events(core.rebuild());
    EXPECT_EQ(same.revision, 1u);
    EXPECT_TRUE(none.empty());
    core.context.profile = "4x4_18mic";
    auto [other, events] = core.snapshot_state_with_events(core.rebuild());
    EXPECT_EQ(other.revision, 2u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name(), "hardware-snapshot");
    // The event carries the same JSON as the returned state, so a listener and a caller see the
    // same revision and content.
    EXPECT_EQ(events[0].payload_json(), kelmo::json::write_compact(other));
}

TEST(MonitorCore, AnAudioScanKeepsTheBluetoothDevicesOfTheLastFullScan) {
    MonitorCore core = make_core();
    core.context.profile = "4x4_18mic";
    // Set by hand, since no monitor runs here to mark a scan as started before its result is
    // handed in.
    core.in_progress = ScanKind::Full;
    core.complete_scan(inventory_with({}, 1000, true, {{"KELMO_4X4", "OK"}}));
    core.in_progress = ScanKind::Audio;
    const auto events = core.complete_scan(inventory_with({{"Headphones (X)", false, true}}, 2000, false));
    ASSERT_EQ(events.size(), 1u);  // the outputs changed
    const auto state = core.cached_snapshot();
    EXPECT_TRUE(state.snapshot.bluetooth_ready);
    // The two times part here: the state shows 2000 from the audio scan, while the inventory keeps
    // 1000 for Bluetooth, the time of the last scan that looked at it.
    EXPECT_EQ(state.updated_at_ms, std::optional<std::uint64_t>(2000));
    EXPECT_EQ(core.inventory.bluetooth_scanned_at_ms, std::optional<std::uint64_t>(1000));
    core.in_progress = ScanKind::Full;
    // A full scan replaces the Bluetooth list even with an empty one, so the device seen at 1000
    // is gone and readiness with it.
    core.complete_scan(inventory_with({}, 3000, true));
    EXPECT_FALSE(core.cached_snapshot().snapshot.bluetooth_ready);
}

TEST(MonitorCore, StatusNamesTheRunningScanBeforeThePendingOne) {
    MonitorCore core = make_core();
    core.in_progress = ScanKind::Audio;
    core.pending = ScanKind::Full;
    const auto status = core.status_state();
    EXPECT_TRUE(status.checking);
    EXPECT_EQ(status.scan_kind, std::optional<ScanKind>(ScanKind::Audio));
    // The revision is still 0 because asking for the status makes no comparison; cached_snapshot()
    // would have raised it to 1.
    EXPECT_EQ(kelmo::json::write_compact(status),
              R"({"checking":true,"scanKind":"audio","updatedAtMs":null,"revision":0})");
}

TEST(MonitorRecords, RequestsReadWithTheExactRefusals) {
    using kelmo::json::read;
    EXPECT_TRUE(
        read<HardwareRefreshRequest>(R"({"kind":"full","reason":"manual","force":true})").has_value());
    // Variant names are case-sensitive, and device_event is refused although the monitor has such
    // a reason for its own requests. The messages are searched for as parts, so the reader may add
    // text around them.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"kind":"full"})", "missing field `reason`"},
        {R"({"kind":"Full","reason":"manual"})", "unknown variant `Full`, expected `audio` or `full`"},
        {R"({"kind":"full","reason":"device_event"})", "unknown variant `device_event`"},
    };
    for (auto [text, message] : refused) {
        auto result = read<HardwareRefreshRequest>(text);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_NE(result.error().message().find(message), std::string::npos) << result.error().message();
    }
    auto empty = read<HardwareContextRequest>(R"({"profile":"","serialSuffix":"","calibrationCacheDir":""})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, (HardwareContextRequest{"", "", ""}));
    EXPECT_FALSE(
        read<HardwareContextRequest>(R"({"profile":"","serialSuffix":null,"calibrationCacheDir":""})"));
}

// A monitor whose scans are scripted: every scan blocks until the test lets it finish.
struct ScriptedMonitor {
    // The monitor's callbacks point into this object. It is declared last of the members, so the
    // recorder, the gate and the clock exist before it and outlast it.
    Recorder recorder;
    std::mutex gate_mutex;
    std::condition_variable gate_signal;
    // Permits for scans, guarded by gate_mutex: each finishing scan uses up one, so allow_scans(1)
    // lets one scan through and the next one waits.
    int scans_allowed = 0;
    // Counts scans that have begun, including one still held at the gate. It is atomic because
    // tests read it without the gate's mutex.
    std::atomic<int> scans_started{0};
    // Handed out by the worker as the scan result, so a test fills it before starting the monitor.
    std::vector<AudioDeviceInfo> devices;
    kelmo::VirtualClock clock;
    std::unique_ptr<HardwareMonitor> monitor;

    // By default notifications come from a pipe nobody writes to: the watcher runs and stays quiet.
    static DeviceWatcherFactory quiet_watcher() {
        return []() -> kelmo::Result<std::unique_ptr<DeviceWatcher>> {
            int fds[2];
            if (::pipe(fds) != 0) return kelmo::fail("pipe failed");
            // The write end stays open on purpose: once it is closed, the read end reports a
            // hang-up and is no longer quiet.
            return make_fd_device_watcher(fds[0]);
        };
    }

    explicit ScriptedMonitor(DeviceWatcherFactory watcher = quiet_watcher(),
                             kelmo::Clock* monitor_clock = nullptr) {
        // The recorder, the scan services and the monitor share one clock, so the times in log_at
        // can be compared with the monitor's deadlines. A clock passed in must outlive this
        // object.
        kelmo::Clock& time = monitor_clock ? *monitor_clock : clock;
        MonitorServices services;
        services.calibration_status = fixed_calibration;
        services.emit = recorder.sink();
        recorder.clock = &time;
        services.scan.log = recorder.log_sink();
        services.scan.clock = &time;
        services.clock = &time;
        services.watcher_factory = std::move(watcher);
        services.watcher_name = "pipe watcher";
        services.scan.list_audio_devices = [this]() -> kelmo::Result<std::vector<AudioDeviceInfo>> {
            ++scans_started;
            std::unique_lock lock(gate_mutex);
            gate_signal.wait(lock, [this] { return scans_allowed > 0; });
            --scans_allowed;
            // Copied while the gate's mutex is still held, since the lock ends with the function.
            return devices;
        };
        monitor = std::make_unique<HardwareMonitor>(std::move(services));
    }
    ~ScriptedMonitor() {
        // A scan held at the gate would keep the worker, and so the monitor's stop, waiting.
        allow_scans(1'000'000);
        monitor.reset();
    }
    void allow_scans(int n) {
        {
            // The count changes under the mutex, so a scan can't find it at zero and then miss the
            // notification before it sleeps.
            std::lock_guard lock(gate_mutex);
            scans_allowed += n;
        }
        gate_signal.notify_all();
    }
    // Waits for what the monitor's threads do: the wait ends as soon as `pred` holds, and the bound only
    // ends a test whose threads never get there (a busy machine may keep them off a processor for seconds).
    template <class Pred>
    bool eventually(Pred pred) {
        // Measured on the real clock, because the monitor's own clock may stand still until the
        // test moves it. `pred` is called with no lock held; a caller that held the recorder's
        // mutex here would stall the threads it waits for.
        const auto give_up = kelmo::real_clock().now() + 60s;
        while (!pred()) {
            if (kelmo::real_clock().now() > give_up) return false;
            kelmo::real_clock().sleep_for(1ms);
        }
        return true;
    }
};

TEST(MonitorQueue, QueueRuleTable) {
    struct Case {
        std::optional<ScanKind> pending;
        ScanKind asked;
        std::optional<ScanKind> after;
        bool queued;
    };
    // A request is queued when nothing is pending or when it widens a pending audio scan to a full
    // one. Otherwise the pending scan already covers it, and the answer names that pending scan.
    const Case cases[] = {
        {std::nullopt, ScanKind::Audio, ScanKind::Audio, true},
        {std::nullopt, ScanKind::Full, ScanKind::Full, true},
        {ScanKind::Audio, ScanKind::Full, ScanKind::Full, true},
        {ScanKind::Audio, ScanKind::Audio, ScanKind::Audio, false},
        {ScanKind::Full, ScanKind::Audio, ScanKind::Full, false},
        {ScanKind::Full, ScanKind::Full, ScanKind::Full, false},
    };
    for (const auto& c : cases) {
        ScriptedMonitor scripted;  // never started: requests only queue
        if (c.pending) scripted.monitor->request_refresh(*c.pending, ScanReason::Manual);
        // Drops the line of the preparing request, so the size below tells whether the second
        // request was queued.
        scripted.recorder.log.clear();
        const auto answer = scripted.monitor->request_refresh(c.asked, ScanReason::Manual);
        EXPECT_TRUE(answer.checking);
        EXPECT_EQ(answer.scan_kind, c.after);
        EXPECT_EQ(scripted.recorder.log.size(), c.queued ? 1u : 0u);
    }
}

TEST(MonitorQueue, AManualRefreshRunsOneFullScanAndEndsWithAnIdleStatus) {
    ScriptedMonitor scripted;
    scripted.devices = {{"Headphones (Realtek(R) Audio)", false, true}};
    scripted.monitor->snapshot_state();  // the first comparison, as the interface's first read would make it
    // Run the worker by starting the monitor, then let the start-up audio scan through.
    scripted.monitor->start();
    scripted.allow_scans(1);
    ASSERT_TRUE(scripted.eventually(
        [&] { return !scripted.monitor->status_state().checking || scripted.scans_started >= 1; }));
    // Enough permits for the start-up's full scan and the manual one; a scan left at the gate
    // would keep the status at checking.
    scripted.allow_scans(10);
    // The start-up thread asks for its full scan a moment later: let that one pass too, so that only the
    // manual request is left to watch.
    ASSERT_TRUE(scripted.eventually([&] {
        std::lock_guard lock(scripted.recorder.mutex);
        return std::find(scripted.recorder.log.begin(), scripted.recorder.log.end(),
                         "hardware refresh queued kind=Full reason=Startup") != scripted.recorder.log.end();
    }));
    ASSERT_TRUE(scripted.eventually([&] { return !scripted.monitor->status_state().checking; }));
    const auto before = scripted.recorder.events.size();
    const auto answer = scripted.monitor->request_refresh(ScanKind::Full, ScanReason::Manual);
    EXPECT_TRUE(answer.checking);
    EXPECT_EQ(answer.scan_kind, std::optional<ScanKind>(ScanKind::Full));
    ASSERT_TRUE(scripted.eventually([&] {
        std::lock_guard lock(scripted.recorder.mutex);
        return scripted.recorder.events.size() >= before + 3;
    }));
    // Held to the end because `last` refers into the vector, which another event could reallocate.
    // It is released before `scripted` is destroyed, so threads still emitting events can finish.
    std::lock_guard lock(scripted.recorder.mutex);
    const auto& last = scripted.recorder.events.back();
    EXPECT_EQ(last.first, "hardware-status");
    EXPECT_NE(last.second.find(R"("checking":false,"scanKind":null)"), std::string::npos) << last.second;
}

TEST(MonitorQueue, StartUpLogsTheStartThenTheQueuedAudioScan) {
    ScriptedMonitor scripted;
    scripted.monitor->start();
    ASSERT_TRUE(scripted.eventually([&] {
        std::lock_guard lock(scripted.recorder.mutex);
        // More lines may follow, so the test waits for at least two and checks the first two by
        // position. The gate is shut until then, which keeps any scan from completing meanwhile.
        return scripted.recorder.log.size() >= 2;
    }));
    {
        std::lock_guard lock(scripted.recorder.mutex);
        EXPECT_EQ(scripted.recorder.log[0], "hardware monitor start");
        EXPECT_EQ(scripted.recorder.log[1], "hardware refresh queued kind=Audio reason=Startup");
    }
    scripted.allow_scans(100);
}

TEST(MonitorQueue, ABackgroundRefreshThatFindsAChangeStillAnnouncesIt) {
    ScriptedMonitor scripted;
    scripted.monitor->request_refresh(ScanKind::Audio, ScanReason::Manual);  // revision 1, answer received
    // Drops what the first request emitted. The monitor was never started, so the event checked
    // below comes from set_context on this thread.
    scripted.recorder.events.clear();
    // The start-up audio request is a background one: its answer is discarded, so the change it finds in the
    // context must go out as an event.
    scripted.monitor->set_context({"4x4_18mic", "", ""});
    EXPECT_EQ(scripted.recorder.event_names(), std::vector<std::string>{"hardware-snapshot"});
}

TEST(Debounce, ScheduleTable) {
    struct Case {
        const char* what;
        std::vector<int> message_ms;
        std::vector<std::pair<int, ScanKind>> requests;  // when each request falls due, in order
    };
    // The rows show the rules. Audio falls due 800 ms after the latest message, so a burst ending
    // at 2000 ms gives 2800. The full scan falls due 5000 ms after the message that scheduled it,
    // and later messages don't move it. A message at 30 s brings no new full scan, one at 61 s
    // does, at 66000 ms. When both fall due together, audio comes first.
    const Case cases[] = {
        {"one message", {0}, {{800, ScanKind::Audio}, {5000, ScanKind::Full}}},
        {"a burst every 100 ms for 2 s",
         {0,    100,  200,  300,  400,  500,  600,  700,  800,  900, 1000,
          1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 2000},
         {{2800, ScanKind::Audio}, {5000, ScanKind::Full}}},
        {"a message 30 s after a full scheduling",
         {0, 30000},
         {{800, ScanKind::Audio}, {5000, ScanKind::Full}, {30800, ScanKind::Audio}}},
        {"a message 61 s after",
         {0, 61000},
         {{800, ScanKind::Audio}, {5000, ScanKind::Full}, {61800, ScanKind::Audio}, {66000, ScanKind::Full}}},
        {"audio and full due together",
         {0, 4200},
         {{800, ScanKind::Audio}, {5000, ScanKind::Audio}, {5000, ScanKind::Full}}},
    };
    for (const auto& c : cases) {
        DebounceState state;
        std::vector<std::pair<int, ScanKind>> got;
        std::size_t next_message = 0;
        // Messages and due times are multiples of 100 ms, so each request is collected in exactly
        // the step where it falls due. The end lies past the latest one, at 66000 ms.
        for (int t = 0; t <= 70000; t += 100) {
            const auto now = std::chrono::milliseconds(t);
            // A message is handed over before due requests are taken in the same step, so it can
            // still postpone an audio scan due at that moment.
            while (next_message < c.message_ms.size() && c.message_ms[next_message] == t) {
                schedule_device_change(state, now);
                ++next_message;
            }
            for (auto [kind, reason] : take_due_debounced_requests(state, now)) {
                EXPECT_EQ(reason, ScanReason::DeviceEvent);
                got.emplace_back(t, kind);
            }
        }
        EXPECT_EQ(got, c.requests) << c.what;
        // With the last request taken there must be no deadline left, or the debounce thread would
        // have something to wake for without a message.
        EXPECT_FALSE(next_debounce_due(state).has_value()) << c.what;
    }
}

TEST(Debounce, NotificationsThroughAWatcherBecomeDelayedScanRequests) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The watcher gets the read end, while the test keeps the write end to play the system that
    // sends notifications.
    ScriptedMonitor scripted([read_fd = fds[0]]() -> kelmo::Result<std::unique_ptr<DeviceWatcher>> {
        return make_fd_device_watcher(read_fd);
    });
    scripted.allow_scans(100);
    scripted.monitor->start();
    // The start-up thread asks for its full scan a moment after the start: that one is let through first,
    // else a busy machine can make it still pending when the message's full scan is asked for, which it
    // then stands for (a full request is not queued twice).
    ASSERT_TRUE(scripted.eventually([&] {
        std::lock_guard lock(scripted.recorder.mutex);
        return std::find(scripted.recorder.log.begin(), scripted.recorder.log.end(),
                         "hardware refresh queued kind=Full reason=Startup") != scripted.recorder.log.end();
    }));
    ASSERT_TRUE(scripted.eventually([&] { return !scripted.monitor->status_state().checking; }));
    // One byte stands for one notification. It should lead to an audio request and later a full
    // one; the test waits for the full one, the later of the two.
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    ASSERT_TRUE(scripted.eventually([&] {
        std::lock_guard lock(scripted.recorder.mutex);
        for (const auto& line : scripted.recorder.log)
            if (line == "hardware refresh queued kind=Full reason=DeviceEvent") return true;
        return false;
    }));
    ::close(fds[1]);
}

TEST(FallbackPolling, AFailedWatcherStartsPollingAudioThenFullEveryFourthPass) {
    ScriptedMonitor scripted(
        []() -> kelmo::Result<std::unique_ptr<DeviceWatcher>> { return kelmo::fail("udev is not running"); });
    scripted.allow_scans(1000);
    // Capturing begins before the start, since the message about the failed watcher may be written
    // as soon as the threads run.
    testing::internal::CaptureStderr();
    scripted.monitor->start();
    ASSERT_TRUE(scripted.eventually([&] {
        std::lock_guard lock(scripted.recorder.mutex);
        int fallback_full = 0;
        for (const auto& line : scripted.recorder.log)
            if (line == "hardware refresh queued kind=Full reason=Fallback") ++fallback_full;
        // A second full request shows that the count of passes carries on after the first. The
        // exact times are checked in the next test, on a clock that moves by hand.
        return fallback_full >= 2;
    }));
    const std::string err = testing::internal::GetCapturedStderr();
    // Standard error names the watcher that failed.
    EXPECT_NE(err.find("pipe watcher failed: udev is not running\n"), std::string::npos) << err;
}

namespace {

// A clock that moves only when the test moves it; its waits end when the time reaches their deadline.
class HandClock final : public kelmo::Clock {
  public:
    SteadyTime now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    SystemTime system_now() const override {
        // Derived from now(), so wall time and steady time advance together when the test moves
        // the clock.
        return SystemTime{std::chrono::seconds{1'780'000'000}} +
               std::chrono::duration_cast<SystemTime::duration>(now().time_since_epoch());
    }
    void sleep_for(std::chrono::nanoseconds duration) override {
        // The end is fixed on entry and checked against the hand-moved time, so the call blocks
        // until move_to() reaches it. It leaves no entry in waits_, so waited_for() doesn't see
        // it.
        const auto until = now() + duration;
        while (now() < until) kelmo::real_clock().sleep_for(1ms);
    }
    bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                    const std::function<bool()>& pred) override {
        {
            // The deadline is entered before the first check, which lets the test see the wait.
            // move_to() notifies nobody, so the loop wakes each millisecond of real time to look
            // at the clock again; the short wait also releases the caller's lock for other
            // threads.
            std::lock_guard own(mutex_);
            waits_.insert(deadline);
        }
        while (!pred() && now() < deadline) cv.wait_for(lock, 1ms);
        std::lock_guard own(mutex_);
        // Erasing through an iterator removes one entry; erasing by value would also remove the
        // entry of another thread waiting for the same time.
        waits_.erase(waits_.find(deadline));
        return pred();
    }
    void move_to(std::chrono::nanoseconds since_start) {
        std::lock_guard lock(mutex_);
        // Sets the time counted from the start and does not add to it: move_to(30s) after
        // move_to(1s) gives 30 s.
        now_ = SteadyTime{since_start};
    }
    // Whether a thread waits for exactly this time.
    bool waited_for(std::chrono::nanoseconds since_start) const {
        // Seeing the deadline proves that the thread had read the old time when it computed it. If
        // the clock moved earlier, the thread would count from the new time and wake too late for
        // the expected schedule.
        std::lock_guard lock(mutex_);
        return waits_.contains(SteadyTime{since_start});
    }

  private:
    mutable std::mutex mutex_;
    SteadyTime now_{};
    std::multiset<SteadyTime> waits_;
};

}  // namespace

TEST(FallbackPolling, PollsEveryThirtySecondsOnTheMonitorsClockWithAFullScanAfterEveryFourthAudioScan) {
    HandClock clock;
    ScriptedMonitor scripted(
        []() -> kelmo::Result<std::unique_ptr<DeviceWatcher>> {
            return kelmo::fail("no notifications here");
        },
        &clock);
    scripted.allow_scans(1000);
    testing::internal::CaptureStderr();
    scripted.monitor->start();
    const auto idle = [&] { return !scripted.monitor->status_state().checking; };
    // The polling started at 0 s and sleeps until 30 s; the start-up's full scan comes at 1 s.
    ASSERT_TRUE(scripted.eventually([&] { return clock.waited_for(30s) && clock.waited_for(1s) && idle(); }));
    // Passes the start-up's deadline but not the 30 s one, so the start-up's full scan is over
    // before the first polling pass.
    clock.move_to(1s);
    ASSERT_TRUE(scripted.eventually([&] {
        std::lock_guard lock(scripted.recorder.mutex);
        const auto& log = scripted.recorder.log;
        return std::find(log.begin(), log.end(), "hardware refresh queued kind=Full reason=Startup") !=
               log.end();
    }));
    ASSERT_TRUE(scripted.eventually(idle));

    const auto polled = [&] {
        std::lock_guard lock(scripted.recorder.mutex);
        // Works on a copy made under the lock, so the comparisons need not hold up the threads
        // that log.
        std::vector<std::pair<std::string, std::chrono::nanoseconds>> lines;
        for (std::size_t i = 0; i < scripted.recorder.log.size(); ++i)
            if (scripted.recorder.log[i].ends_with("reason=Fallback"))
                lines.emplace_back(scripted.recorder.log[i], scripted.recorder.log_at[i].time_since_epoch());
        return lines;
    };
    // Each pass once the scans of the one before have run: a request is never absorbed by a queued scan.
    for (int pass = 1; pass <= 8; ++pass) {
        const std::chrono::seconds at = pass * 30s;
        clock.move_to(at);
        // One audio request per pass and a full one after every fourth: pass 3 gives 3 + 0 = 3
        // requests so far, pass 4 gives 4 + 1 = 5, and pass 8 gives 8 + 2 = 10.
        const std::size_t requests = static_cast<std::size_t>(pass + pass / 4);
        ASSERT_TRUE(scripted.eventually([&] {
            // The next deadline must be registered before the clock moves again, or the following
            // pass would be timed from a later moment.
            return polled().size() == requests && idle() && clock.waited_for(at + 30s);
        })) << "pass "
            << pass << " at " << at.count() << " s";
    }
    // Stopped before the captured text is fetched, so the monitor's threads no longer write to
    // standard error and the log is final.
    scripted.monitor->stop();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("pipe watcher failed: no notifications here\n"),
              std::string::npos);

    const std::string audio = "hardware refresh queued kind=Audio reason=Fallback";
    const std::string full = "hardware refresh queued kind=Full reason=Fallback";
    // At 120 s and 240 s the audio request comes before the full one. The times are exact because
    // the clock stands still while a pass runs.
    const std::vector<std::pair<std::string, std::chrono::nanoseconds>> expected{
        {audio, 30s},  {audio, 60s},  {audio, 90s},  {audio, 120s}, {full, 120s},
        {audio, 150s}, {audio, 180s}, {audio, 210s}, {audio, 240s}, {full, 240s}};
    EXPECT_EQ(polled(), expected);
}

namespace {

// The names of this process's threads, as the system shows them.
std::vector<std::string> process_thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread may end between the listing and the read; its name then can't be read and is
        // left out. Linux keeps at most 15 characters of a name, which kelmo-dev-watch just fills.
        if (std::getline(comm, name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The threads started since `before` (both sorted), leaving out the start-up thread: it ends by itself a
// second after the start, so a slow machine may or may not still see it.
std::vector<std::string> threads_added_since(const std::vector<std::string>& before) {
    const auto now = process_thread_names();
    std::vector<std::string> added;
    // Needs both lists sorted. Equal names are counted, so a name present once before and twice
    // now is reported once.
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
    std::erase(added, "kelmo-hwstartup");
    return added;
}

}  // namespace

TEST(MonitorThreads, StopJoinsEveryThreadWhereverItWaitsAndEachCarriesItsName) {
    struct Case {
        const char* what;
        DeviceWatcherFactory watcher;
        // Kept in sorted order, since it is compared as a whole with the sorted result of
        // threads_added_since().
        std::vector<std::string> running;  // besides the test's own threads
    };
    const auto failing = []() -> kelmo::Result<std::unique_ptr<DeviceWatcher>> {
        return kelmo::fail("no notifications here");
    };
    Case cases[] = {
        // The watcher blocks in its poll.
        {"a quiet watcher",
         ScriptedMonitor::quiet_watcher(),
         {"kelmo-debounce", "kelmo-dev-watch", "kelmo-hwmonitor"}},
        // The watcher has ended after starting the polling, which sleeps its 30 s.
        {"polling", failing, {"kelmo-debounce", "kelmo-hwmonitor", "kelmo-hwpolling"}},
    };
    for (auto& c : cases) {
        // Taken before the monitor exists, so that the same list can be expected again once it has
        // stopped.
        const auto before = process_thread_names();
        testing::internal::CaptureStderr();
        // Runs on the real clock, so stop() has to interrupt genuine waits, among them the 30 s
        // sleep of the polling.
        ScriptedMonitor scripted(c.watcher, &kelmo::real_clock());
        scripted.allow_scans(100);
        scripted.monitor->start();
        // The exact list may take a moment to appear: a new thread carries its creator's name
        // until it sets its own, and in the polling case the watcher's thread must first have
        // ended.
        EXPECT_TRUE(scripted.eventually([&] { return threads_added_since(before) == c.running; }))
            << c.what << ": " << fmt::format("{}", fmt::join(threads_added_since(before), ", "));

        const auto stop_began = kelmo::real_clock().now();
        scripted.monitor->stop();
        // Far below the sleeps it interrupts; only a missed wake-up comes near it.
        EXPECT_LT(kelmo::real_clock().now() - stop_began, 10s) << c.what;
        // Equality with the earlier list shows that the threads were joined, including the
        // start-up thread if it was still waiting.
        EXPECT_EQ(process_thread_names(), before) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("naming thread"), std::string::npos) << err;
    }
}

TEST(MonitorThreads, AStoppedMonitorStillAnswersAndQueuesWithoutScanning) {
    ScriptedMonitor scripted;
    scripted.allow_scans(100);
    scripted.monitor->start();
    ASSERT_TRUE(scripted.eventually([&] { return !scripted.monitor->status_state().checking; }));
    scripted.monitor->stop();
    // Read after the stop, when no worker is left to begin another scan, so the count can't move
    // by itself.
    const int scans = scripted.scans_started;
    const auto answer = scripted.monitor->request_refresh(ScanKind::Full, ScanReason::Manual);
    // The request is queued as before the stop, and a pending scan counts as checking even though
    // no thread will take it up.
    EXPECT_TRUE(answer.checking);
    EXPECT_EQ(scripted.scans_started, scans);
    scripted.monitor->stop();  // a second stop changes nothing
}
