// Judging a scanned inventory for the selected profile: the array's input, the recommended devices, the
// readiness flags, the calibration status and the notes shown in the hardware panel.

#include <fmt/format.h>

#include <algorithm>

#include "kelmo/core/ascii.hpp"
#include "kelmo/core/profiles.hpp"
#include "monitor/snapshot_rules.hpp"

namespace kelmo::hw {
namespace {

// Turns an inventory and the chosen context into one snapshot, keeping no state between calls. The
// profile is settled first, since the expected input, the array id and the serial suffix depend on
// it; then the device lists are filled and the recommendations drawn from them. A recommendation
// is either a device name or a sentence starting with "No active", and the readiness flags are
// read from that text, so the wording and the check must change together.
constexpr std::string_view kFallbackProfile = "3x3_10mic";
constexpr std::string_view kArrayInputMarker = "QVR";
constexpr std::string_view kDeviceOk = "OK";
constexpr std::string_view kHeadphones = "Headphones";
constexpr std::string_view kSpeakers = "Speakers";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// An unknown name yields the fall-back profile, so later steps must use the resolved
// `profile.name` and not the name requested.
MeasurementProfile resolve_profile(const std::string& name) {
    if (auto profile = measurement_profile(name)) return *profile;
    auto fallback = measurement_profile(std::string(kFallbackProfile));
    if (!fallback) throw std::logic_error("the fall-back profile must exist");
    return *fallback;
}

// "QVR10MIC" becomes "10MIC", so a device called "QVR Array 10MIC" matches although the marker
// stands apart from the rest.
std::string short_form(std::string_view expected) {
    while (expected.starts_with(kArrayInputMarker)) expected.remove_prefix(kArrayInputMarker.size());
    return std::string(expected);
}

std::string recommend_input(const std::vector<DeviceStatus>& inputs, const std::string& expected) {
    const std::string shorter = short_form(expected);
    // The first device matching either form wins; a full match further down the list gets no
    // preference.
    for (const auto& device : inputs) {
        if (device.status != kDeviceOk) continue;
        if (contains(device.name, expected) || contains(device.name, shorter)) return device.name;
    }
    return fmt::format("No active {} microphone found", expected);
}

std::string recommend_output(const std::vector<DeviceStatus>& outputs) {
    // The preferred word is the outer loop, so headphones listed last still beat speakers listed
    // first.
    for (std::string_view preferred : {kHeadphones, kSpeakers}) {
        for (const auto& device : outputs)
            if (device.status == kDeviceOk && contains(device.name, preferred)) return device.name;
    }
    for (const auto& device : outputs)
        if (device.status == kDeviceOk) return device.name;
    return "No active speaker/headphones found";
}

}  // namespace

bool is_ready_value(std::string_view text) {
    return !ascii_istarts_with(text, "no active");
}

HardwareSnapshot build_snapshot(const HardwareInventory& inventory, const HardwareContextRequest& context,
                                const CalibrationStatusFn& calibration_status) {
    const MeasurementProfile profile = resolve_profile(context.profile);
    const auto& suffixes = profile.serial_suffixes;
    std::string serial_suffix;
    // A suffix the profile does not list is replaced by the profile's first one, or left empty if
    // it lists none, so the calibration look-up below never gets a suffix foreign to the profile.
    if (std::find(suffixes.begin(), suffixes.end(), context.serial_suffix) != suffixes.end())
        serial_suffix = context.serial_suffix;
    else if (!suffixes.empty())
        serial_suffix = suffixes.front();

    HardwareSnapshot snapshot;
    snapshot.profile = profile.name;
    for (const auto& device : inventory.audio_devices) {
        // Inputs without the marker are dropped here, so they are neither listed nor recommended.
        if (device.is_input && contains(device.name, kArrayInputMarker))
            snapshot.input_devices.push_back({device.name, std::string(kDeviceOk)});
    }
    for (const auto& device : inventory.audio_devices) {
        if (device.is_output) snapshot.output_devices.push_back({device.name, std::string(kDeviceOk)});
    }
    snapshot.bluetooth_devices = inventory.bluetooth_devices;
    snapshot.expected_input_name = profile.name == kFallbackProfile ? "QVR10MIC" : "QVR18MIC";
    snapshot.expected_bluetooth_name = profile.array_id;
    snapshot.recommended_input = recommend_input(snapshot.input_devices, snapshot.expected_input_name);
    snapshot.recommended_output = recommend_output(snapshot.output_devices);
    snapshot.input_ready = is_ready_value(snapshot.recommended_input);
    snapshot.output_ready = is_ready_value(snapshot.recommended_output);
    // Audio entries are given "OK" above, but Bluetooth entries keep the status the look-up
    // reported: a matching device with another status is listed yet not ready.
    snapshot.bluetooth_ready =
        std::any_of(inventory.bluetooth_devices.begin(), inventory.bluetooth_devices.end(),
                    [&](const DeviceStatus& device) {
                        return device.status == kDeviceOk && contains(device.name, profile.array_id);
                    });
    // The monitor rebuilds snapshots with its core mutex held, so this callback must not call back
    // into the monitor, and a slow one holds up its other users.
    snapshot.calibration = calibration_status(context.calibration_cache_dir, profile.name, serial_suffix);

    if (snapshot.input_ready)
        snapshot.notes.push_back(
            fmt::format("{} input is active for {}.", snapshot.expected_input_name, profile.name));
    else
        snapshot.notes.push_back(
            fmt::format("Expected {} input for {}.", snapshot.expected_input_name, profile.name));
    // The search is case-sensitive, so "No active speaker/headphones found" matches neither word
    // and adds no playback note; nor does an output chosen for its status alone.
    if (contains(snapshot.recommended_output, kHeadphones))
        snapshot.notes.push_back("Headphones are active and should be preferred for playback.");
    else if (contains(snapshot.recommended_output, kSpeakers))
        snapshot.notes.push_back("Speakers are active; headphones were not selected as preferred output.");
    if (snapshot.bluetooth_ready)
        snapshot.notes.push_back(fmt::format("{} Bluetooth endpoint is visible.", profile.array_id));
    else
        snapshot.notes.push_back(
            fmt::format("Expected {} Bluetooth endpoint for {}.", profile.array_id, profile.name));
    snapshot.notes.push_back(snapshot.calibration.message);
    return snapshot;
}

}  // namespace kelmo::hw
