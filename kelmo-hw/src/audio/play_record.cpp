// Playing a stimulus while recording every channel.
#include "audio/play_record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <stdexcept>

#include "audio/audio_helpers.hpp"
#include "audio/sample_streams.hpp"
#include "audio/stream_configs.hpp"
#include "dropout.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/core/numeric.hpp"
#include "kelmo/core/stimulus.hpp"

namespace kelmo::hw {

using detail::wait_on;

std::size_t capture_reserve_values(std::uint64_t capture_frames, std::uint64_t preroll_frames,
                                   std::uint32_t fs, std::size_t channels) {
    const std::uint64_t settle = rounded_count(0.25 * fs);
    const std::uint64_t frames =
        saturating_add(saturating_add(saturating_add(capture_frames, preroll_frames), settle), 4096);
    return static_cast<std::size_t>(saturating_mul(frames, channels));
}

std::vector<double> resample_linear(const std::vector<double>& input, double source_rate_hz,
                                    double target_rate_hz) {
    if (input.empty()) return {};
    if (std::abs(source_rate_hz - target_rate_hz) < 2.220446049250313e-16) return input;
    // Rates must be positive and finite; anything else has no meaningful ratio, so the samples stay as they
    // are.
    if (!(source_rate_hz > 0.0) || !(target_rate_hz > 0.0) || !std::isfinite(source_rate_hz) ||
        !std::isfinite(target_rate_hz))
        return input;
    const std::uint64_t n = std::max<std::uint64_t>(
        1, rounded_count(static_cast<double>(input.size()) * target_rate_hz / source_rate_hz));
    const double step = source_rate_hz / target_rate_hz;
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(n));
    const std::size_t last = input.size() - 1;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double p = step * static_cast<double>(i);
        const double k_floor = std::floor(p);
        // Positions stay inside the input by the choice of n; clamp anyway so rounding can never index past
        // it.
        const std::size_t k = std::min<std::size_t>(saturating_cast<std::size_t>(k_floor), last);
        const double t = p - k_floor;
        const std::size_t k2 = std::min(k + 1, last);
        out.push_back((1.0 - t) * input[k] + t * input[k2]);
    }
    return out;
}

namespace {

// Frames [first, end) of the buffer, each of `channels` counts; none while the buffer holds fewer.
std::optional<AudioCapture> frames_of(const std::vector<double>& values, std::size_t channels,
                                      std::uint64_t first, std::uint64_t end) {
    if (values.size() / channels < end) return std::nullopt;
    AudioCapture capture;
    capture.reserve(static_cast<std::size_t>(end - first));
    for (std::uint64_t f = first; f < end; ++f) {
        const auto begin = values.begin() + static_cast<std::ptrdiff_t>(f * channels);
        capture.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(channels));
    }
    return capture;
}

}  // namespace

