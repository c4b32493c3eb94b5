/*
 * Resolves a Bluetooth device name to its COM port in stages. The registry path searches for the
 * name to get the device's address, searches again for that address, and picks a port out of this
 * output or out of the parameters of each candidate key. If this path fails, a PowerShell script
 * does the lookup in one run. The parsers walk the output line by line, and a key line sets the
 * context for the value lines below it. The cache sits in front and keeps successful results.
 */
#include "windows/bluetooth_ports.hpp"

#include <fmt/format.h>

#include "bluetooth_port_cache.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/hw/windows/powershell.hpp"

namespace kelmo::hw {
namespace {

constexpr std::string_view kLocalAddress = "000000000000";
constexpr std::string_view kDeviceParameters = "\\DEVICE PARAMETERS";

bool is_key_line(std::string_view trimmed) {
    return ascii_istarts_with(trimmed, "hkey_");
}

bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A port key of the address: the serial-port-profile class, the address, and not a local port.
bool is_port_key(std::string_view upper_key, std::string_view upper_address) {
    // Expects the key and address already in upper case; the class id is upper-cased here because
    // its constant is written in lower case.
    return upper_key.find(ascii_upper(kSerialPortServiceClassId)) != std::string_view::npos &&
           upper_key.find(upper_address) != std::string_view::npos &&
           upper_key.find(kLocalAddress) == std::string_view::npos;
}

// The first piece of the data that reads COM followed by digits.
std::optional<std::string> com_port_in(std::string_view data) {
    // Works on whole alphanumeric runs: "port=com12" splits into "port" and "com12" and gives
    // "COM12", while "XCOM5" and a bare "COM" do not qualify.
    std::size_t i = 0;
    while (i < data.size()) {
        while (i < data.size() && !is_alnum(data[i])) ++i;
        std::size_t end = i;
        while (end < data.size() && is_alnum(data[end])) ++end;
        if (end > i) {
            const std::string piece = ascii_upper(data.substr(i, end - i));
            if (piece.size() > 3 && piece.starts_with("COM") &&
                piece.find_first_not_of("0123456789", 3) == std::string::npos)
                return piece;
        }
        i = end;
    }
    return std::nullopt;
}

std::vector<std::string> output_lines(std::string_view output) {
    return split_output_lines(output);
}

}  // namespace

// For the line "PortName    REG_SZ    COM5" the name is skipped, REG_SZ is found and "COM5" is
// returned. The result points into `line`, so the text must outlive it.
std::optional<std::string_view> registry_value_data(std::string_view line, std::string_view value_name) {
    line = trim_ascii_space_start(line);
    if (!ascii_istarts_with(line, value_name)) return std::nullopt;
    const std::string_view rest = trim_ascii_space_start(line.substr(value_name.size()));
    const auto type_at = ascii_ifind(rest, "REG_SZ");
    if (type_at == std::string_view::npos) return std::nullopt;
    return trim_ascii_space(rest.substr(type_at + 6));
}

std::optional<std::string> registry_device_address(std::string_view output, std::string_view device) {
    std::optional<std::string> current;
    for (const auto& raw : output_lines(output)) {
        const std::string_view line = trim_ascii_space(raw);
        if (is_key_line(line)) {
            // Each key line drops the last address, so a FriendlyName is never matched with the
            // address of an earlier key.
            current.reset();
            const std::string key = ascii_upper(line);
            const auto dev = key.find("\\DEV_");
            if (dev != std::string::npos) {
                // The 5 skips "\DEV_" itself; a tail shorter than 12 characters leaves no address
                // for this key.
                std::string address = key.substr(dev + 5, 12);
                if (address.size() == 12) current = std::move(address);
            }
            continue;
        }
        if (!current) continue;
        const auto name = registry_value_data(line, "FriendlyName");
        if (name && ascii_iequals(*name, device)) return current;
    }
    return std::nullopt;
}

std::optional<std::string> parse_registry_spp_port_name(std::string_view output, std::string_view address) {
    const std::string upper_address = ascii_upper(address);
    bool inside = false;
    for (const auto& raw : output_lines(output)) {
        const std::string_view line = trim_ascii_space(raw);
        if (is_key_line(line)) {
            // PortName values count only below a key line that passes is_port_key, so output
            // without such a line yields nothing.
            inside = is_port_key(ascii_upper(line), upper_address);
            continue;
        }
        if (!inside) continue;
        if (const auto data = registry_value_data(line, "PortName"))
            if (auto port = com_port_in(*data)) return port;
    }
    return std::nullopt;
}

std::vector<std::string> registry_spp_candidate_keys(std::string_view output, std::string_view address) {
    const std::string upper_address = ascii_upper(address);
    std::vector<std::string> keys;
    for (const auto& raw : output_lines(output)) {
        std::string_view line = trim_ascii_space(raw);
        if (!is_key_line(line)) continue;
        const std::string key_upper = ascii_upper(line);
        if (!is_port_key(key_upper, upper_address)) continue;
        // The test uses the upper-case copy and the cut uses the original, which works because
        // changing ASCII case keeps the length. A key and its "Device Parameters" subkey thus
        // reduce to one entry, and the result keeps the spelling of the output.
        if (key_upper.ends_with(kDeviceParameters)) line.remove_suffix(kDeviceParameters.size());
        bool seen = false;
        for (const auto& k : keys) seen = seen || ascii_iequals(k, line);
        if (!seen) keys.emplace_back(line);
    }
    return keys;
}

// The script finds the device by name, takes the 12 hex digits after DEV_ in its id, and selects
// the first port whose id contains them. Win32_SerialPort entries are listed first and so win over
// the Ports-class entries, whose COM number is read from a name such as "Serial (COM5)". With no
// match it prints nothing, which powershell_path treats as not found.
std::string bluetooth_port_resolver_script(std::string_view device) {
    static constexpr std::string_view kScriptBody = R"PS(
$device = Get-CimInstance -ClassName Win32_PnPEntity | Where-Object { $_.Name -eq $deviceName } | Select-Object -First 1 -Property Name, DeviceID, Status
$serialPorts = @(Get-CimInstance -ClassName Win32_SerialPort | ForEach-Object { [PSCustomObject]@{ Port = $_.DeviceID; Name = $_.Name; PNPDeviceID = $_.PNPDeviceID } })
$bluetoothPorts = @(Get-CimInstance -ClassName Win32_PnPEntity | Where-Object { $_.PNPClass -eq 'Ports' -and $_.DeviceID -like 'BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}*' } | ForEach-Object {
  $port = ''
  if ($_.Name -match '\((COM[0-9]+)\)') { $port = $Matches[1] }
  [PSCustomObject]@{ Port = $port; Name = $_.Name; PNPDeviceID = $_.DeviceID }
})
$ports = @($serialPorts) + @($bluetoothPorts)
$selected = $null
if ($device -and ($device.DeviceID -match 'DEV_([0-9A-Fa-f]{12})')) {
  $address = $Matches[1].ToUpper()
  $selected = $ports | Where-Object { $_.PNPDeviceID -like "*$address*" } | Select-Object -First 1
}
if ($selected) { Write-Output $selected.Port }
)PS";
    // The body starts with a line break, which ends the assignment before it.
    return "$deviceName = '" + powershell_single_quoted(device) + "'" + std::string(kScriptBody);
}

