// Which rig KELMO_RIG names, and what the simulated rig hands down: its name for the result file, its own
// port cache without a file and its loudspeaker's level in the simulated world.

#include "kelmo/hw/rig.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "bluetooth_port_cache.hpp"
#include "kelmo/hw/sim_world.hpp"

namespace kelmo::hw {
namespace {

TEST(Rig, OnlyKelmoRigSimulatedChoosesTheSimulatedRig) {
    struct Case {
        const char* setting;  // null: not set
        std::optional<std::string> rig_id;
    };
    const Case cases[] = {
        {"simulated", "simulated"}, {"Simulated", std::nullopt}, {"", std::nullopt}, {nullptr, std::nullopt}};
    for (const auto& c : cases) {
        if (c.setting)
            ::setenv("KELMO_RIG", c.setting, 1);
        else
            ::unsetenv("KELMO_RIG");
        EXPECT_EQ(rig_from_environment().rig_id, c.rig_id) << (c.setting ? c.setting : "(not set)");
    }
    ::unsetenv("KELMO_RIG");
}

TEST(Rig, TheSimulatedRigKeepsItsPortsAndLevelToItself) {
    const Rig rig = simulated_rig();
    ASSERT_NE(rig.port_cache, nullptr);
    EXPECT_EQ(rig.port_cache->file_path(), std::nullopt);

    const MeasurementRunEnvironment environment = run_environment(rig);
    EXPECT_EQ(environment.rig_id, "simulated");
    std::vector<std::string> log;
    const double before = sim_world().output_gain.load();
    environment.set_volume(25.0, "Speakers", log);
    EXPECT_EQ(sim_world().output_gain.load(), 0.25);
    EXPECT_FALSE(log.empty());
    sim_world().output_gain = before;
}

}  // namespace
}  // namespace kelmo::hw
