/*
 * Finds the calibration for a profile and serial suffix in a fixed table, then takes its text from
 * an external folder if the file can be read there, else from data linked into the program.
 * Loading parses that text and pairs its real and imaginary parts into complex rows. Built-in data
 * is parsed once per process and shared through slots indexed like the table, while external text
 * is parsed on each call. The status query follows the same choice of source but parses only
 * external text.
 */
#include "kelmo/hw/calibration_cache.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>

#include "kelmo/core/debug_text.hpp"
#include "kelmo/hw/file_text.hpp"

namespace kelmo::hw {
namespace detail {
// Defined in the generated source that links the compressed assets in, in the order of the table below.
std::span<const unsigned char> builtin_calibration_blob(std::size_t index);
}  // namespace detail

namespace {

// A row's position doubles as the index of its linked data and of its parse slot, so rows and
// linked data must be reordered together. Profile and serial suffix form the lookup key, and the
// asset name must be unique because it is what leads back to the position.
constexpr std::array<BuiltinCalibration, 4> kBuiltins = {{
    {"3x3_10mic", "1710", "AAC10_423855W260301Y51710_plane_wave_sensitivity.json", 9,
     "AAC10_423855W260301Y51710_plane_wave_sensitivity.mat"},
    {"3x3_10mic", "7602", "Infineon10_423855W251122Y17602_plane_wave_sensitivity.json", 9,
     "Infineon10_423855W251122Y17602_plane_wave_sensitivity.mat"},
    {"4x4_18mic", "1611", "Infineon18_423855W260301Y51611_plane_wave_sensitivity.json", 16,
     "Infineon18_423855W260301Y51611_plane_wave_sensitivity.mat"},
    {"4x4_18mic", "1607", "Infineon18_423855W260301Y51607_plane_wave_sensitivity.json", 16,
     "Infineon18_423855W260301Y51607_plane_wave_sensitivity.mat"},
}};

// Matches on the asset name alone, so a copy of a row works as well as the row itself. The table
// size, 4, means not found and must be checked before it is used as an index.
std::size_t builtin_index(const BuiltinCalibration& calibration) {
    for (std::size_t i = 0; i < kBuiltins.size(); ++i) {
        if (kBuiltins[i].asset_name == calibration.asset_name) return i;
    }
    return kBuiltins.size();
}

// A once_flag can be neither copied nor moved, so the slots are built in place in a fixed array
// and handed out by reference.
struct BuiltinSlot {
    std::once_flag parsed_once;
    std::shared_ptr<const Result<CalibrationCache>> parsed;
};

std::array<BuiltinSlot, kBuiltins.size()>& builtin_slots() {
    static std::array<BuiltinSlot, kBuiltins.size()> slots;
    return slots;
}

Result<CalibrationCache> parse_calibration(std::string_view text) {
    return json::read<CalibrationCache>(text);
}

// The parsed form of a built-in calibration, parsed once per process.
const Result<CalibrationCache>& builtin_parsed(const BuiltinCalibration& calibration) {
    const std::size_t index = builtin_index(calibration);
    if (index >= kBuiltins.size()) {
        static const Result<CalibrationCache> unknown = fail("unknown built-in calibration");
        return unknown;
    }
    auto& slot = builtin_slots()[index];
    // Threads that arrive during the first parse wait for it and then read the same object. A
    // failed parse is stored like a good one and is not tried again, whereas an exception leaves
    // the flag unset and the next caller repeats the work.
    std::call_once(slot.parsed_once, [&] {
        slot.parsed = std::make_shared<const Result<CalibrationCache>>(
            parse_calibration(builtin_calibration_text(calibration)));
    });
    return *slot.parsed;
}

// The parsed calibration a source selects: external texts anew, built-in ones from the process-wide copy.
// The result is shared for the built-in data and owned for an external text.
std::shared_ptr<const Result<CalibrationCache>> parse_source(const CalibrationSource& source,
                                                             const BuiltinCalibration& calibration) {
    if (source.external_text) {
        return std::make_shared<const Result<CalibrationCache>>(parse_calibration(*source.external_text));
    }
    // Called for its effect of filling the slot; the next line then takes a share of the stored
    // pointer. The calibration must be a table row, which holds for callers that got it from
    // calibration_file.
    builtin_parsed(calibration);
    return builtin_slots()[builtin_index(calibration)].parsed;
}

std::vector<std::vector<ComplexValue>> pair_rows(const CalibrationCache& cache) {
    // Unequal lengths are cut to the shorter side at both levels, so each output value has both
    // parts: 9 real rows with 8 imaginary ones give 8 rows, and within a row 100 and 98 values
    // give 98.
    const std::size_t rows = std::min(cache.real.size(), cache.imag.size());
    std::vector<std::vector<ComplexValue>> out(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const auto& re = cache.real[i];
        const auto& im = cache.imag[i];
        const std::size_t n = std::min(re.size(), im.size());
        out[i].reserve(n);
        for (std::size_t k = 0; k < n; ++k) out[i].push_back({re[k], im[k]});
    }
    return out;
}

}  // namespace

std::span<const BuiltinCalibration> builtin_calibrations() {
    return kBuiltins;
}

Result<BuiltinCalibration> calibration_file(std::string_view profile, std::string_view serial_suffix) {
    for (const auto& calibration : kBuiltins) {
        // Both texts must match exactly, case included. A known suffix under another profile is
        // not found: "1710" belongs to "3x3_10mic" and fails with "4x4_18mic".
        if (calibration.profile == profile && calibration.serial_suffix == serial_suffix) return calibration;
    }
    return fail(fmt::format("no calibration cache for profile={}, serial={}", line_text(profile),
                            line_text(serial_suffix)));
}

std::string_view builtin_calibration_text(const BuiltinCalibration& calibration) {
    const std::size_t index = builtin_index(calibration);
    if (index >= kBuiltins.size()) return {};
    const auto blob = detail::builtin_calibration_blob(index);
    // A view of the linked bytes, not a copy. Its length comes from the size, so no terminating
    // zero may be assumed.
    return {reinterpret_cast<const char*>(blob.data()), blob.size()};
}

CalibrationSource calibration_source(std::string_view cache_dir, const BuiltinCalibration& calibration) {
    // With no folder given, the path stays unset, which distinguishes this case from a file that
    // was looked for and not read.
    if (cache_dir.empty())
        return {std::nullopt, std::string(calibration_kind::kBuiltinFallback), std::nullopt};
    const auto path = std::filesystem::path(cache_dir) / calibration.asset_name;
    auto text = read_file_text(path);
    // The path tried is reported even though the built-in text is used, so a caller can show where
    // the external file was expected.
    if (!text) return {std::nullopt, std::string(calibration_kind::kBuiltinFallback), path.string()};
    return {std::move(*text), std::string(calibration_kind::kExternalCache), path.string()};
}

Result<LoadedCalibration> load_calibration_cache(std::string_view cache_dir, std::string_view profile,
                                                 std::string_view serial_suffix) {
    const auto calibration = TRY(calibration_file(profile, serial_suffix));
    auto source = calibration_source(cache_dir, calibration);
    // Must come before the moves in the return statement below, since it reads the source's text.
    const auto parsed = parse_source(source, calibration);
    // The first star reaches the Result behind the shared pointer, and the test asks whether that
    // holds a value. A broken external file is thus an error and does not fall back to the
    // built-in data.
    if (!*parsed) {
        return fail(Error(parsed->error())
                        .context(fmt::format("parsing calibration cache {}", calibration.asset_name)));
    }
    // Refers into the object held by the shared pointer, which has to outlive the copies made
    // below. Fields are copied, not moved, because built-in data is shared with other callers.
    const CalibrationCache& cache = **parsed;
    return LoadedCalibration{
        cache.source_file, std::move(source.source_kind), std::string(calibration.asset_name), cache.freq,
        pair_rows(cache),  std::move(source.source_path)};
}

CalibrationCacheStatus calibration_cache_status(std::string_view cache_dir, std::string_view profile,
                                                std::string_view serial_suffix) {
    CalibrationCacheStatus status;
    status.profile = std::string(profile);
    status.serial_suffix = std::string(serial_suffix);
    auto calibration = calibration_file(profile, serial_suffix);
    if (!calibration) {
        // An unknown key is reported through the status itself, as are parse failures below; this
        // function has no error return.
        status.source_kind = std::string(calibration_kind::kMissing);
        status.message = calibration.error().message();
        return status;
    }
    status.asset_name = std::string(calibration->asset_name);
    auto source = calibration_source(cache_dir, *calibration);
    status.source_path = std::move(source.source_path);
    if (source.external_text) {
        // The external text is parsed in full just to learn whether it is usable; apart from the
        // source file name, the result is dropped.
        const auto parsed = parse_source(source, *calibration);
        if (!*parsed) {
            status.source_kind = std::string(calibration_kind::kParseFailed);
            status.message = "Calibration cache could not be parsed: " + parsed->error().message();
            return status;
        }
        status.source_file = (*parsed)->source_file;
    } else {
        // A built-in text is made with the build and its test reads it whole: its status is known without
        // reading its millions of characters, which every hardware scan (and a stop that comes during one)
        // would otherwise wait for.
        status.source_file = std::string(calibration->source_file);
    }
    // Set before the comparison two lines down, which reads it. Both failure paths have returned
    // by now, so what remains is an external text that parsed or the built-in one.
    status.source_kind = std::move(source.source_kind);
    status.ready = true;
    status.production_safe = status.source_kind == calibration_kind::kExternalCache;
    status.message = status.production_safe
                         ? "Calibration loaded from external cache."
                         : "Built-in fallback calibration is available; sync verified calibration before "
                           "production measurement.";
    return status;
}

}  // namespace kelmo::hw
