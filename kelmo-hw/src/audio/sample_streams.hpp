#pragma once
// Streams with their sample conversions: the data callbacks of input and output streams and the streams
// built around them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/hw/audio.hpp"
#include "kelmo/hw/audio_host.hpp"

namespace kelmo::hw {

// Counts recorded by an input stream. The mutex guards `values`; `poisoned` is set when a callback failed
// while holding it, after which the data is unusable.
struct CaptureBuffer {
    std::mutex mutex;
    std::vector<double> values;
    bool poisoned = false;
};

// How many times, in this process, an input callback found its capture buffer full and had to grow it (under
// the buffer's lock). Play-and-record reserves enough room that a normal recording never does.
std::uint64_t capture_buffer_growths();

// The index of the next frame to play; negative values play silence first.
using PlaybackCursor = std::atomic<std::int64_t>;

// Input conversion to counts.
inline double input_count(std::int16_t v) {
    return static_cast<double>(v);
}
inline double input_count(std::int32_t v) {
    return static_cast<double>(v);
}
inline double input_count(std::uint16_t v) {
    return static_cast<double>(v) - 32768.0;
}
inline double input_count(float v, double full_scale) {
    return static_cast<double>(v) * full_scale;
}

// Output conversion of a value (clamped to -1 ... 1; NaN plays as silence).
float output_sample_f32(double v);
std::int16_t output_sample_i16(double v);
std::uint16_t output_sample_u16(double v);
std::int32_t output_sample_i32(double v);

// The data callbacks of the two stream kinds, usable on their own.
InputCallback input_data_callback(AudioSampleFormat format, std::shared_ptr<CaptureBuffer> buffer,
                                  std::size_t stream_channels, std::size_t wanted_channels,
                                  double full_scale);
OutputCallback output_data_callback(AudioSampleFormat format,
                                    std::shared_ptr<const std::vector<double>> samples,
                                    std::shared_ptr<PlaybackCursor> cursor, std::size_t stream_channels);

Result<StreamHandle> build_input_stream(const DeviceHandle& device, const StreamConfigChoice& config,
                                        AudioSampleFormat format, std::size_t wanted_channels,
                                        double full_scale, std::shared_ptr<CaptureBuffer> buffer);
Result<StreamHandle> build_output_stream(const DeviceHandle& device, const StreamConfigChoice& config,
                                         AudioSampleFormat format, std::vector<double> samples,
                                         std::shared_ptr<PlaybackCursor> cursor);

}  // namespace kelmo::hw
