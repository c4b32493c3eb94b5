/*
 * Puts the motion controller manager through warm-ups, borrowed jobs, resets and shutdown against
 * scripted connections, mostly in virtual time. Each connect takes one script step, may stop at a
 * gate, moves the shared clock on, and yields an error or a fake controller that records its moves
 * and its closing in a shared log. A warm-up has two halves: begin_warm registers it and says
 * whether the caller must run finish_warm, which does the connecting. Threaded tests hold
 * finish_warm at the gate, act on the manager meanwhile, then open the gate and check whose
 * outcome counts.
 */
#include "kelmo/hw/motion_manager.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <atomic>
#include <deque>
#include <future>
#include <limits>
#include <thread>

namespace kelmo::hw {
namespace {

using namespace std::chrono_literals;

// Shared by the controllers of one rig and kept alive by shared pointers, so a test can still read
// it after the manager has destroyed a controller.
struct StageLog {
    std::mutex mutex;
    std::vector<double> moves;
    int closed = 0;
};

// Stands for an open connection: its lifetime is the connection's lifetime, and its moves always
// succeed.
class FakeController final : public hw::MotionController {
  public:
    FakeController(std::string port, std::shared_ptr<StageLog> log)
        : port_(std::move(port)), log_(std::move(log)) {}
    // Destruction is what the tests count as closing. The lock is needed because a warm-up thread
    // may drop a controller while the test thread reads the count.
    ~FakeController() override {
        std::lock_guard lock(log_->mutex);
        ++log_->closed;
    }
    Status set_pos(double target) override {
        std::lock_guard lock(log_->mutex);
        log_->moves.push_back(target);
        return {};
    }
    // The view points into this object, so it must not be kept beyond the controller's life.
    std::string_view port_name() const override { return port_; }

  private:
    std::string port_;
    std::shared_ptr<StageLog> log_;
};

// A gate a connect attempt can stop at until the test opens it.
class Latch {
  public:
    // Signals arrival first, then blocks with no time limit, so a test has to open the gate before
    // it can collect the connecting thread's result. Once open, the gate stays open and later
    // arrivals pass straight through.
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        arrived_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    // Limited to 10 s of real time, so a connect that never starts fails the test instead of
    // hanging it. An arrival before this call is not missed, because the flag is kept.
    bool wait_arrived() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return arrived_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool arrived_ = false;
    bool open_ = false;
};

// Each connect takes the next scripted step: a port or an error, how long it takes, an optional gate.
class ScriptedConnector final : public hw::MotionConnector {
  public:
    struct Step {
        Result<std::string> port;
        std::chrono::milliseconds takes{0};
        // Not owned: the latch must outlive the connect that stops at it. Null means the step does
        // not stop.
        Latch* gate = nullptr;
    };
    ScriptedConnector(VirtualClock& clock, std::shared_ptr<StageLog> stage)
        : clock_(clock), stage_(std::move(stage)) {}

