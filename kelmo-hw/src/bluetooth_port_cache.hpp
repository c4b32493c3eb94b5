#pragma once
// The map from a motion stage's Bluetooth name to the serial port that last opened, kept in memory for the
// life of the process and in "bluetooth_ports.json" (a JSON object of device name -> port name) across runs.
//
// Lookups read the file on a miss and take over only the entry asked for; store and invalidate rewrite the
// whole file from the memory map. No operation reports an error: an unreadable or malformed file is a miss, a
// file that cannot be written is skipped.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelmo::hw {

class BluetoothPortCache {
  public:
    // Without a file path the cache lives in memory only.
    explicit BluetoothPortCache(std::optional<std::filesystem::path> file_path);

    std::optional<std::string> lookup(std::string_view device);
    void store(std::string_view device, std::string_view port);
    void invalidate(std::string_view device);

    const std::optional<std::filesystem::path>& file_path() const { return file_path_; }

  private:
    std::optional<std::filesystem::path> file_path_;
    std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> ports_;
};

// The file's path: "KELMO Dererirazev Ovazova/bluetooth_ports.json" under LOCALAPPDATA, else APPDATA, else
// the per-user data folder; none when no folder can be found. (The simulated rig keeps its ports in a cache
// of its own without a file, so simulated ports never reach the real cache.)
std::optional<std::filesystem::path> default_bluetooth_port_cache_path();

// The process-wide cache, created on first use with the default path.
BluetoothPortCache& bluetooth_port_cache();

// Reads the file form: a JSON object of text values; anything else is an empty map.
std::map<std::string, std::string, std::less<>> parse_persistent_ports(std::string_view text);
// Writes the file form, pretty-printed with two-space indents.
std::string format_persistent_ports(const std::map<std::string, std::string, std::less<>>& ports);

}  // namespace kelmo::hw
