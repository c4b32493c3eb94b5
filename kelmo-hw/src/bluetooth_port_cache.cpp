/*
 * Answers port lookups from a mutex-guarded map first and from a JSON file second, and writes the
 * map back after each change. Changes are made and copied under the lock, then the copy is
 * formatted and written after the lock is released, so slow disk work does not hold up other
 * callers. Parsing is all or nothing, and file errors end as an empty result or a skipped write.
 */
#include "bluetooth_port_cache.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>

#include "kelmo/core/json.hpp"
#include "kelmo/hw/platform_paths.hpp"

namespace kelmo::hw {
namespace {

using PortMap = std::map<std::string, std::string, std::less<>>;

// An empty file gives an empty string, not a failure, because the check looks at the input stream
// and not at the string stream, which flags an insertion of nothing.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

void write_persistent_ports(const std::optional<std::filesystem::path>& file_path, const PortMap& ports) {
    if (!file_path) return;
    std::error_code ec;
    // The error code is not examined: if the folder could not be made, opening the temporary file
    // fails and ends the write.
    if (file_path->has_parent_path()) std::filesystem::create_directories(file_path->parent_path(), ec);
    // Written beside the file and moved into place, so two writers never leave a mixture of both.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = *file_path;
    // The process id separates processes and the counter separates calls within one, giving
    // endings such as ".4711.0.tmp".
    temp += fmt::format(".{}.{}.tmp", ::getpid(), counter++);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << format_persistent_ports(ports);
        // Closed before the check because buffered text may reach the disk only now; a full disk
        // then shows up here and the old file stays in place.
        out.close();
        if (!out) {
            std::filesystem::remove(temp, ec);
            return;
        }
    }
    std::filesystem::rename(temp, *file_path, ec);
    if (ec) std::filesystem::remove(temp, ec);
}

}  // namespace

PortMap parse_persistent_ports(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return {};
    const json::Object* object = value->as_object();
    if (object == nullptr) return {};
    PortMap ports;
    for (const auto& [device, port] : *object) {
        const std::string* name = port.as_string();
        // One value that is not text discards the whole map: {"a":"x","b":3} gives no entries, not
        // just "a".
        if (name == nullptr) return {};
        ports.emplace(device, *name);
    }
    return ports;
}

std::string format_persistent_ports(const PortMap& ports) {
    json::Writer writer(json::Style::Pretty);
    writer.begin_object();
    for (const auto& [device, port] : ports) {
        writer.key(device);
        writer.string(port);
    }
    writer.end_object();
    return writer.take();
}

BluetoothPortCache::BluetoothPortCache(std::optional<std::filesystem::path> file_path)
    : file_path_(std::move(file_path)) {}

std::optional<std::string> BluetoothPortCache::lookup(std::string_view device) {
    // Held through the file read as well, so a miss makes other callers wait until the entry is in
    // the map.
    std::lock_guard lock(mutex_);
    if (auto it = ports_.find(device); it != ports_.end()) return it->second;
    if (!file_path_) return std::nullopt;
    const auto text = read_whole_file(*file_path_);
    if (!text) return std::nullopt;
    const PortMap stored = parse_persistent_ports(*text);
    const auto it = stored.find(device);
    if (it == stored.end()) return std::nullopt;
    ports_.insert_or_assign(it->first, it->second);
    return it->second;
}

void BluetoothPortCache::store(std::string_view device, std::string_view port) {
    PortMap copy;
    {
        std::lock_guard lock(mutex_);
        ports_.insert_or_assign(std::string(device), std::string(port));
        copy = ports_;
    }
    write_persistent_ports(file_path_, copy);
}

void BluetoothPortCache::invalidate(std::string_view device) {
    PortMap copy;
    {
        std::lock_guard lock(mutex_);
        // A device absent from memory is no error, and the file is rewritten in that case too.
        if (auto it = ports_.find(device); it != ports_.end()) ports_.erase(it);
        copy = ports_;
    }
    write_persistent_ports(file_path_, copy);
}

std::optional<std::filesystem::path> default_bluetooth_port_cache_path() {
    const auto base = local_data_dir();
    if (!base) return std::nullopt;
    return *base / kDataFolderName / "bluetooth_ports.json";
}

BluetoothPortCache& bluetooth_port_cache() {
    // Allocated and not deleted, so code that runs during static destruction can still use it. The
    // language makes the first initialization thread-safe.
    static BluetoothPortCache* cache = new BluetoothPortCache(default_bluetooth_port_cache_path());
    return *cache;
}

}  // namespace kelmo::hw