ChildCommand reg_search_command(std::string_view needle) {
    return ChildCommand{
        "reg", {"query", std::string(kBluetoothEnumKey), "/s", "/f", std::string(needle)}, {}};
}

// Puts back the subkey that registry_spp_candidate_keys cuts off.
ChildCommand reg_device_parameters_command(std::string_view key) {
    return ChildCommand{"reg", {"query", std::string(key) + "\\Device Parameters"}, {}};
}

ChildCommand powershell_port_command(std::string_view device) {
    return ChildCommand{"powershell", {"-NoProfile", "-Command", bluetooth_port_resolver_script(device)}, {}};
}

Error child_failure_error(const ChildFailure& failure, std::chrono::seconds limit) {
    if (failure.kind == ChildFailure::Kind::TimedOut)
        return Error(fmt::format("PowerShell timed out after {} ms", limit.count() * 1000));
    return Error(failure.message);
}

Result<std::string> reg_query(CommandRunner& runner, std::string_view needle) {
    auto result = runner.run(reg_search_command(needle), kRegistryTimeLimit);
    if (!result)
        return fail(
            child_failure_error(result.error(), kRegistryTimeLimit).context("querying Windows registry"));
    if (result->exit_code != 0)
        return fail(fmt::format("reg query failed while searching {} for {}: {}", kBluetoothEnumKey, needle,
                                lossy_utf8(result->stderr_bytes)));
    return lossy_utf8(result->stdout_bytes);
}

