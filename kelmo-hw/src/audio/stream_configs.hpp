#pragma once
// The choice of an input and an output stream configuration for a rate and a channel count.

#include <cstdint>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/hw/audio.hpp"

namespace kelmo::hw {

struct AudioStreamConfigs {
    StreamConfigChoice input_config;
    StreamConfigChoice output_config;
};

// A rate in Hz rounded half away from zero and clamped to 0 ... 4294967295 (NaN gives 0).
std::uint32_t stream_rate(double sample_rate_hz);

// Output first, then the first input candidate.
Result<AudioStreamConfigs> choose_audio_stream_configs(const DeviceHandle& input, const DeviceHandle& output,
                                                       double sample_rate_hz, std::uint16_t input_channels);
// The first output range that holds the rate, at that rate; else the device's default output configuration.
Result<StreamConfigChoice> choose_output_config(const DeviceHandle& output, std::uint32_t sample_rate_hz);
// The first F32/I32 range with exactly the channel count that holds the rate; when the ranges cannot be read,
// untested guesses in the order [default format if 32-bit, F32, I32].
Result<std::vector<StreamConfigChoice>> input_config_candidates(const DeviceHandle& input,
                                                                std::uint16_t channels,
                                                                std::uint32_t sample_rate_hz);

}  // namespace kelmo::hw
