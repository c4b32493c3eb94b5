// STAND-IN dispatcher: replaced by the real one; see the header.
#include "kelmo/gui/stand_in_commands.hpp"

#include <string>

#include "kelmo/core/json.hpp"
#include "kelmo/hw/platform_paths.hpp"

namespace kelmo::gui {

namespace {

std::string engine_status_json() {
    auto home = hw::user_profile_dir();
    std::filesystem::path root =
        home ? *home / "Documents" / "KELMO Measurements" : std::filesystem::path("KELMO Measurements");
    return "{\"engine\":\"kelmo-core synthetic DSP\",\"matlabParity\":\"golden-case validation available\","
           "\"hardware\":\"native Nuvo audio + Bluetooth measurement available\",\"projectRoot\":" +
           json::quote(root.string()) + "}";
}

std::string profiles_json() {
    return "[{\"name\":\"4x4_18mic\",\"label\":\"4x4 - 18 mic - 24 kHz / 16-bit\",\"sampleRateHz\":24000.0,"
           "\"kelmoDeviceName\":\"KELMO_4X4\"},"
           "{\"name\":\"3x3_10mic\",\"label\":\"3x3 - 10 mic - 32 kHz / 24-bit\",\"sampleRateHz\":32000.0,"
           "\"kelmoDeviceName\":\"KELMO_3X3\"}]";
}

std::string snapshot_state_json() {
    return "{\"snapshot\":{\"outputDevices\":[],\"recommendedInput\":\"No active input found\","
           "\"recommendedOutput\":\"No active output found\",\"expectedBluetoothName\":\"KELMO_3X3\","
           "\"inputReady\":false,\"outputReady\":false,\"bluetoothReady\":false},"
           "\"updatedAtMs\":null,\"checking\":false,\"scanKind\":null,\"stale\":true,\"revision\":0}";
}

}  // namespace

bool stand_in_dispatch_command(App& app, const CommandCall& call, CommandReply reply) {
    if (call.name == "engine_status") {
        reply(engine_status_json());
    } else if (call.name == "list_profiles") {
        reply(profiles_json());
    } else if (call.name == "request_hardware_refresh") {
        app.emit("hardware-status",
                 "{\"checking\":false,\"scanKind\":null,\"updatedAtMs\":null,\"revision\":0}");
        app.emit("hardware-snapshot", snapshot_state_json());
        reply(snapshot_state_json());
    } else {
        return false;
    }
    return true;
}

}  // namespace kelmo::gui
