// Building the streams and converting samples between the device formats and doubles.
#include "audio/sample_streams.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "dropout.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/core/numeric.hpp"
#include "kelmo/core/stimulus.hpp"

namespace kelmo::hw {

namespace {

// Captures the bare pointer, so `direction` must outlive the stream; the callers pass string
// literals. An error is only printed, and the stream is not stopped.
StreamErrorCallback error_callback(const char* direction) {
    return [direction](const Error& error) {
        std::fprintf(stderr, "%s stream error: %s\n", direction, error.message().c_str());
    };
}

}  // namespace

namespace {

// NaN is tested first because std::clamp would pass it through, and converting NaN to an integer
// is undefined. Infinities become -1 or 1.
double clamp_unit(double v) {
    if (std::isnan(v)) return 0.0;
    return std::clamp(v, -1.0, 1.0);
}

// Relaxed order is enough, since the counter stands alone and publishes no other data.
std::atomic<std::uint64_t> growths{0};

// Appends `wanted` values for each interleaved frame of the period. The buffer's lock is held
// throughout, so a reader that keeps it for long holds up the audio callback.
template <class Sample>
void append_period(CaptureBuffer& buffer, const Sample* samples, std::size_t count,
                   std::size_t stream_channels, std::size_t wanted, double full_scale) {
    std::lock_guard lock(buffer.mutex);
    if (buffer.poisoned || wanted == 0) return;
    try {
        // Zero channels are treated as one; otherwise the division below would fail and the loop
        // would not advance.
        const std::size_t step = std::max<std::size_t>(1, stream_channels);
        // Rounds up to whole frames: 5 samples of a 2-channel stream with 1 wanted channel give (5
        // + 1) / 2 * 1 = 3 values.
        const std::size_t appended = (count + step - 1) / step * wanted;
        // Tested once before appending, so a period counts as one growth even if the vector
        // reallocates several times.
        if (buffer.values.size() + appended > buffer.values.capacity())
            growths.fetch_add(1, std::memory_order_relaxed);
        for (std::size_t start = 0; start < count; start += step) {
            const std::size_t piece = std::min(step, count - start);
            for (std::size_t c = 0; c < wanted; ++c) {
                double value = 0.0;
                // Channels the stream lacks, or that a cut-off last frame is missing, are stored
                // as 0, so that each frame keeps exactly `wanted` values and later frames stay
                // aligned.
                if (c < piece) {
                    // Only float samples need full_scale to become counts; integer samples already
                    // are counts and ignore it.
                    if constexpr (std::is_same_v<Sample, float>)
                        value = input_count(samples[start + c], full_scale);
                    else
                        value = input_count(samples[start + c]);
                }
                buffer.values.push_back(value);
            }
        }
    } catch (...) {
        // Growing the list failed: what was recorded can no longer be trusted.
        buffer.poisoned = true;
    }
}

// Plays one mono value per frame on all channels. With the cursor at -2 and 3 samples, six frames
// play silence, silence, samples 0, 1 and 2, then silence.
template <class Sample, class Convert>
void fill_period(const OutputPeriod& period, const std::vector<double>& samples, PlaybackCursor& cursor,
                 std::size_t channels, Convert convert) {
    auto* out = static_cast<Sample*>(period.data);
    const std::size_t step = std::max<std::size_t>(1, channels);
    for (std::size_t start = 0; start < period.samples; start += step) {
        // Advances once per frame, also during leading silence and after the end, so the cursor
        // goes on counting the frames requested.
        const std::int64_t index = cursor.fetch_add(1, std::memory_order_seq_cst);
        double value = 0.0;
        if (index >= 0 && static_cast<std::uint64_t>(index) < samples.size())
            value = samples[static_cast<std::size_t>(index)];
        const Sample sample = convert(clamp_unit(value));
        // Keeps a cut-off last frame from writing beyond the period.
        const std::size_t end = std::min(start + step, period.samples);
        for (std::size_t i = start; i < end; ++i) out[i] = sample;
    }
}

}  // namespace

std::uint64_t capture_buffer_growths() {
    return growths.load(std::memory_order_relaxed);
}

float output_sample_f32(double v) {
    return static_cast<float>(clamp_unit(v));
}

// 0.5 gives 16384 and -1 gives -32768, but 1 gives 32768, which does not fit and is clamped to
// 32767. Fractions are cut towards zero.
std::int16_t output_sample_i16(double v) {
    const float product = static_cast<float>(clamp_unit(v)) * 32768.0f;
    return static_cast<std::int16_t>(std::clamp(product, -32768.0f, 32767.0f));
}

// Flipping the top bit adds 32768: -32768 becomes 0, 0 becomes 32768 and 32767 becomes 65535.
// input_count for uint16 takes the same offset off again.
std::uint16_t output_sample_u16(double v) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(output_sample_i16(v)) ^ 0x8000u);
}

