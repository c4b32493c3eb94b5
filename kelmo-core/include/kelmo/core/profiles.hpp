#pragma once
// The two microphone arrays the system knows, and the small geometry derived from them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmo/core/error.hpp"

namespace kelmo {

struct MeasurementProfile {
    std::string name;      // "4x4_18mic" or "3x3_10mic"
    std::string array_id;  // also the Bluetooth name of the array's motion stage
    std::vector<std::pair<double, double>> mic_positions_m;  // entry k belongs to input channel k + 1
    std::vector<std::string> serial_suffixes;                // the first is the default
    double sample_rate_hz = 0.0;
    std::uint64_t ref_channel = 0;  // 1-based
    std::uint64_t num_input_channels = 0;
    std::uint64_t num_array_channels = 0;  // the first input channels, in position order
    double native_full_scale = 0.0;
    double float_sample_scale = 0.0;  // a captured 32-bit float sample times this is counts

    bool operator==(const MeasurementProfile&) const = default;
};

// Looks a profile up by name (ASCII letters compared without case, nothing trimmed).
Result<MeasurementProfile> measurement_profile(std::string_view name);

// Motion-stage targets: every height minus the offset.
std::vector<double> command_targets_mm(const std::vector<double>& heights_mm, double offset_mm);

// [x, y, height / 1000 + offset] for every height (outer) and microphone (inner).
std::vector<std::vector<double>> coordinates(const MeasurementProfile& profile,
                                             const std::vector<double>& heights_mm, double offset_m);

}  // namespace kelmo
