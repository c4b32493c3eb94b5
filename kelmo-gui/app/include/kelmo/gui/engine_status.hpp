#pragma once
// The engine's self-description and the array profiles as display records.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"

namespace kelmo::gui {

struct EngineStatus {
    std::string engine;
    std::string matlab_parity;
    std::string hardware;
    std::string project_root;
};
KELMO_JSON_RECORD(EngineStatus, "EngineStatus", field("engine", &EngineStatus::engine),
                  field("matlabParity", &EngineStatus::matlab_parity),
                  field("hardware", &EngineStatus::hardware),
                  field("projectRoot", &EngineStatus::project_root));

struct ProfileSummary {
    std::string name;
    std::string label;
    double sample_rate_hz = 0.0;
    std::uint32_t bit_depth = 0;
    std::uint64_t ref_channel = 0;
    std::uint64_t num_input_channels = 0;
    std::uint64_t num_array_channels = 0;
    std::vector<std::string> serial_suffixes;
    std::string default_serial_suffix;
    std::string kelmo_device_name;
    std::string preferred_input_name;
    std::vector<std::string> preferred_outputs;
    std::vector<double> measurement_z_mm;
    std::vector<double> command_targets_mm;
    std::string command_rule;
    std::string sensitivity_note;
};
KELMO_JSON_RECORD(ProfileSummary, "ProfileSummary", field("name", &ProfileSummary::name),
                  field("label", &ProfileSummary::label),
                  field("sampleRateHz", &ProfileSummary::sample_rate_hz),
                  field("bitDepth", &ProfileSummary::bit_depth),
                  field("refChannel", &ProfileSummary::ref_channel),
                  field("numInputChannels", &ProfileSummary::num_input_channels),
                  field("numArrayChannels", &ProfileSummary::num_array_channels),
                  field("serialSuffixes", &ProfileSummary::serial_suffixes),
                  field("defaultSerialSuffix", &ProfileSummary::default_serial_suffix),
                  field("kelmoDeviceName", &ProfileSummary::kelmo_device_name),
                  field("preferredInputName", &ProfileSummary::preferred_input_name),
                  field("preferredOutputs", &ProfileSummary::preferred_outputs),
                  field("measurementZMm", &ProfileSummary::measurement_z_mm),
                  field("commandTargetsMm", &ProfileSummary::command_targets_mm),
                  field("commandRule", &ProfileSummary::command_rule),
                  field("sensitivityNote", &ProfileSummary::sensitivity_note));

// "Documents/KELMO Measurements" under the user's profile folder, else the relative "KELMO Measurements".
std::filesystem::path project_root();
// A path as text, every part that is no valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

EngineStatus engine_status();
Result<ProfileSummary> profile_summary(std::string_view profile_name);
// "3x3_10mic", then "4x4_18mic".
Result<std::vector<ProfileSummary>> list_profiles();

}  // namespace kelmo::gui
