/*
 * Assembles the hardware access the program uses, either real or simulated, as a Rig of functions
 * and pointers. One environment variable makes the choice, and code working through the Rig's
 * members runs the same way with both. The last two functions pass on the parts that stage
 * connections and measurement runs need. The port cache is held by plain pointer, so it must
 * outlive every Rig that refers to it.
 */
#include "kelmo/hw/rig.hpp"

#include <cstdlib>

#include "audio/backends.hpp"
#include "bluetooth_port_cache.hpp"
#include "kelmo/hw/output_volume.hpp"
#include "kelmo/hw/sim_world.hpp"
#include "monitor/bluetooth_lookups.hpp"
#include "sim_stage.hpp"
#include "windows/bluetooth_ports.hpp"

namespace kelmo::hw {
namespace {

// The device name is ignored: whatever name is asked for, the answer is the one simulated stage's
// port.
Result<std::string> simulated_stage_port(std::string_view) {
    SimulatedStage* stage = TRY_CONTEXT(simulated_stage(), "starting the simulated stage");
    return stage->port_path();
}

BluetoothPortCache& simulated_port_cache() {
    // Created on first use and never deleted, so pointers to it stay valid even while static
    // objects are destroyed at exit.
    static BluetoothPortCache* cache = new BluetoothPortCache(std::nullopt);
    return *cache;
}

}  // namespace

Rig real_rig() {
    Rig rig;
    rig.audio_host = process_portaudio_host;
    rig.discover_stage = [](std::string_view device) { return find_kelmo_bluetooth_port_uncached(device); };
    rig.port_cache = &bluetooth_port_cache();
    rig.set_volume = set_system_volume;
    rig.bluetooth = make_bluetoothctl_lookup(std::make_shared<SystemCommandRunner>(real_clock()));
    return rig;
}

Rig simulated_rig() {
    Rig rig;
    rig.rig_id = "simulated";
    rig.audio_host = process_sim_host;
    rig.discover_stage = simulated_stage_port;
    rig.port_cache = &simulated_port_cache();
    // The simulated world is fetched on each volume change, not when the rig is built.
    rig.set_volume = [](double percent, std::string_view pattern, std::vector<std::string>& log) {
        set_simulated_volume(percent, pattern, sim_world(), log);
    };
    rig.bluetooth = make_simulated_bluetooth_lookup();
    return rig;
}

Rig rig_from_environment() {
    const char* rig = std::getenv("KELMO_RIG");
    // The comparison is exact and case-sensitive: an unset variable or a value such as "Simulated"
    // selects the real rig.
    return rig != nullptr && std::string_view(rig) == "simulated" ? simulated_rig() : real_rig();
}

StageEnvironment stage_environment(const Rig& rig) {
    // The result shares the rig's cache, so a port forgotten through one connection is forgotten
    // for the others too.
    return {rig.port_cache, rig.discover_stage, &process_clock()};
}

MeasurementRunEnvironment run_environment(const Rig& rig) {
    MeasurementRunEnvironment environment;
    environment.set_volume = rig.set_volume;
    environment.rig_id = rig.rig_id;
    return environment;
}

}  // namespace kelmo::hw
