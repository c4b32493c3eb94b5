// The application's own wiring on the simulated rig: the rig's manager, connector, port cache and serial
// layer reach the simulated stage over a pseudo-terminal and move the simulated world.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kelmo/hw/hardware_log.hpp"
#include "kelmo/hw/motion_manager.hpp"
#include "kelmo/hw/rig.hpp"
#include "kelmo/hw/sim_world.hpp"
#include "sim_stage.hpp"
#include "temp_dir.hpp"

namespace kelmo::hw {
namespace {

TEST(SimulatedRig, AWarmUpConnectsAndMovesTheSimulatedStage) {
    const testing::TempDir temp;
    const std::filesystem::path& data = temp.path();
    ::setenv("LOCALAPPDATA", data.c_str(), 1);

    MotionControllerManager manager(simulated_rig());
    auto [pending, must_warm] = manager.begin_warm("KELMO_4X4", 9600);
    ASSERT_TRUE(must_warm);
    const MotionStatusState status = manager.finish_warm("KELMO_4X4", 9600);
    ASSERT_TRUE(status.connected) << status.last_error.value_or("");
    auto stage = hw::simulated_stage();
    ASSERT_TRUE(stage.has_value());
    EXPECT_EQ(status.port_name, (*stage)->port_path());

    // The simulated stage lives as long as the process: earlier tests may have sent it lines already.
    const std::size_t before = (*stage)->received_lines().size();
    const auto moved =
        manager.with_controller("KELMO_4X4", 9600, [](hw::MotionController& c) -> Result<double> {
            TRY(c.set_pos(412.5));
            return 412.5;
        });
    ASSERT_TRUE(moved.has_value()) << moved.error().message();
    ASSERT_TRUE((*stage)->wait_for_lines(before + 1, std::chrono::seconds(60)));
    EXPECT_EQ((*stage)->received_lines().back(), "setpos 412.5");
    EXPECT_EQ(hw::sim_world().stage_height_mm.load(), 412.5);

    // The warm-up went to the hardware log; nothing went to a real port cache file.
    std::ifstream log(hardware_log_dir() / hardware_log_file_name(process_clock().system_now()));
    std::string first;
    std::getline(log, first);
    EXPECT_TRUE(first.ends_with(" motion warm start device=KELMO_4X4 baud=9600 attempt=1")) << first;
    EXPECT_FALSE(std::filesystem::exists(data / "KELMO Dererirazev Ovazova" / "bluetooth_ports.json"));

    ::unsetenv("LOCALAPPDATA");
}

// A real stage has a line by the time its sender goes on. On a virtual clock a capture starts right after the
// move, so a stage that waited for its reader thread to be scheduled was heard partly at the old height, more
// often the busier the machine.
TEST(SimulatedRig, AMoveHoldsForWhatTheWorldHearsNextWithoutWaitingForTheStagesReader) {
    const testing::TempDir temp;
    ::setenv("LOCALAPPDATA", temp.path().c_str(), 1);

    MotionControllerManager manager(simulated_rig());
    manager.begin_warm("KELMO_4X4", 9600);
    const MotionStatusState status = manager.finish_warm("KELMO_4X4", 9600);
    ASSERT_TRUE(status.connected) << status.last_error.value_or("");
    const auto heard = manager.with_controller("KELMO_4X4", 9600,
                                               [](hw::MotionController& c) -> Result<std::vector<double>> {
                                                   std::vector<double> out;
                                                   for (int n = 0; n < 100; ++n) {
                                                       TRY(c.set_pos(20.0 + 0.5 * n));
                                                       out.push_back(hw::sim_world().stage_height_now_mm());
                                                   }
                                                   return out;
                                               });
    ASSERT_TRUE(heard.has_value()) << heard.error().message();
    for (int n = 0; n < 100; ++n) EXPECT_EQ((*heard)[n], 20.0 + 0.5 * n) << "move " << n;

    ::unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace kelmo::hw