namespace {

Result<std::string> registry_path(std::string_view device, CommandRunner& runner) {
    const std::string by_name = TRY_CONTEXT(reg_query(runner, device),
                                            fmt::format("querying Bluetooth registry entry for {}", device));
    const auto address = registry_device_address(by_name, device);
    if (!address) return fail(fmt::format("no Bluetooth address was found for {}", device));
    const std::string not_found = fmt::format("no Bluetooth serial port was found for {}", device);

    // From here a failed search is reported in the same words as one that finds no port.
    auto by_address = reg_query(runner, *address);
    if (!by_address) return fail(not_found);
    if (auto port = parse_registry_spp_port_name(*by_address, *address)) return *port;

    // A search prints what matched the address, which can leave out PortName, so the parameters of
    // each key are queried separately. Each query has its own time limit, so several unresponsive
    // keys add up at 2 s apiece.
    for (const auto& key : registry_spp_candidate_keys(*by_address, *address)) {
        auto params = runner.run(reg_device_parameters_command(key), kRegistryTimeLimit);
        // A key that cannot be read is skipped; the next one may hold the port.
        if (!params || params->exit_code != 0) continue;
        // The same parser applies, since reg prints the key line above the values, and that line
        // holds the class id and address that is_port_key looks for.
        if (auto port = parse_registry_spp_port_name(lossy_utf8(params->stdout_bytes), *address))
            return *port;
    }
    return fail(not_found);
}

Result<std::string> powershell_path(std::string_view device, CommandRunner& runner) {
    auto result = runner.run(powershell_port_command(device), kPowerShellTimeLimit);
    if (!result)
        return fail(
            child_failure_error(result.error(), kPowerShellTimeLimit).context("querying Bluetooth COM port"));
    if (result->exit_code != 0)
        return fail(fmt::format("PowerShell failed while resolving {}: {}", device,
                                lossy_utf8(result->stderr_bytes)));
    const std::string port(trim_ascii_space(lossy_utf8(result->stdout_bytes)));
    if (port.empty()) return fail(fmt::format("no Bluetooth serial port was found for {}", device));
    return port;
}

}  // namespace

// The fallback runs after every kind of registry failure. If it fails too, the error is
// PowerShell's, with the registry's outermost message added as context.
Result<std::string> find_kelmo_bluetooth_port_uncached(std::string_view device, CommandRunner& runner) {
    auto registry = registry_path(device, runner);
    if (registry) return registry;
    auto fallback = powershell_path(device, runner);
    if (fallback) return fallback;
    return fail(std::move(fallback).error().context(
        fmt::format("fast registry Bluetooth COM lookup failed: {}", registry.error().outermost())));
}

Result<std::string> find_kelmo_bluetooth_port_uncached(std::string_view device) {
    SystemCommandRunner runner(process_clock());
    return find_kelmo_bluetooth_port_uncached(device, runner);
}

// Only a found port is stored, so a failed lookup is searched afresh next time. A cached port is
// returned without checking that it still exists; a caller that finds it stale has to invalidate
// the entry.
Result<std::string> find_kelmo_bluetooth_port(std::string_view device, BluetoothPortCache& cache,
                                              CommandRunner& runner) {
    if (auto cached = cache.lookup(device)) return *cached;
    const std::string port = TRY(find_kelmo_bluetooth_port_uncached(device, runner));
    cache.store(device, port);
    return port;
}

void invalidate_kelmo_bluetooth_port_cache(std::string_view device, BluetoothPortCache& cache) {
    cache.invalidate(device);
}

}  // namespace kelmo::hw
