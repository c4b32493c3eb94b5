#pragma once
// The parts of the speaker and microphone tests: a channel's statistics, the test tone, and a capture's
// statistics per channel.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/hw/audio.hpp"

namespace kelmo::hw {

struct SampleStats {
    double mean = 0.0;
    double rms = 0.0;
    double peak = 0.0;
    double p99 = 0.0;
    bool operator==(const SampleStats&) const = default;
};

SampleStats sample_stats(std::span<const double> values);
std::vector<double> channel_signal(const AudioCapture& capture, std::size_t channel);

// The 880 Hz test tone at a rate: 0.55 s, amplitude 0.32, 0.025 s linear fades.
std::vector<double> speaker_test_tone(std::uint32_t rate);

Result<std::vector<std::string>> capture_profile_audio_stats(const MeasurementProfile& profile,
                                                             const std::optional<std::string>& output_name,
                                                             double duration_s,
                                                             std::string_view stimulus_kind, double fmin_hz,
                                                             double fmax_hz, std::uint32_t frame_len);

}  // namespace kelmo::hw