// At 1 the product is 2147483648, one more than an int32 holds, and a plain cast would be
// undefined; hence saturating_cast.
std::int32_t output_sample_i32(double v) {
    const float product = static_cast<float>(clamp_unit(v)) * 2147483648.0f;
    return saturating_cast<std::int32_t>(static_cast<double>(product));
}

// The callback shares ownership of the buffer, so it can still write after the caller lets go. An
// unlisted format records nothing.
InputCallback input_data_callback(AudioSampleFormat format, std::shared_ptr<CaptureBuffer> buffer,
                                  std::size_t stream_channels, std::size_t wanted_channels,
                                  double full_scale) {
    return [format, buffer = std::move(buffer), stream_channels, wanted_channels,
            full_scale](const InputPeriod& period) {
        switch (format) {
            case AudioSampleFormat::I16:
                append_period(*buffer, static_cast<const std::int16_t*>(period.data), period.samples,
                              stream_channels, wanted_channels, full_scale);
                break;
            case AudioSampleFormat::I32:
                append_period(*buffer, static_cast<const std::int32_t*>(period.data), period.samples,
                              stream_channels, wanted_channels, full_scale);
                break;
            case AudioSampleFormat::U16:
                append_period(*buffer, static_cast<const std::uint16_t*>(period.data), period.samples,
                              stream_channels, wanted_channels, full_scale);
                break;
            case AudioSampleFormat::F32:
                append_period(*buffer, static_cast<const float*>(period.data), period.samples,
                              stream_channels, wanted_channels, full_scale);
                break;
            default:
                break;
        }
    };
}

// Shares ownership of samples and cursor; a caller keeping the cursor can follow or move the
// playback position. An unlisted format leaves the output untouched.
OutputCallback output_data_callback(AudioSampleFormat format,
                                    std::shared_ptr<const std::vector<double>> samples,
                                    std::shared_ptr<PlaybackCursor> cursor, std::size_t stream_channels) {
    return [format, samples = std::move(samples), cursor = std::move(cursor),
            stream_channels](const OutputPeriod& period) {
        switch (format) {
            case AudioSampleFormat::F32:
                fill_period<float>(period, *samples, *cursor, stream_channels, output_sample_f32);
                break;
            case AudioSampleFormat::I16:
                fill_period<std::int16_t>(period, *samples, *cursor, stream_channels, output_sample_i16);
                break;
            case AudioSampleFormat::U16:
                fill_period<std::uint16_t>(period, *samples, *cursor, stream_channels, output_sample_u16);
                break;
            case AudioSampleFormat::I32:
                fill_period<std::int32_t>(period, *samples, *cursor, stream_channels, output_sample_i32);
                break;
            default:
                break;
        }
    };
}

Result<StreamHandle> build_input_stream(const DeviceHandle& device, const StreamConfigChoice& config,
                                        AudioSampleFormat format, std::size_t wanted_channels,
                                        double full_scale, std::shared_ptr<CaptureBuffer> buffer) {
    // Must accept the same formats as input_data_callback, which would silently drop the data of
    // another one.
    switch (format) {
        case AudioSampleFormat::I16:
        case AudioSampleFormat::I32:
        case AudioSampleFormat::U16:
        case AudioSampleFormat::F32:
            break;
        default:
            return fail("unsupported input sample format: " + std::string(format_text(format)));
    }
    const StreamParams params{config.channels, config.sample_rate_hz, config.buffer_size, format};
    // The channel count given to the device is also the one used to split frames; if they
    // differed, channels would be mixed up.
    auto callback =
        input_data_callback(format, std::move(buffer), config.channels, wanted_channels, full_scale);
    return TRY_CONTEXT(device->build_input_stream(params, std::move(callback), error_callback("input")),
                       "building input stream");
}

Result<StreamHandle> build_output_stream(const DeviceHandle& device, const StreamConfigChoice& config,
                                         AudioSampleFormat format, std::vector<double> samples,
                                         std::shared_ptr<PlaybackCursor> cursor) {
    switch (format) {
        case AudioSampleFormat::F32:
        case AudioSampleFormat::I16:
        case AudioSampleFormat::U16:
        case AudioSampleFormat::I32:
            break;
        default:
            return fail("unsupported output sample format: " + std::string(format_text(format)));
    }
    const StreamParams params{config.channels, config.sample_rate_hz, config.buffer_size, format};
    // The samples move into one shared constant vector, so copying the callback does not copy the
    // audio.
    auto callback =
        output_data_callback(format, std::make_shared<const std::vector<double>>(std::move(samples)),
                             std::move(cursor), config.channels);
    return TRY_CONTEXT(device->build_output_stream(params, std::move(callback), error_callback("output")),
                       "building output stream");
}

}  // namespace kelmo::hw
