// Looking for the array maker's Bluetooth devices on Windows: the registry's Bluetooth enumeration first,
// PowerShell's device list second. The programs are run by name, so any system that provides programs of
// those names can answer them.

#include "windows/registry_bluetooth_lookup.hpp"

#include <fmt/format.h>

#include <set>

#include "kelmo/core/ascii.hpp"
#include "monitor/bluetooth_lookups.hpp"

namespace kelmo::hw {
namespace {

// Prints one line per device, status and name parted by a tab (`t), which is the form
// parse_powershell_bluetooth_lines splits. PowerShell's -match ignores case, while the parser then
// applies its own case-sensitive search.
constexpr std::string_view kPowerShellScript =
    "Get-PnpDevice -Class Bluetooth | Where-Object { $_.FriendlyName -match 'KELMO' } | ForEach-Object { "
    "\"$($_.Status)`t$($_.FriendlyName)\" }";

class RegistryBluetoothLookup final : public BluetoothLookup {
  public:
    explicit RegistryBluetoothLookup(std::shared_ptr<hw::CommandRunner> runner)
        : runner_(std::move(runner)) {}

    std::vector<DeviceStatus> lookup(const LineSink& log, Clock& clock) override {
        const auto started = clock.now();
        // Elapsed time comes from the clock passed in, so the log follows a simulated clock as
        // well.
        const auto ms = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
        };
        const hw::ChildCommand reg{
            "reg", {"query", "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\BTHENUM", "/s", "/f", "KELMO"}, {}};
        auto registry = runner_->run(reg, std::chrono::seconds(2));
        std::string failure;
        // An exit code of 0 settles the look-up even when the parser finds no device; PowerShell
        // is asked when reg could not be run or reported failure.
        if (registry && registry->exit_code == 0) {
            auto devices = parse_registry_bluetooth_names(hw::lossy_utf8(registry->stdout_bytes));
            log(fmt::format("bluetooth registry scan complete devices={} elapsed_ms={}", devices.size(),
                            ms()));
            return devices;
        }
        // Two kinds of failure: reg ran and left its reason on stderr, or the runner has no result
        // and its own error is used.
        failure = registry ? "reg query failed: " +
                                 std::string(trim_ascii_space(hw::lossy_utf8(registry->stderr_bytes)))
                           : registry.error().message;
        log(fmt::format("bluetooth registry scan failed elapsed_ms={} error={}", ms(), failure));

        const hw::ChildCommand powershell{
            "powershell",
            {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", std::string(kPowerShellScript)},
            {}};
        const std::string text = device_listing(*runner_, powershell, "powershell", log);
        log(fmt::format("bluetooth scan complete lines={} elapsed_ms={}", hw::split_output_lines(text).size(),
                        ms()));
        return parse_powershell_bluetooth_lines(text);
    }

  private:
    std::shared_ptr<hw::CommandRunner> runner_;
};

}  // namespace

// Picks the names out of reg's recursive listing. A line such as "    FriendlyName    REG_SZ
// <name>" yields <name>; key lines and other values are skipped.
std::vector<DeviceStatus> parse_registry_bluetooth_names(std::string_view output) {
    constexpr std::string_view value_name = "FriendlyName";
    std::vector<DeviceStatus> devices;
    std::set<std::string, std::less<>> seen;
    for (const auto& raw : hw::split_output_lines(output)) {
        std::string_view line = trim_ascii_space_start(raw);
        if (!ascii_istarts_with(line, value_name)) continue;
        std::string_view rest = trim_ascii_space_start(line.substr(value_name.size()));
        const auto type_at = ascii_ifind(rest, "REG_SZ");
        if (type_at == std::string_view::npos) continue;
        // 6 is the length of "REG_SZ". What follows the type is the value, with its inner spaces
        // kept.
        const std::string_view value = trim_ascii_space(rest.substr(type_at + 6));
        if (value.find(kMakerWord) == std::string_view::npos) continue;
        // The same name may stand under several keys; the first one is kept, in listing order.
        if (!seen.emplace(value).second) continue;
        // The listing holds no device state, so each name found is given the fixed status "OK".
        devices.push_back({std::string(value), "OK"});
    }
    return devices;
}

// Unlike the registry parser this one keeps repeated names and the status as printed. The split is
// at the first tab, so "Error<tab><name>" gives that name with status "Error", and a line without
// a tab is dropped.
std::vector<DeviceStatus> parse_powershell_bluetooth_lines(std::string_view output) {
    std::vector<DeviceStatus> devices;
    for (const auto& line : hw::split_output_lines(output)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string_view status = trim_ascii_space(std::string_view(line).substr(0, tab));
        const std::string_view name = trim_ascii_space(std::string_view(line).substr(tab + 1));
        if (status.empty() || name.empty() || name.find(kMakerWord) == std::string_view::npos) continue;
        devices.push_back({std::string(name), std::string(status)});
    }
    return devices;
}

std::unique_ptr<BluetoothLookup> make_registry_bluetooth_lookup(std::shared_ptr<hw::CommandRunner> runner) {
    return std::make_unique<RegistryBluetoothLookup>(std::move(runner));
}

}  // namespace kelmo::hw
