/*
 * Holds the built-in measurement profiles, looked up by name, and turns lists of heights into
 * command targets and microphone coordinates. Heights come in as millimetres; the coordinates go
 * out in metres.
 */
#include "kelmo/core/profiles.hpp"

#include "kelmo/core/ascii.hpp"
#include "kelmo/core/debug_text.hpp"

namespace kelmo {

namespace {

// x is the outer index and y the inner, both from the largest value to the smallest.
std::vector<std::pair<double, double>> grid(const std::vector<double>& values) {
    std::vector<std::pair<double, double>> out;
    // Three values give nine points: (0.025, 0.025), (0.025, 0), (0.025, -0.025), and then x moves
    // on to 0.
    for (double x : values)
        for (double y : values) out.emplace_back(x, y);
    return out;
}

MeasurementProfile profile_4x4() {
    const double a = 0.025 + 0.0125;  // 0.037500000000000006, one ulp above the double nearest 0.0375
    return MeasurementProfile{
        .name = "4x4_18mic",
        .array_id = "KELMO_4X4",
        .mic_positions_m = grid({a, 0.0125, -0.0125, -a}),
        .serial_suffixes = {"1607", "1611"},
        .sample_rate_hz = 24000.0,
        .ref_channel = 17,
        .num_input_channels = 18,
        .num_array_channels = 16,
        .native_full_scale = 32767.0,
        .float_sample_scale = 32767.0,
    };
}

// Channels count from 1, so the reference is the last of the ten inputs, after the nine of the
// array.
MeasurementProfile profile_3x3() {
    return MeasurementProfile{
        .name = "3x3_10mic",
        .array_id = "KELMO_3X3",
        .mic_positions_m = grid({0.025, 0.0, -0.025}),
        .serial_suffixes = {"1710", "7602"},
        .sample_rate_hz = 32000.0,
        .ref_channel = 10,
        .num_input_channels = 10,
        .num_array_channels = 9,
        .native_full_scale = 8388607.0,
        .float_sample_scale = 2147483392.0,
    };
}

}  // namespace

// Letter case does not matter; a refusal quotes the lowered name.
Result<MeasurementProfile> measurement_profile(std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (lower == "4x4_18mic") return profile_4x4();
    if (lower == "3x3_10mic") return profile_3x3();
    return fail("unsupported measurement profile: " + line_text(lower));
}

// The offset is subtracted: a height of 50 mm with an offset of 8 mm gives 42 mm.
std::vector<double> command_targets_mm(const std::vector<double>& heights_mm, double offset_mm) {
    std::vector<double> out;
    out.reserve(heights_mm.size());
    for (double z : heights_mm) out.push_back(z - offset_mm);
    return out;
}

// One row {x, y, height} per microphone, all microphones of one height before the next. Here the
// offset is in metres and is added: 50 mm with 0.01 gives 0.06.
std::vector<std::vector<double>> coordinates(const MeasurementProfile& profile,
                                             const std::vector<double>& heights_mm, double offset_m) {
    std::vector<std::vector<double>> rows;
    rows.reserve(heights_mm.size() * profile.mic_positions_m.size());
    for (double z : heights_mm) {
        const double h = z / 1000.0 + offset_m;
        for (const auto& [x, y] : profile.mic_positions_m) rows.push_back({x, y, h});
    }
    return rows;
}

}  // namespace kelmo