    // Steps may be added between connects; they are used up strictly in the order added.
    void add(Step step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Ignores the device name and baud rate, so the script alone decides the outcome. The call is
    // counted even when no step is left.
    Result<std::unique_ptr<hw::MotionController>> connect(std::string_view, std::uint32_t) override {
        // The default outcome when the script is empty: an unplanned extra attempt shows up as an
        // error and not as a crash.
        Step step{fail("no scripted step left")};
        {
            std::lock_guard lock(mutex_);
            ++calls_;
            if (!steps_.empty()) {
                step = std::move(steps_.front());
                steps_.pop_front();
            }
        }
        // Waits after the lock is released; otherwise calls() and add() would block for as long as
        // the gate is shut.
        if (step.gate != nullptr) step.gate->arrive_and_wait();
        // Time passes before the outcome is looked at, so failed attempts cost as much virtual
        // time as successful ones.
        clock_.advance(step.takes);
        if (!step.port) return std::unexpected(step.port.error());
        return std::unique_ptr<hw::MotionController>(std::make_unique<FakeController>(*step.port, stage_));
    }

  private:
    VirtualClock& clock_;
    std::shared_ptr<StageLog> stage_;
    std::mutex mutex_;
    std::deque<Step> steps_;
    int calls_ = 0;
};

// Member order matters. The manager comes last, so it is destroyed first, while the clock, the
// connector and the log that its callback writes to still exist.
struct Rig {
    VirtualClock clock{Clock::SystemTime{std::chrono::milliseconds(1'780'000'000'123)}};
    std::shared_ptr<StageLog> stage = std::make_shared<StageLog>();
    std::shared_ptr<ScriptedConnector> connector = std::make_shared<ScriptedConnector>(clock, stage);
    std::mutex log_mutex;
    std::vector<std::string> log;
    // Lines can arrive from a warm-up thread, hence the lock. The text is copied because the
    // callback receives just a view.
    MotionControllerManager manager{connector, clock, [this](std::string_view line) {
                                        std::lock_guard lock(log_mutex);
                                        log.emplace_back(line);
                                    }};

