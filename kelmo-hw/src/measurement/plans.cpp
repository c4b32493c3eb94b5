// The planned result files of a batch, the run folder, random UUIDs and the last-position file.

#include <fmt/format.h>

#include <array>
#include <random>
#include <system_error>

#include "kelmo/core/time.hpp"
#include "kelmo/hw/file_text.hpp"
#include "kelmo/hw/measurement.hpp"
#include "kelmo/hw/platform_paths.hpp"

namespace kelmo::hw {
namespace {

constexpr std::size_t kTokenLimit = 48;

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

MeasurementOutputPlans::MeasurementOutputPlans(std::string base_name, std::uint64_t start, std::uint64_t end)
    : base_name_(std::move(base_name)), start_(start), end_(end) {}

MeasurementOutputPlan MeasurementOutputPlans::at(std::uint64_t k) const {
    const std::uint64_t index = start_ + k;
    std::string name = end_ == 1 ? base_name_ : fmt::format("{}_{}", base_name_, index);
    return {name, name, index};
}

Result<MeasurementOutputPlans> measurement_output_plans(std::string_view file_prefix, std::uint64_t start,
                                                        std::uint64_t end) {
    if (start == 0 || end == 0) return fail("measurement index range must start at 1 or above");
    if (end < start) return fail("end index must be greater than or equal to start index");
    return MeasurementOutputPlans(safe_file_token(file_prefix).value_or("measurement"), start, end);
}

std::optional<std::string> safe_file_token(std::string_view text) {
    std::string mapped;
    mapped.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (keep) {
            mapped.push_back(ch);
        } else if (c < 0x80 || (c & 0xC0) != 0x80) {
            // One "_" per character: an ASCII character, or the lead byte of a UTF-8 sequence.
            mapped.push_back('_');
        }
    }
    const auto first = mapped.find_first_not_of('_');
    if (first == std::string::npos) return std::nullopt;
    const auto last = mapped.find_last_not_of('_');
    std::string token = mapped.substr(first, last - first + 1);
    if (token.size() > kTokenLimit) token.resize(kTokenLimit);
    return token;
}

std::filesystem::path resolve_output_root(std::string_view requested) {
    if (!is_blank(requested)) return std::filesystem::path(std::string(requested));
    if (auto profile = user_profile_dir()) return *profile / "Documents" / "KELMO Measurements";
    return std::filesystem::path("KELMO Measurements");
}

std::filesystem::path measurement_run_output_dir(std::string_view archive_dir, std::string_view file_prefix,
                                                 const std::filesystem::path& output_root,
                                                 Clock::SystemTime now) {
    const std::string token = safe_file_token(file_prefix).value_or("measurement");
    const std::string stamp =
        fmt::format("{}-{}", format_local(to_local(from_system_time(now)), "%Y-%m-%d_%H-%M-%S"),
                    uuid_v4_string().substr(0, 8));
    const std::filesystem::path archive{std::string(archive_dir)};
    std::filesystem::path dir = archive.is_absolute() ? archive : output_root / archive;
    return dir / token / stamp;
}

std::string uuid_v4_string() {
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t word = generator();
        for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
        if (i == 3 || i == 5 || i == 7 || i == 9) out.push_back('-');
    }
    return out;
}

std::optional<double> load_last_position(const std::filesystem::path& path, std::string_view device_name) {
    auto text = read_file_text(path);
    if (!text) return std::nullopt;
    auto state = json::read<MotionState>(*text);
    if (!state || state->kelmo_device_name != device_name) return std::nullopt;
    return state->last_position_mm;
}

void save_last_position(const std::filesystem::path& path, std::string_view device_name, double position_mm,
                        std::vector<std::string>& log) {
    if (path.has_parent_path()) {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    const MotionState state{std::string(device_name), position_mm};
    if (!write_file_text(path, json::write_pretty(state))) {
        log.push_back("Could not save motion state to " + path.string());
    }
}

}  // namespace kelmo::hw
