/*
 * Checks how the stage driver turns a target height into a serial line, finds its port, and copes
 * with a line that fails. Each test builds a Stage, whose cache, discovery answer and virtual
 * clock are what the driver sees of its surroundings, then moves through either a pseudo-terminal
 * or a FlakyPort. The verdict comes from three traces: the bytes at the far end, the virtual time
 * spent in pauses, and the cache entry left behind. The last test swaps the far end for the
 * simulated stage and follows moves into the simulated world.
 */
#include "kelmo/hw/motion.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "bluetooth_port_cache.hpp"
#include "kelmo/hw/sim_world.hpp"
#include "motion_test_support.hpp"
#include "serial/serial_port.hpp"
#include "sim_stage.hpp"

namespace kelmo::hw {
namespace {

using namespace std::chrono_literals;
using testing::PtyPair;

// A serial line that fails its first `failures` writes.
class FlakyPort final : public SerialPort {
  public:
    explicit FlakyPort(int failures) : failures_(failures) {}
    Status write_all(std::string_view bytes) override {
        ++writes;
        // The old value is tested before the decrement: with failures_ at 2, writes one and two
        // fail and the third goes through. The text names COM5 while the tests open COM7, so an
        // expected message shows which part came from the port itself.
        if (failures_-- > 0) return fail("writing to COM5 failed: Input/output error");
        // Only successful writes are kept, so a retried move must still leave exactly one line
        // here.
        sent += bytes;
        return {};
    }
    Status flush() override { return {}; }
    int writes = 0;
    std::string sent;

  private:
    int failures_;
};

// The environment points into this object and its discovery callback captures `this`, so a Stage
// must stay in place and outlive the motion made from it; the tests declare it first for that
// reason.
struct Stage {
    VirtualClock clock;
    BluetoothPortCache cache{std::nullopt};
    std::vector<std::string> discoveries;
    // Discovery fails unless a test sets an answer, so an unexpected fallback to it shows up as a
    // failed connect.
    Result<std::string> discovered = fail("no Bluetooth address was found for KELMO_4X4");