    std::vector<std::string> log_lines() {
        std::lock_guard lock(log_mutex);
        return log;
    }
    int closed() {
        std::lock_guard lock(stage->mutex);
        return stage->closed;
    }
    // Does a whole warm-up on the calling thread. When begin_warm says there is nothing to do, its
    // status is returned and no connect is made.
    MotionStatusState warm(std::string device = "KELMO_4X4") {
        auto [status, must_warm] = manager.begin_warm(device, 9600);
        return must_warm ? manager.finish_warm(device, 9600) : status;
    }
    // Borrows the controller for a single move. The value 1 has no meaning of its own; what counts
    // is whether the job returns a value or an error.
    Result<int> move_to(double target, std::string device = "KELMO_4X4") {
        return manager.with_controller(device, 9600, [target](hw::MotionController& c) -> Result<int> {
            TRY(c.set_pos(target));
            return 1;
        });
    }
};

TEST(MotionManager, AFreshManagerReportsNothingAndItsJsonIsExact) {
    Rig rig;
    const MotionStatusState status = rig.manager.status();
    EXPECT_EQ(status.revision, 0u);
    // Compared as text, so key order and spacing are part of the promise. Absent optionals are
    // written as null, and the time is the start value of the rig's clock.
    EXPECT_EQ(motion_status_json(status),
              R"({"deviceName":null,"portName":null,"portResolved":false,"source":null,"connected":false,)"
              R"("connecting":false,"lastError":null,"updatedAtMs":1780000000123,"revision":0})");
    // Filled by position, so the values rely on the field order of the status type. The error text
    // holds a quote, a line feed and a backslash, which need escaping.
    MotionStatusState full{"KELMO_4X4",
                           "COM5",
                           true,
                           "cache",
                           true,
                           false,
                           "bad \"line\"\n\\",
                           42,
                           std::numeric_limits<std::uint64_t>::max()};
    // In these raw strings the backslashes are literal, so the escapes are expected in the output
    // itself. The largest 64-bit revision must appear digit for digit, which a detour through a
    // double would not preserve.
    EXPECT_EQ(
        motion_status_json(full),
        R"({"deviceName":"KELMO_4X4","portName":"COM5","portResolved":true,"source":"cache","connected":true,)"
        R"("connecting":false,"lastError":"bad \"line\"\n\\","updatedAtMs":42,)"
        R"("revision":18446744073709551615})");
}

TEST(MotionManager, AWarmUpConnectsAndIsLogged) {
    Rig rig;
    // The connect takes 1500 ms of virtual time, so the final update time ends in 1623 instead of
    // the initial 123.
    rig.connector->add({std::string("COM5"), 1500ms});
    auto [pending, must_warm] = rig.manager.begin_warm("KELMO_4X4", 9600);
    EXPECT_TRUE(must_warm);
    EXPECT_TRUE(pending.connecting);
    EXPECT_EQ(pending.device_name, "KELMO_4X4");
    EXPECT_EQ(pending.revision, 1u);
    const MotionStatusState done = rig.manager.finish_warm("KELMO_4X4", 9600);
    // Registering made revision 1 and the outcome makes it 2. A new connection reports its source
    // as "unknown"; "cache" is for a connection found already open.
    EXPECT_EQ(done, (MotionStatusState{"KELMO_4X4", "COM5", true, "unknown", true, false, std::nullopt,
                                       1'780'000'001'623, 2}));
    EXPECT_EQ(rig.log_lines(), (std::vector<std::string>{
                                   "motion warm start device=KELMO_4X4 baud=9600 attempt=1",
                                   "motion warm ok device=KELMO_4X4 port=COM5 attempts=1 elapsed_ms=1500",
                               }));
}

TEST(MotionManager, FailedAttemptsAreRetriedTwoSecondsApart) {
    Rig rig;
    rig.connector->add({fail("no Bluetooth address was found for KELMO_4X4")});
    rig.connector->add({fail("opening COM5 for KELMO_4X4: COM5 is in use")});
    rig.connector->add({std::string("COM5")});
    // The pauses run on the virtual clock. With instant attempts the elapsed times are 0, 2000 and
    // 4000 ms, counted from the start of the warm-up, and the final success clears the last error.
    const MotionStatusState done = rig.warm();
    EXPECT_TRUE(done.connected);
    EXPECT_EQ(done.last_error, std::nullopt);
    EXPECT_EQ(
        rig.log_lines(),
        (std::vector<std::string>{
            "motion warm start device=KELMO_4X4 baud=9600 attempt=1",
            "motion warm retry device=KELMO_4X4 attempt=1 elapsed_ms=0 error=connecting motion controller "
            "KELMO_4X4: no Bluetooth address was found for KELMO_4X4",
            "motion warm start device=KELMO_4X4 baud=9600 attempt=2",
            "motion warm retry device=KELMO_4X4 attempt=2 elapsed_ms=2000 error=connecting motion controller "
            "KELMO_4X4: opening COM5 for KELMO_4X4: COM5 is in use",
            "motion warm start device=KELMO_4X4 baud=9600 attempt=3",
            "motion warm ok device=KELMO_4X4 port=COM5 attempts=3 elapsed_ms=4000",
        }));
}

TEST(MotionManager, AWarmUpGivesUpAfterFourAttemptsOrFortyFiveSeconds) {
    struct Case {
        std::chrono::milliseconds each_attempt;
        int attempts;
        std::chrono::milliseconds elapsed;
    };
    // 4 quick failures with three 2 s pauses; 20 s attempts start at 0, 22 and 44 s and none after 45 s.
    const Case cases[] = {{0ms, 4, 6000ms}, {20000ms, 3, 64000ms}};
    for (const auto& c : cases) {
        Rig rig;
        // Four failures are scripted in both cases, so the slow one stops because of its time
        // limit and not for want of steps.
        for (int i = 1; i <= 4; ++i) rig.connector->add({fail(fmt::format("failure {}", i)), c.each_attempt});
        const auto start = rig.clock.now();
        const MotionStatusState done = rig.warm();
        EXPECT_EQ(rig.connector->calls(), c.attempts);
        EXPECT_EQ(rig.clock.now() - start, c.elapsed);
        EXPECT_FALSE(done.connecting);
        EXPECT_FALSE(done.connected);
        // The numbered failures show that the error kept is the one from the last attempt made.
        EXPECT_EQ(done.last_error,
                  fmt::format("connecting motion controller KELMO_4X4: failure {}", c.attempts));
        const auto lines = rig.log_lines();
        // Two lines per attempt: a start line, then a retry line, or the failed line after the
        // last attempt. The loop leaves that last pair out and the final comparison covers its
        // end.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * c.attempts));
        for (int i = 0; i + 1 < c.attempts; ++i) {
            EXPECT_TRUE(lines[2 * i].starts_with("motion warm start ")) << lines[2 * i];
            EXPECT_TRUE(lines[2 * i + 1].starts_with("motion warm retry ")) << lines[2 * i + 1];
        }
        EXPECT_EQ(lines.back(), fmt::format("motion warm failed device=KELMO_4X4 attempts={} elapsed_ms={} "
                                            "error=connecting motion controller KELMO_4X4: failure {}",
                                            c.attempts, c.elapsed.count(), c.attempts));
    }
}

TEST(MotionManager, AWarmUpRequestForTheOpenConnectionReportsTheCache) {
    Rig rig;
    rig.connector->add({std::string("COM5")});
    const MotionStatusState connected = rig.warm();
    auto [status, must_warm] = rig.manager.begin_warm("KELMO_4X4", 9600);
    EXPECT_FALSE(must_warm);
    EXPECT_EQ(status.source, "cache");
    EXPECT_EQ(status.port_name, "COM5");
    // Answering from the open connection still counts as a status change, although the connector
    // is not called again.
    EXPECT_EQ(status.revision, connected.revision + 1);
    EXPECT_EQ(rig.connector->calls(), 1);
    auto [other_baud, must_warm_other] = rig.manager.begin_warm("KELMO_4X4", 115200);
    EXPECT_TRUE(must_warm_other) << "a cached connection serves only its own baud rate";
}

// finish_warm is deliberately not called, so the first request stays pending throughout. The full
// comparisons include revision and update time, and the request for KELMO_3X3 also gets the
// pending KELMO_4X4 status.
TEST(MotionManager, ASecondWarmUpWhileOneIsPendingChangesNothing) {
    Rig rig;
    auto [first, first_must] = rig.manager.begin_warm("KELMO_4X4", 9600);
    auto [second, second_must] = rig.manager.begin_warm("KELMO_4X4", 9600);
    auto [other, other_must] = rig.manager.begin_warm("KELMO_3X3", 9600);
    EXPECT_TRUE(first_must);
    EXPECT_FALSE(second_must);
    EXPECT_FALSE(other_must);
    EXPECT_EQ(second, first);
    EXPECT_EQ(other, first);
    EXPECT_TRUE(second.connecting);
}

TEST(MotionManager, AResetDuringAConnectDiscardsItsOutcome) {
    Rig rig;
    Latch gate;
    rig.connector->add({std::string("COM5"), 0ms, &gate});
    ASSERT_TRUE(rig.manager.begin_warm("KELMO_4X4", 9600).second);
    // Runs on its own thread because the connect blocks at the gate. The future is declared after
    // the rig and the latch, so it is joined before either is destroyed.
    auto warm = std::async(std::launch::async, [&] { return rig.manager.finish_warm("KELMO_4X4", 9600); });
    // Makes sure the reset falls inside the connect; without this wait it could come before the
    // attempt had begun.
    ASSERT_TRUE(gate.wait_arrived());
    const MotionStatusState reset = rig.manager.invalidate("KELMO_4X4", "motion controller reset");
    gate.open();
    const MotionStatusState after = warm.get();
    // Equality covers the revision, so the late success must not write to the status at all; the
    // old warm-up returns what the reset left behind.
    EXPECT_EQ(after, reset);
    EXPECT_EQ(after.last_error, "motion controller reset");
    EXPECT_FALSE(after.connecting);
    EXPECT_EQ(rig.closed(), 1) << "the connection the superseded warm-up made is closed";
    EXPECT_EQ(rig.log_lines().size(), 1u) << "only the start line";
}

TEST(MotionManager, AWarmUpEndedByAResetDoesNotTakeOverTheNextRequestForTheSameStage) {
    Rig rig;
    Latch gate;
    rig.connector->add({std::string("COM5"), 0ms, &gate});
    rig.connector->add({std::string("COM6")});
    ASSERT_TRUE(rig.manager.begin_warm("KELMO_4X4", 9600).second);
    auto old_warm =
        std::async(std::launch::async, [&] { return rig.manager.finish_warm("KELMO_4X4", 9600); });
    ASSERT_TRUE(gate.wait_arrived());
    rig.manager.invalidate("KELMO_4X4", "motion controller reset");
    // The old attempt is still at the gate, yet this request must start anew, unlike a second
    // request during a live warm-up. Device and baud rate are the same, so these alone cannot tell
    // the two warm-ups apart.
    ASSERT_TRUE(rig.manager.begin_warm("KELMO_4X4", 9600).second) << "the interface asks again";
    gate.open();
    const MotionStatusState after_old = old_warm.get();
    // The superseded warm-up returns the current status, which is the new request still
    // connecting, and must not end it.
    EXPECT_TRUE(after_old.connecting);
    EXPECT_FALSE(after_old.connected);
    EXPECT_EQ(rig.closed(), 1) << "the connection made before the reset is closed";
    // The old attempt took the COM5 step before it reached the gate, so this one gets COM6.
    const MotionStatusState after_new = rig.manager.finish_warm("KELMO_4X4", 9600);
    EXPECT_TRUE(after_new.connected);
    EXPECT_EQ(after_new.port_name, "COM6");
}

TEST(MotionManager, ABorrowerWaitingThroughAResetStartsItsOwnWarmUp) {
    Rig rig;
    Latch gate;
    rig.connector->add({std::string("COM5"), 0ms, &gate});
    rig.connector->add({std::string("COM6")});
    ASSERT_TRUE(rig.manager.begin_warm("KELMO_4X4", 9600).second);
    auto warm = std::async(std::launch::async, [&] { return rig.manager.finish_warm("KELMO_4X4", 9600); });
    ASSERT_TRUE(gate.wait_arrived());
    // Nothing fixes whether this thread asks before or after the reset. In both orders the first
    // connection is discarded and the job has to use a second one.
    auto run = std::async(std::launch::async, [&] { return rig.move_to(250.0); });
    rig.manager.invalidate(std::nullopt, "motion controller reset");
    gate.open();
    warm.get();
    const auto moved = run.get();
    ASSERT_TRUE(moved.has_value()) << moved.error().message();
    // One connect for the warm-up that was reset and one for the borrower's own.
    EXPECT_EQ(rig.connector->calls(), 2);
    EXPECT_EQ(rig.manager.status().port_name, "COM6");
    EXPECT_EQ(rig.stage->moves, std::vector<double>{250.0});
}

TEST(MotionManager, ABorrowerWaitsForAWarmUpSomeoneElseRegistered) {
    // The interface registered a warm-up whose task has not run yet when the measurement asks for the stage:
    // the measurement waits for that warm-up and borrows its connection instead of failing.
    Rig rig;
    Latch gate;
    rig.connector->add({std::string("COM5"), 0ms, &gate});
    ASSERT_TRUE(rig.manager.begin_warm("KELMO_4X4", 9600).second);
    // Started before the task that does the connecting. Whether the borrower finds the warm-up
    // pending or already finished, it must not connect by itself, so one call is expected in
    // total.
    auto run = std::async(std::launch::async, [&] { return rig.move_to(100.0); });
    auto warm = std::async(std::launch::async, [&] { return rig.manager.finish_warm("KELMO_4X4", 9600); });
    ASSERT_TRUE(gate.wait_arrived());
    gate.open();
    EXPECT_TRUE(warm.get().connected);
    const auto moved = run.get();
    ASSERT_TRUE(moved.has_value()) << moved.error().message();
    EXPECT_EQ(rig.connector->calls(), 1);
    EXPECT_EQ(rig.stage->moves, std::vector<double>{100.0});
}

TEST(MotionManager, ABorrowerGetsTheWarmUpErrorWhenNoConnectionCanBeMade) {
    Rig rig;
    // One failure for each of the four attempts a warm-up makes. The borrower starts that warm-up
    // itself, as none was registered before.
    for (int i = 0; i < 4; ++i)
        rig.connector->add({fail("no Bluetooth serial port was found for KELMO_4X4")});
    const auto moved = rig.move_to(100.0);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().message(),
              "connecting motion controller KELMO_4X4: no Bluetooth serial port was found for KELMO_4X4");
}

TEST(MotionManager, AFailedJobDropsTheConnectionAndKeepsOnlyTheOutermostMessage) {
    Rig rig;
    rig.connector->add({std::string("COM5")});
    ASSERT_TRUE(rig.warm().connected);
    const auto result =
        rig.manager.with_controller("KELMO_4X4", 9600, [&](hw::MotionController&) -> Result<int> {
            // Context is added from the inside out, so "moving to 45 mm" is outermost. The caller
            // gets the whole chain, while the status keeps that outermost part alone.
            return fail(
                Error("COM5 is gone").context("sending \"setpos 45\\n\" to COM5").context("moving to 45 mm"));
        });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "moving to 45 mm: sending \"setpos 45\\n\" to COM5: COM5 is gone");
    const MotionStatusState status = rig.manager.status();
    EXPECT_EQ(status.last_error, "moving to 45 mm");
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(status.port_name, std::nullopt);
    // A failed job costs the connection: the controller is destroyed at once and the port name is
    // cleared with it.
    EXPECT_EQ(rig.closed(), 1);
}

