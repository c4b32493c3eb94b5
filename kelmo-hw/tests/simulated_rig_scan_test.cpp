#include <gtest/gtest.h>

#include <vector>

#include "audio/device_route.hpp"
#include "kelmo/hw/audio_host.hpp"
#include "kelmo/hw/hardware_monitor.hpp"
#include "kelmo/hw/sim_audio.hpp"
#include "monitor/bluetooth_lookups.hpp"
#include "monitor/inventory_scan.hpp"
#include "monitor/snapshot_rules.hpp"

using namespace kelmo::hw;

// On the simulated rig a full scan finds, for either profile, the array input, an output and the stage.
TEST(SimulatedRigScan, AFullScanMakesEitherProfileReady) {
    kelmo::VirtualClock clock;
    kelmo::hw::SimWorld world;
    kelmo::hw::ScopedAudioHost scope(kelmo::hw::make_sim_host(kelmo::hw::standard_sim_rig(), clock, world));
    ScanServices services;
    services.clock = &clock;
    services.log = [](std::string_view) {};
    services.list_audio_devices = [] { return kelmo::hw::list_audio_devices(); };
    services.bluetooth = make_simulated_bluetooth_lookup();
    const HardwareInventory inventory = scan_inventory(ScanKind::Full, services);

    const auto calibration = [](const std::string&, const std::string& profile, const std::string& suffix) {
        kelmo::hw::CalibrationCacheStatus status;
        status.profile = profile;
        status.serial_suffix = suffix;
        status.ready = true;
        status.message = "ready";
        return status;
    };
    for (const char* profile : {"4x4_18mic", "3x3_10mic"}) {
        const auto snapshot = build_snapshot(inventory, {profile, "", ""}, calibration);
        EXPECT_TRUE(snapshot.input_ready) << profile << ": " << snapshot.recommended_input;
        EXPECT_TRUE(snapshot.output_ready) << profile;
        EXPECT_TRUE(snapshot.bluetooth_ready) << profile;
        EXPECT_EQ(snapshot.recommended_output, "Headphones (Realtek(R) Audio)") << profile;
    }
}

// Reading an array's calibration is the slowest part of the rig's start: a scan (which a stop of the
// application waits for) lists the arrays without it, and the first stream that hears their microphones
// reads it, once for every copy of the rig's description.
TEST(SimulatedRigScan, AScanReadsNoCalibrationUntilAStreamNeedsIt) {
    kelmo::VirtualClock clock;
    kelmo::hw::SimWorld world;
    const SimRigConfig config = standard_sim_rig();
    kelmo::hw::ScopedAudioHost scope(kelmo::hw::make_sim_host(config, clock, world));
    ScanServices services;
    services.clock = &clock;
    services.log = [](std::string_view) {};
    services.list_audio_devices = [] { return kelmo::hw::list_audio_devices(); };
    services.bluetooth = make_simulated_bluetooth_lookup();
    EXPECT_EQ(scan_inventory(ScanKind::Full, services).audio_devices.size(), 4u);
    std::vector<SimMicSource> arrays;
    for (const auto& device : config.devices)
        if (device.array) arrays.push_back(device.array->microphones);
    ASSERT_EQ(arrays.size(), 2u);
    for (const auto& microphones : arrays) {
        ASSERT_TRUE(microphones);
        EXPECT_FALSE(microphones.loaded());
    }
    const SimMicSource copy = arrays[0];
    EXPECT_FALSE((*arrays[0]).rows.empty());
    EXPECT_TRUE(copy.loaded());
    EXPECT_FALSE(arrays[1].loaded());
}
