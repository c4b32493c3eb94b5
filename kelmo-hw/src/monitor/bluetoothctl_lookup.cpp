// Looking for the array maker's Bluetooth devices on Linux: the devices `bluetoothctl` knows.

#include <fmt/format.h>

#include "kelmo/core/ascii.hpp"
#include "monitor/bluetooth_lookups.hpp"

namespace kelmo::hw {
namespace {

class BluetoothctlLookup final : public BluetoothLookup {
  public:
    explicit BluetoothctlLookup(std::shared_ptr<hw::CommandRunner> runner) : runner_(std::move(runner)) {}

    // A failed query gives the same empty list as a machine without matching devices; only the log
    // line from device_listing tells them apart.
    std::vector<DeviceStatus> lookup(const LineSink& log, Clock& clock) override {
        const auto started = clock.now();
        const std::string text =
            device_listing(*runner_, hw::ChildCommand{"bluetoothctl", {"devices"}, {}}, "bluetoothctl", log);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
        log(fmt::format("bluetooth scan complete lines={} elapsed_ms={}", hw::split_output_lines(text).size(),
                        ms));
        return parse_bluetoothctl_devices(text);
    }

  private:
    std::shared_ptr<hw::CommandRunner> runner_;
};

}  // namespace

// `bluetoothctl devices` prints "Device AA:BB:CC:DD:EE:FF Name with blanks" per known device.
std::vector<DeviceStatus> parse_bluetoothctl_devices(std::string_view output) {
    std::vector<DeviceStatus> devices;
    // For "Device AA:BB:CC:DD:EE:FF KELMO Left", dropping the 7 characters of "Device " puts the
    // address first. The next blank is then at 17, and what follows it is the name "KELMO Left",
    // blanks included.
    for (const auto& raw : hw::split_output_lines(output)) {
        std::string_view line = trim_ascii_space(raw);
        if (!line.starts_with("Device ")) continue;
        line.remove_prefix(7);
        const auto blank = line.find(' ');
        // A line with an address but no name has no second blank and is skipped.
        if (blank == std::string_view::npos) continue;
        const std::string_view name = trim_ascii_space(line.substr(blank + 1));
        // The match is case-sensitive and may fall anywhere in the name.
        if (name.empty() || name.find(kMakerWord) == std::string_view::npos) continue;
        // The status means only that the device is listed, not that it is connected.
        devices.push_back({std::string(name), "OK"});
    }
    return devices;
}

std::unique_ptr<BluetoothLookup> make_bluetoothctl_lookup(std::shared_ptr<hw::CommandRunner> runner) {
    return std::make_unique<BluetoothctlLookup>(std::move(runner));
}

}  // namespace kelmo::hw