TEST(MotionManager, AJobThatReturnsAValueLeavesConnectionAndStatusAlone) {
    Rig rig;
    rig.connector->add({std::string("COM5")});
    const MotionStatusState connected = rig.warm();
    ASSERT_TRUE(rig.move_to(10.0).has_value());
    ASSERT_TRUE(rig.move_to(20.0).has_value());
    // Whole-status equality means that borrowing changes neither the revision nor the update time.
    EXPECT_EQ(rig.manager.status(), connected);
    EXPECT_EQ(rig.connector->calls(), 1);
    EXPECT_EQ(rig.closed(), 0);
}

TEST(MotionManager, AConnectionForAnotherStageStaysUntilTheNewWarmUpsFirstOutcome) {
    Rig rig;
    rig.connector->add({std::string("COM5")});
    ASSERT_TRUE(rig.warm("KELMO_3X3").connected);
    Latch gate;
    // The gated first attempt fails, so the old connection is watched both while the new attempt
    // is under way and after it has failed.
    rig.connector->add({fail("no Bluetooth address was found for KELMO_4X4"), 0ms, &gate});
    rig.connector->add({std::string("COM6")});
    ASSERT_TRUE(rig.manager.begin_warm("KELMO_4X4", 9600).second);
    auto warm = std::async(std::launch::async, [&] { return rig.manager.finish_warm("KELMO_4X4", 9600); });
    ASSERT_TRUE(gate.wait_arrived());
    // Registering a warm-up for another stage, and even being in the middle of its connect, leaves
    // the old connection open.
    EXPECT_EQ(rig.closed(), 0);
    gate.open();
    EXPECT_TRUE(warm.get().connected);
    EXPECT_EQ(rig.closed(), 1) << "the failed first attempt dropped the KELMO_3X3 connection";
}

