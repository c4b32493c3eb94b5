#pragma once
// Play-and-record on given devices and configurations, and the resampling of a signal to a device's rate.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/hw/audio.hpp"

namespace kelmo::hw {

// Values reserved in the capture buffer before recording: room for everything the input stream delivers
// during the recording wait (capture + pre-roll + 0.25 s) plus 4096 frames of period slack.
std::size_t capture_reserve_values(std::uint64_t capture_frames, std::uint64_t preroll_frames,
                                   std::uint32_t fs, std::size_t channels);

Result<AudioCapture> play_and_record_with_configs(const DeviceHandle& input, const DeviceHandle& output,
                                                  const StreamConfigChoice& input_config,
                                                  const StreamConfigChoice& output_config,
                                                  const MeasurementProfile& profile,
                                                  const std::vector<double>& stimulus, double capture_s,
                                                  double preroll_s);
Result<AudioCapture> play_and_record(const DeviceHandle& input, const DeviceHandle& output,
                                     const MeasurementProfile& profile, const std::vector<double>& stimulus,
                                     double capture_s, double preroll_s);
std::vector<double> resample_linear(const std::vector<double>& input, double source_rate_hz,
                                    double target_rate_hz);

}  // namespace kelmo::hw
