#pragma once
// The array calibration of a run: which calibration a profile and serial suffix use (a file of the built-in
// name in the calibration cache folder, else the built-in data), loading it into complex sensitivity rows,
// and the status record that says which one would be used and whether it is fit for production.
//
// Every call reads an external calibration file anew. The built-in calibrations are decompressed and parsed
// once per process and then shared; a caller cannot tell the difference.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/types.hpp"
#include "kelmo/hw/types.hpp"

namespace kelmo::hw {

// Source kinds.
namespace calibration_kind {
inline constexpr std::string_view kExternalCache = "external_cache";
inline constexpr std::string_view kBuiltinFallback = "builtin_fallback";
inline constexpr std::string_view kParseFailed = "parse_failed";
inline constexpr std::string_view kMissing = "missing";
}  // namespace calibration_kind

// One of the built-in calibrations. The asset name is also the file name looked for in the cache folder.
struct BuiltinCalibration {
    std::string_view profile;
    std::string_view serial_suffix;
    std::string_view asset_name;
    std::size_t channel_count = 0;
    std::string_view source_file;  // the "sourceFile" its text names
};

// The four built-in calibrations, two per profile.
std::span<const BuiltinCalibration> builtin_calibrations();

// The built-in calibration of a profile and serial suffix, both matched exactly (letter case and blanks
// count). Fails with "no calibration cache for profile={profile}, serial={serial}".
Result<BuiltinCalibration> calibration_file(std::string_view profile, std::string_view serial_suffix);

// The built-in JSON text of an asset, as it is linked into the program. Empty for an unknown asset.
std::string_view builtin_calibration_text(const BuiltinCalibration& calibration);

// The record a calibration text is read as. All four members are required; others are ignored.
struct CalibrationCache {
    std::string source_file;
    std::vector<double> freq;
    std::vector<std::vector<double>> real;
    std::vector<std::vector<double>> imag;
    bool operator==(const CalibrationCache&) const = default;
};
KELMO_JSON_RECORD(CalibrationCache, "CalibrationCache", field("sourceFile", &CalibrationCache::source_file),
                  field("freq", &CalibrationCache::freq), field("real", &CalibrationCache::real),
                  field("imag", &CalibrationCache::imag));

// The selected calibration text. `external_text` holds the file's text for "external_cache"; for
// "builtin_fallback" it is empty and the built-in text of the asset applies.
struct CalibrationSource {
    std::optional<std::string> external_text;
    std::string source_kind;
    std::optional<std::string> source_path;  // the path looked at; absent when no folder was given
};

// Chooses the text: with a non-empty folder (used as given), the file of the asset's name there when it can
// be read, else the built-in text; the read error is not reported. Never fails.
CalibrationSource calibration_source(std::string_view cache_dir, const BuiltinCalibration& calibration);

// The calibration a batch uses.
struct LoadedCalibration {
    std::string source_file;
    std::string source_kind;
    std::string asset_name;
    std::vector<double> frequencies;
    std::vector<std::vector<ComplexValue>> sensitivity;  // one row per frequency, one value per channel
    std::optional<std::string> source_path;
};

// Loads the calibration of a profile and serial suffix. Fails with the error of `calibration_file`, or with
// "parsing calibration cache {asset name}" over the parse error (no fallback to the built-in data then).
// Rows pair "real" and "imag" up to the shorter of the two, value by value up to the shorter row.
Result<LoadedCalibration> load_calibration_cache(std::string_view cache_dir, std::string_view profile,
                                                 std::string_view serial_suffix);

// Which calibration a profile and serial suffix would use, and how. Never fails.
CalibrationCacheStatus calibration_cache_status(std::string_view cache_dir, std::string_view profile,
                                                std::string_view serial_suffix);

}  // namespace kelmo::hw
