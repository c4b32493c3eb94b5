#pragma once
// The rig the application drives: the real devices or the simulated rig. Which one is chosen once, where the
// process starts (`rig_from_environment` in `main`), and handed down to what reaches the hardware: the audio
// layer's host, the stage's port discovery and cache, the output volume and the monitor's Bluetooth scan.
// Nothing below asks again which rig it runs on.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/hw/audio_host.hpp"
#include "kelmo/hw/hardware_monitor.hpp"
#include "kelmo/hw/measurement.hpp"
#include "kelmo/hw/motion.hpp"

namespace kelmo::hw {

class BluetoothPortCache;

struct Rig {
    // What a result file names as the rig it came from: "simulated", none for real hardware.
    std::optional<std::string> rig_id;
    // The audio endpoints; made on first use, so choosing a rig starts no audio library yet.
    AudioHostSource audio_host;
    // A stage's serial port from its Bluetooth name, without the cache.
    PortDiscovery discover_stage;
    // The ports that last opened: kept in the user's data folder for real hardware, in memory only for the
    // simulated rig, so simulated ports never reach the real cache.
    BluetoothPortCache* port_cache = nullptr;
    // Sets the output level of the playback device matching the pattern, one log line per outcome.
    std::function<void(double percent, std::string_view pattern, std::vector<std::string>& log)> set_volume;
    // The look-up of the paired stages that the hardware monitor's full scans make.
    std::shared_ptr<BluetoothLookup> bluetooth;
};

// PortAudio, the registry's and PowerShell's port discovery, the port cache file, the sound server's volume
// and `bluetoothctl`.
Rig real_rig();
// The simulated audio interface, stage and loudspeaker of the process's simulated world.
Rig simulated_rig();
// The simulated rig when KELMO_RIG=simulated, else the real one.
Rig rig_from_environment();

// What connecting one of the rig's stages needs, on the process clock.
StageEnvironment stage_environment(const Rig& rig);
// What a batch on the rig uses: the rig's volume and its name in the result file, the rest as the run's
// defaults.
MeasurementRunEnvironment run_environment(const Rig& rig);

}  // namespace kelmo::hw
