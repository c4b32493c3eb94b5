#include "kelmo/hw/bluetooth_port_cache.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>

#include "kelmo/hw/platform_paths.hpp"
#include "kelmo/hw/sim_world.hpp"

namespace kelmo::hw {
namespace {

using PortMap = std::map<std::string, std::string, std::less<>>;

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
    if (file_path->has_parent_path()) std::filesystem::create_directories(file_path->parent_path(), ec);
    // Written beside the file and moved into place, so two writers never leave a mixture of both.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = *file_path;
    temp += fmt::format(".{}.{}.tmp", ::getpid(), counter++);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << format_persistent_ports(ports);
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

// Interim reader and writer of the one file form, until the shared JSON layer is in place.
namespace {

struct TextReader {
    std::string_view text;
    std::size_t at = 0;
    void skip_space() {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }
    bool take(char c) {
        skip_space();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    static void append_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    std::optional<unsigned> hex4() {
        if (at + 4 > text.size()) return std::nullopt;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return v;
    }
    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        std::string out;
        while (at < text.size()) {
            const char c = text[at++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at >= text.size()) return std::nullopt;
            const char e = text[at++];
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    auto cp = hex4();
                    if (!cp) return std::nullopt;
                    if (*cp >= 0xD800 && *cp < 0xDC00) {
                        if (!(take('\\') && at < text.size() && text[at++] == 'u')) return std::nullopt;
                        auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
                        return std::nullopt;
                    }
                    append_utf8(out, *cp);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        return std::nullopt;
    }
};

void write_json_string(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

PortMap parse_persistent_ports(std::string_view text) {
    TextReader reader{text};
    PortMap ports;
    if (!reader.take('{')) return {};
    if (!reader.take('}')) {
        do {
            auto device = reader.string();
            if (!device || !reader.take(':')) return {};
            auto port = reader.string();
            if (!port) return {};
            ports.insert_or_assign(std::move(*device), std::move(*port));
        } while (reader.take(','));
        if (!reader.take('}')) return {};
    }
    reader.skip_space();
    if (reader.at != text.size()) return {};
    return ports;
}

std::string format_persistent_ports(const PortMap& ports) {
    if (ports.empty()) return "{}";
    std::string out = "{";
    bool first = true;
    for (const auto& [device, port] : ports) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        write_json_string(out, device);
        out += ": ";
        write_json_string(out, port);
    }
    return out + "\n}";
}

BluetoothPortCache::BluetoothPortCache(std::optional<std::filesystem::path> file_path)
    : file_path_(std::move(file_path)) {}

std::optional<std::string> BluetoothPortCache::lookup(std::string_view device) {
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
        if (auto it = ports_.find(device); it != ports_.end()) ports_.erase(it);
        copy = ports_;
    }
    write_persistent_ports(file_path_, copy);
}

std::optional<std::filesystem::path> default_bluetooth_port_cache_path() {
    if (simulated_rig_enabled()) return std::nullopt;
    const auto base = local_data_dir();
    if (!base) return std::nullopt;
    return *base / "KELMO Dererirazev Ovazova" / "bluetooth_ports.json";
}

BluetoothPortCache& bluetooth_port_cache() {
    static BluetoothPortCache* cache = new BluetoothPortCache(default_bluetooth_port_cache_path());
    return *cache;
}

}  // namespace kelmo::hw
