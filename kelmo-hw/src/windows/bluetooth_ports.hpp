#pragma once
// Finding the serial port of the motion stage from its Bluetooth name.
//
// The fast path searches the Bluetooth enumeration branch of the registry with `reg`; when that fails, a
// PowerShell script asks the CIM classes for the devices and their ports. Both programs run through a
// `CommandRunner` with time limits of 2 s and 8 s. The parsers of their output are pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/hw/child_process.hpp"

namespace kelmo::hw {

class BluetoothPortCache;

inline constexpr std::string_view kBluetoothEnumKey = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\BTHENUM";
inline constexpr std::string_view kSerialPortServiceClassId = "{00001101-0000-1000-8000-00805f9b34fb}";
inline constexpr std::chrono::seconds kRegistryTimeLimit{2};
inline constexpr std::chrono::seconds kPowerShellTimeLimit{8};

// --- Parsers of `reg query` output (lines may end in CRLF) ---

// The data of a REG_SZ value named `value_name` (ASCII case-insensitive) on one output line, trimmed.
std::optional<std::string_view> registry_value_data(std::string_view line, std::string_view value_name);

// The 12-character Bluetooth address of the key whose FriendlyName equals `device` (ASCII case-insensitive).
std::optional<std::string> registry_device_address(std::string_view output, std::string_view device);

// The COM port named by a PortName value inside a serial-port-profile key of `address`.
std::optional<std::string> parse_registry_spp_port_name(std::string_view output, std::string_view address);

// Serial-port-profile keys of `address` listed in the output, without a "\Device Parameters" suffix, each
// once.
std::vector<std::string> registry_spp_candidate_keys(std::string_view output, std::string_view address);

// --- PowerShell ---

// The resolver script for `device`: prints the device's serial port, or nothing.
std::string bluetooth_port_resolver_script(std::string_view device);

// --- The command lines ---

ChildCommand reg_search_command(std::string_view needle);
ChildCommand reg_device_parameters_command(std::string_view key);
ChildCommand powershell_port_command(std::string_view device);

// A runner failure as a message: a time-out reads "PowerShell timed out after {ms} ms" for both programs.
Error child_failure_error(const ChildFailure& failure, std::chrono::seconds limit);

// `reg query` of the Bluetooth branch for `needle`: its standard output, decoded.
Result<std::string> reg_query(CommandRunner& runner, std::string_view needle);

// Discovery without the cache: the registry first, PowerShell second.
Result<std::string> find_kelmo_bluetooth_port_uncached(std::string_view device, CommandRunner& runner);
// The same with real child processes on the process clock.
Result<std::string> find_kelmo_bluetooth_port_uncached(std::string_view device);

// Cache first, else discovery, storing what it found.
Result<std::string> find_kelmo_bluetooth_port(std::string_view device, BluetoothPortCache& cache,
                                              CommandRunner& runner);
void invalidate_kelmo_bluetooth_port_cache(std::string_view device, BluetoothPortCache& cache);

}  // namespace kelmo::hw