    StageEnvironment environment() {
        return StageEnvironment{&cache,
                                [this](std::string_view device) {
                                    discoveries.emplace_back(device);
                                    return discovered;
                                },
                                &clock};
    }
};

TEST(StageProtocol, TargetsAreWrittenWithAtMostSixDecimals) {
    // Rounding comes first, then trailing zeros go: 123.4567891 becomes 123.456789, and 1e-7
    // rounds to 0.000000 and is sent as plain 0, never in exponent form.
    const std::pair<double, const char*> cases[] = {
        {45.0, "setpos 45\n"},
        {12.5, "setpos 12.5\n"},
        {0.30000000000000004, "setpos 0.3\n"},
        {123.4567891, "setpos 123.456789\n"},
        {1e-7, "setpos 0\n"},
        {-2.25, "setpos -2.25\n"},
    };
    for (auto [target, line] : cases) EXPECT_EQ(setpos_line(target), line) << target;
    // Seven characters for "setpos ", two for the number and one newline: no carriage return or
    // terminating null is counted in.
    EXPECT_EQ(setpos_line(45.0).size(), 10u);
}

TEST(StageProtocol, AMoveSendsExactlyOneLineOverTheCachedPort) {
    PtyPair pty;
    Stage stage;
    stage.cache.store("KELMO_4X4", pty.slave_path);
    const auto start = stage.clock.now();
    auto motion = KelmoMotion::connect("KELMO_4X4", 9600, stage.environment());
    ASSERT_TRUE(motion.has_value()) << motion.error().message();
    // The clock is virtual, so the wait can be compared exactly, with no tolerance for a slow
    // machine.
    EXPECT_EQ(stage.clock.now() - start, 200ms) << "the port settles for 200 ms after opening";
    EXPECT_TRUE(stage.discoveries.empty());
    EXPECT_EQ((*motion)->port_name(), pty.slave_path);
    ASSERT_TRUE((*motion)->set_pos(45.0).has_value());
    EXPECT_EQ(pty.read_available(), "setpos 45\n");
}

TEST(StageProtocol, ACachedPortThatNoLongerOpensIsReplacedByDiscovery) {
    PtyPair pty;
    Stage stage;
    // No such path exists, so opening it fails and the connect has to ask discovery, whose port
    // then replaces this entry.
    stage.cache.store("KELMO_4X4", "/dev/kelmo-test-gone/COM5");
    stage.discovered = pty.slave_path;
    auto motion = KelmoMotion::connect("KELMO_4X4", 9600, stage.environment());
    ASSERT_TRUE(motion.has_value()) << motion.error().message();
    EXPECT_EQ(stage.discoveries, std::vector<std::string>{"KELMO_4X4"});
    EXPECT_EQ(stage.cache.lookup("KELMO_4X4"), pty.slave_path);
}

TEST(StageProtocol, ADiscoveredPortInUseFailsAndLeavesNoCacheEntry) {
    PtyPair pty;
    Stage stage;
    // Holds the port open until the test ends; released sooner, the connect below would find it
    // free and succeed.
    auto holder = open_serial_port(pty.slave_path, 9600, stage.clock);
    ASSERT_TRUE(holder.has_value());
    stage.discovered = pty.slave_path;
    auto motion = KelmoMotion::connect("KELMO_4X4", 9600, stage.environment());
    ASSERT_FALSE(motion.has_value());
    EXPECT_EQ(motion.error().message(),
              "opening " + pty.slave_path + " for KELMO_4X4: " + pty.slave_path + " is in use");
    EXPECT_EQ(stage.cache.lookup("KELMO_4X4"), std::nullopt);
}

TEST(StageProtocol, ADiscoveryFailurePassesThroughUnchanged) {
    Stage stage;
    auto motion = KelmoMotion::connect("KELMO_4X4", 9600, stage.environment());
    ASSERT_FALSE(motion.has_value());
    EXPECT_EQ(motion.error().message(), "no Bluetooth address was found for KELMO_4X4");
}

TEST(StageProtocol, AClosedFarEndFailsThreeTimesAndForgetsThePort) {
    PtyPair pty;
    Stage stage;
    stage.cache.store("KELMO_4X4", pty.slave_path);
    auto motion = KelmoMotion::connect("KELMO_4X4", 9600, stage.environment());
    ASSERT_TRUE(motion.has_value());
    // Closed only after the connect, so the port opens normally and it is the writes of the move
    // that fail.
    pty.close_master();
    const auto before = stage.clock.now();
    const auto status = (*motion)->set_pos(45.0);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().outermost(), "sending \"setpos 45\\n\" to " + pty.slave_path);
    // One outer context and one cause: the three attempts do not each add a layer to the error.
    EXPECT_EQ(status.error().chain().size(), 2u);
    EXPECT_EQ(stage.clock.now() - before, 100ms) << "two pauses of 50 ms between three attempts";
    EXPECT_EQ(stage.cache.lookup("KELMO_4X4"), std::nullopt);
}

TEST(StageProtocol, FailedWritesAreRetriedUpToThreeTimes) {
    struct Case {
        int failures;
        bool ok;
        int writes;
        std::chrono::milliseconds paused;
    };
    // Pauses fall between attempts, so they total 50 ms times one less than the writes. Two
    // failures give three writes and 100 ms; three failures give the same figures, because no
    // pause follows the last attempt.
    const Case cases[] = {{0, true, 1, 0ms}, {1, true, 2, 50ms}, {2, true, 3, 100ms}, {3, false, 3, 100ms}};
    for (const auto& c : cases) {
        Stage stage;
        stage.cache.store("KELMO_3X3", "COM7");
        auto port = std::make_unique<FlakyPort>(c.failures);
        // Taken before the move hands ownership to the motion; valid only while the motion keeps
        // the port.
        FlakyPort* flaky = port.get();
        KelmoMotion motion("KELMO_3X3", "COM7", std::move(port), stage.environment());
        const auto start = stage.clock.now();
        const auto status = motion.set_pos(12.5);
        EXPECT_EQ(status.has_value(), c.ok) << c.failures;
        EXPECT_EQ(flaky->writes, c.writes) << c.failures;
        EXPECT_EQ(stage.clock.now() - start, c.paused) << c.failures;
        // The port stays cached exactly when the move got through in the end; giving up forgets
        // it, so a later connect starts from discovery.
        EXPECT_EQ(stage.cache.lookup("KELMO_3X3").has_value(), c.ok) << c.failures;
        if (c.ok) {
            EXPECT_EQ(flaky->sent, "setpos 12.5\n");
        } else {
            EXPECT_EQ(status.error().message(),
                      "sending \"setpos 12.5\\n\" to COM7: writing to COM5 failed: Input/output error");
        }
    }
}

TEST(StageProtocol, ATargetThatIsNotANumberIsRefusedBeforeWriting) {
    for (double target : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        Stage stage;
        stage.cache.store("KELMO_3X3", "COM7");
        auto port = std::make_unique<FlakyPort>(0);
        FlakyPort* flaky = port.get();
        KelmoMotion motion("KELMO_3X3", "COM7", std::move(port), stage.environment());
        EXPECT_FALSE(motion.set_pos(target).has_value());
        EXPECT_EQ(flaky->writes, 0);
        EXPECT_EQ(stage.cache.lookup("KELMO_3X3"), "COM7") << "a refused target is no line fault";
    }
}

TEST(SimulatedStage, MovesTheSimulatedWorldOverTheRealSerialLayer) {
    auto sim = SimulatedStage::start();
    ASSERT_TRUE(sim.has_value()) << sim.error().message();
    Stage stage;
    // The cache is left empty, so the connector can reach the simulated stage only through
    // discovery.
    stage.discovered = (*sim)->port_path();
    KelmoMotionConnector connector(stage.environment());
    auto motion = connector.connect("KELMO_4X4", 9600);
    ASSERT_TRUE(motion.has_value()) << motion.error().message();
    ASSERT_TRUE((*motion)->set_pos(123.5).has_value());
    ASSERT_TRUE((*motion)->set_pos(-2.25).has_value());
    // The lines are taken in on the stage's side of the terminal, so the test waits for both
    // before comparing; the world then holds the later height, -2.25.
    ASSERT_TRUE((*sim)->wait_for_lines(2, std::chrono::seconds(60)));
    EXPECT_EQ((*sim)->received_lines(), (std::vector<std::string>{"setpos 123.5", "setpos -2.25"}));
    EXPECT_EQ(sim_world().stage_height_mm.load(), -2.25);
}

}  // namespace
}  // namespace kelmo::hw