Result<AudioCapture> play_and_record_with_configs(const DeviceHandle& input, const DeviceHandle& output,
                                                  const StreamConfigChoice& input_config,
                                                  const StreamConfigChoice& output_config,
                                                  const MeasurementProfile& profile,
                                                  const std::vector<double>& stimulus, double capture_s,
                                                  double preroll_s) {
    const std::uint32_t fs = stream_rate(profile.sample_rate_hz);
    const std::uint64_t capture_frames = rounded_count(capture_s * fs);
    const std::uint64_t preroll_frames = rounded_count(fs * preroll_s);
    const std::int64_t output_preroll = saturating_cast<std::int64_t>(
        std::round(static_cast<double>(output_config.sample_rate_hz) * preroll_s));
    const std::size_t channels = static_cast<std::size_t>(profile.num_input_channels);
    if (channels == 0) return fail("the profile records no input channel");

    auto playback = resample_linear(stimulus, fs, output_config.sample_rate_hz);
    auto buffer = std::make_shared<CaptureBuffer>();
    const std::size_t reserve = capture_reserve_values(capture_frames, preroll_frames, fs, channels);
    try {
        buffer->values.reserve(reserve);
    } catch (const std::exception&) {
        return fail(fmt::format("a capture of {} values cannot be held in memory", reserve));
    }
    auto cursor = std::make_shared<PlaybackCursor>(-output_preroll);

    auto in_stream = TRY(build_input_stream(input, input_config, input_config.sample_format, channels,
                                            profile.float_sample_scale, buffer));
    auto out_stream =
        build_output_stream(output, output_config, output_config.sample_format, std::move(playback), cursor);
    if (!out_stream) {
        in_stream.reset();
        return std::unexpected(std::move(out_stream).error());
    }
    // Every way out releases the output stream before the input stream.
    auto release = [&] {
        out_stream->reset();
        in_stream.reset();
    };
    if (auto started = in_stream->play(); !started) {
        release();
        return std::unexpected(std::move(started).error().context("starting input stream"));
    }
    if (auto started = (*out_stream)->play(); !started) {
        release();
        return std::unexpected(std::move(started).error().context("starting output stream"));
    }
    Clock& clock = input->clock();
    (void)wait_on(clock, capture_s + preroll_s + 0.25);
    std::optional<std::string> pause_failure;
    if (auto paused = in_stream->pause(); !paused)
        pause_failure = "pausing input stream before drop: " + paused.error().message();
    if (auto paused = (*out_stream)->pause(); !paused && !pause_failure)
        pause_failure = "pausing output stream before drop: " + paused.error().message();
    const auto settled = clock.now() + std::chrono::nanoseconds(500'000'000);
    const std::uint64_t needed = saturating_add(capture_frames, preroll_frames);
    // A paused stream records nothing more and a buffer only grows: the frames the capture returns are
    // copied out during the settling wait, which still lasts its 0.5 s, instead of after it. The checks
    // below still come after the release, on the buffer as it is then.
    std::optional<AudioCapture> copied;
    if (!pause_failure) {
        std::lock_guard lock(buffer->mutex);
        copied = frames_of(buffer->values, channels, preroll_frames, needed);
    }
    if (const auto left = settled - clock.now(); left > std::chrono::nanoseconds::zero())
        clock.sleep_for(left);
    release();
    if (pause_failure) return fail(*pause_failure);

    std::lock_guard lock(buffer->mutex);
    if (buffer->poisoned) return fail("capture buffer poisoned");
    const std::uint64_t frames = buffer->values.size() / channels;
    if (frames < needed)
        return fail(fmt::format("captured {} samples, expected at least {} after pre-roll", frames, needed));
    if (copied) return std::move(*copied);
    return std::move(*frames_of(buffer->values, channels, preroll_frames, needed));
}

Result<AudioCapture> play_and_record_with_backend(const PreparedAudioBackend& backend,
                                                  const MeasurementProfile& profile,
                                                  const std::vector<double>& stimulus, double capture_s,
                                                  double preroll_s) {
    if (!backend.input_device || !*backend.input_device) return fail("WASAPI input device was not resolved");
    if (!backend.output_device || !*backend.output_device)
        return fail("WASAPI output device was not resolved");
    return play_and_record_with_configs(*backend.input_device, *backend.output_device, backend.input_config,
                                        backend.output_config, profile, stimulus, capture_s, preroll_s);
}

Result<AudioCapture> play_and_record(const DeviceHandle& input, const DeviceHandle& output,
                                     const MeasurementProfile& profile, const std::vector<double>& stimulus,
                                     double capture_s, double preroll_s) {
    auto configs = TRY(choose_audio_stream_configs(
        input, output, profile.sample_rate_hz,
        saturating_cast<std::uint16_t>(static_cast<double>(profile.num_input_channels))));
    return play_and_record_with_configs(input, output, configs.input_config, configs.output_config, profile,
                                        stimulus, capture_s, preroll_s);
}

}  // namespace kelmo::hw