TEST(MotionManager, ResetsReportTheirReasonAndTheRevisionStopsAtItsLargestValue) {
    Rig rig;
    rig.connector->add({std::string("COM5")});
    ASSERT_TRUE(rig.warm().connected);
    // One below the maximum, so the first reset reaches the largest value and the second would
    // wrap to 0 if the counter did not stop there.
    rig.manager.set_revision_for_test(std::numeric_limits<std::uint64_t>::max() - 1);
    const MotionStatusState first = rig.manager.invalidate(std::nullopt, "motion controller reset");
    const MotionStatusState second = rig.manager.invalidate("KELMO_3X3", "again");
    EXPECT_EQ(first.revision, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(second.revision, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(first.device_name, "KELMO_4X4") << "without a device the last one stays";
    EXPECT_EQ(second.device_name, "KELMO_3X3");
    EXPECT_EQ(second.last_error, "again");
    // The first reset closed the connection; the second finds none and still reports its own
    // device and reason.
    EXPECT_EQ(rig.closed(), 1);
}

TEST(MotionManager, AShutDownEndsAWarmUpAtItsNextStepClosesTheConnectionAndRefusesNewWork) {
    {
        Rig rig;
        Latch gate;
        rig.connector->add({fail("opening COM5 for KELMO_4X4: COM5 is in use"), 0ms, &gate});
        // A second step is scripted so that a retry after the shutdown could happen; the call
        // count then proves that none did.
        rig.connector->add({fail("opening COM5 for KELMO_4X4: COM5 is in use")});
        ASSERT_TRUE(rig.manager.begin_warm("KELMO_4X4", 9600).second);
        auto warm =
            std::async(std::launch::async, [&] { return rig.manager.finish_warm("KELMO_4X4", 9600); });
        ASSERT_TRUE(gate.wait_arrived());
        rig.manager.shut_down();
        gate.open();
        EXPECT_FALSE(warm.get().connected);
        EXPECT_EQ(rig.connector->calls(), 1) << "no attempt after the shutdown";

        // After a shutdown no warm-up is handed out, and a borrower gets an error at once, without
        // a connect.
        EXPECT_FALSE(rig.manager.begin_warm("KELMO_4X4", 9600).second);
        const auto refused = rig.move_to(100.0);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "the application is shutting down");
        EXPECT_EQ(rig.connector->calls(), 1);
    }
    {
        Rig rig;
        rig.connector->add({std::string("COM5")});
        ASSERT_TRUE(rig.warm().connected);
        rig.manager.shut_down();
        // Checked while the rig is still alive, so the closing is due to shut_down and not to the
        // manager's destructor.
        EXPECT_EQ(rig.closed(), 1);
    }
    {
        // On the real clock, with an hour between attempts: the shutdown ends the pause.
        Rig rig;
        // Atomic because the warm-up thread sets it while the test thread polls it. It is declared
        // before the manager whose callback refers to it.
        std::atomic<bool> retrying{false};
        // A second manager beside the rig's own, sharing only the connector. The two-hour limit
        // leaves room for the one-hour pause, so the warm-up really enters the pause instead of
        // giving up.
        MotionControllerManager manager(
            rig.connector, real_clock(),
            [&](std::string_view line) {
                // The retry line is logged before the pause, so seeing it means that the first
                // attempt is over and the wait comes next.
                if (line.starts_with("motion warm retry")) retrying = true;
            },
            WarmPolicy{4, std::chrono::hours(1), std::chrono::hours(2)});
        rig.connector->add({fail("opening COM5 for KELMO_4X4: COM5 is in use")});
        ASSERT_TRUE(manager.begin_warm("KELMO_4X4", 9600).second);
        auto warm = std::async(std::launch::async, [&] { return manager.finish_warm("KELMO_4X4", 9600); });
        while (!retrying) real_clock().sleep_for(1ms);
        manager.shut_down();
        // A minute of real time is far below the one-hour pause, so finishing within it shows that
        // the shutdown cut the wait short.
        ASSERT_EQ(warm.wait_for(60s), std::future_status::ready);
        EXPECT_FALSE(warm.get().connected);
        EXPECT_EQ(rig.connector->calls(), 1);
    }
}

}  // namespace
}  // namespace kelmo::hw
