// The speaker test, the microphone test and the capture level statistics.
#include "audio/speaker_microphone_tests.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "audio/audio_helpers.hpp"
#include "audio/device_route.hpp"
#include "audio/play_record.hpp"
#include "audio/sample_streams.hpp"
#include "audio/stream_configs.hpp"
#include "dropout.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/core/numeric.hpp"
#include "kelmo/core/stimulus.hpp"

namespace kelmo::hw {

using detail::name_or;
using detail::profile_channels;
using detail::wait_on;
using detail::with_direction;

namespace {

// Rounds a level for a report line (halves away from zero).
long long whole(double value) {
    // Saturating, because a plain cast of a double too large for the type is undefined behaviour.
    return saturating_cast<long long>(std::round(value));
}

// The peak amplitude of the speaker test's tone, as a share of full scale.
constexpr double kToneAmplitude = 0.32;

// The count that a full-scale sample of this format records as: integer samples keep their own scale,
// float samples are scaled by the profile's float scale.
double capture_full_scale(AudioSampleFormat format, const MeasurementProfile& profile) {
    // U16 shares the scale of I16 because half of its 65536 steps lie on either side of the
    // middle.
    switch (format) {
        case AudioSampleFormat::I16:
        case AudioSampleFormat::U16:
            return 32768.0;
        case AudioSampleFormat::I32:
            return 2147483648.0;
        default:
            return profile.float_sample_scale;
    }
}

// A level against full scale, "-23.4 dBFS"; "-inf dBFS" for silence.
std::string dbfs_text(double level, double full_scale) {
    // Written as negated comparisons so that NaN also ends up here instead of in the logarithm. A
    // level of 3276.8 against 32768 prints as -20.0 dBFS.
    if (!(level > 0.0) || !(full_scale > 0.0)) return "-inf dBFS";
    return fmt::format("{:.1f} dBFS", 20.0 * std::log10(level / full_scale));
}

}  // namespace

// The RMS is taken about zero, so a constant offset raises it as well as the mean. A NaN sample
// makes the mean and RMS NaN, while the peak passes over it.
SampleStats sample_stats(std::span<const double> values) {
    if (values.empty()) return {};
    const double n = static_cast<double>(values.size());
    double sum = 0.0;
    double squares = 0.0;
    double peak = 0.0;
    std::vector<double> magnitudes;
    magnitudes.reserve(values.size());
    for (double v : values) {
        sum += v;
        squares += v * v;
        const double m = std::abs(v);
        if (m > peak) peak = m;  // false for NaN: NaN never becomes the peak
        magnitudes.push_back(m);
    }
    // The 99th percentile is read from sorted magnitudes, and a plain sort has no valid order once
    // NaN is present. For 101 values the index is 100 * 0.99 = 99, the second largest; the min
    // keeps it within the vector.
    sort_nan_last(magnitudes);
    const std::size_t index = std::min<std::size_t>(
        static_cast<std::size_t>(rounded_count(static_cast<double>(values.size() - 1) * 0.99)),
        values.size() - 1);
    return {sum / n, std::sqrt(squares / n), peak, magnitudes[index]};
}

// `channel` counts from 0. A row too short for it yields 0.0, so the result is as long as the
// capture and an absent channel reads as silence.
std::vector<double> channel_signal(const AudioCapture& capture, std::size_t channel) {
    std::vector<double> out;
    out.reserve(capture.size());
    for (const auto& row : capture) out.push_back(channel < row.size() ? row[channel] : 0.0);
    return out;
}

// An 880 Hz sine of 0.55 s with 25 ms linear ramps, which avoid a click at either end. At 48 kHz
// that is 26400 samples with 1200 in each ramp.
std::vector<double> speaker_test_tone(std::uint32_t rate) {
    const std::uint64_t m = std::max<std::uint64_t>(1, rounded_count(0.55 * rate));
    // Capping the ramp at half the tone keeps the two from overlapping at very low rates. With a
    // single sample it becomes 0, which the tests on f below guard against dividing by.
    const std::uint64_t f =
        std::min<std::uint64_t>(m / 2, std::max<std::uint64_t>(1, rounded_count(0.025 * rate)));
    std::vector<double> tone;
    tone.reserve(static_cast<std::size_t>(m));
    const double omega = 880.0 * 2.0 * std::numbers::pi;
    for (std::uint64_t i = 0; i < m; ++i) {
        double g = 1.0;
        if (f > 0 && i < f)
            g = static_cast<double>(i) / static_cast<double>(f);
        else if (f > 0 && i >= m - f)
            g = static_cast<double>(m - i) / static_cast<double>(f);
        tone.push_back(g * kToneAmplitude * std::sin(static_cast<double>(i) * omega / rate));
    }
    return tone;
}

namespace {

// Success means that a stream was opened and started. Nothing listens to the result, and the
// outcome of the wait is discarded.
Result<std::vector<std::string>> play_speaker_tone(const DeviceHandle& device, std::uint32_t rate,
                                                   const std::string& name) {
    auto config = TRY(choose_output_config(device, rate));
    // The device may be opened at another rate than the one asked for, so the tone is resampled to
    // keep its pitch and length.
    auto tone = resample_linear(speaker_test_tone(rate), rate, config.sample_rate_hz);
    // Taken before the tone is moved into the stream, since the wait below needs the length.
    const std::size_t played = tone.size();
    auto cursor = std::make_shared<PlaybackCursor>(0);
    auto stream = TRY(build_output_stream(device, config, config.sample_format, std::move(tone), cursor));
    TRY_CONTEXT(stream->play(), "starting WASAPI output stream");
    // Waits on the device's own clock for the tone's length plus 0.15 s, about 0.70 s in all. The
    // stream has to live that long, as releasing it sooner would cut the tone off.
    const double rate_hz = config.sample_rate_hz > 0 ? config.sample_rate_hz : 1.0;
    (void)wait_on(device->clock(), static_cast<double>(played) / rate_hz + 0.15);
    stream.reset();
    return std::vector<std::string>{
        "Speaker test OK", "backend " + default_audio_host()->backend_name(),
        fmt::format("output {}: {} ch @ {} Hz, {}; tone peak {} on every channel", name, config.channels,
                    config.sample_rate_hz, format_text(config.sample_format),
                    dbfs_text(kToneAmplitude, 1.0))};
}

}  // namespace

// Failures to find or play on the device are wrapped in the common WASAPI message, while a failure
// to list devices returns with its own context only.
Result<std::vector<std::string>> test_profile_speaker(const MeasurementProfile& profile,
                                                      const std::optional<std::string>& output_name) {
    auto host = default_audio_host();
    auto devices = TRY_CONTEXT(host->devices(), "listing WASAPI output devices");
    auto device = find_output_device(with_direction(devices, false), output_name, default_output_names());
    if (!device) return fail(wasapi_unavailable_message(std::move(device).error()));
    const std::string name = name_or(*device, kUnknownOutputName);
    auto lines = play_speaker_tone(*device, stream_rate(profile.sample_rate_hz), name);
    if (!lines) return fail(wasapi_unavailable_message(std::move(lines).error()));
    return lines;
}

Result<std::vector<std::string>> test_profile_microphones(const MeasurementProfile& profile,
                                                          const std::optional<std::string>& output_name) {
    const double fs = profile.sample_rate_hz;
    auto noise = TRY_CONTEXT(
        generate_measurement_stimulus(
            "pinknoise",
            {.duration_s = 0.8, .sample_rate_hz = fs, .fmin_hz = 160.0, .fmax_hz = std::min(fs, 4000.0)}),
        "generating microphone test noise");
    struct Recorded {
        ResolvedAudioDevices devices;
        AudioCapture capture;
        double full_scale;
    };
    // The lambda gives the TRY steps a scope of their own, so a failure in resolving, configuring
    // or recording comes out in one place and gets the same WASAPI message.
    auto recorded = [&]() -> Result<Recorded> {
        auto devices = TRY(resolve_audio_devices(profile, output_name));
        auto configs = TRY(choose_audio_stream_configs(devices.input_device, devices.output_device, fs,
                                                       profile_channels(profile)));
        auto capture = TRY(play_and_record_with_configs(
            devices.input_device, devices.output_device, configs.input_config, configs.output_config, profile,
            noise, static_cast<double>(noise.size()) / fs + 0.45, 0.25));
        // Depends on the sample format actually chosen for the input, so it can only be worked out
        // once the configuration is known. It affects the dBFS figures in the report, not the pass
        // or fail decision.
        const double full_scale = capture_full_scale(configs.input_config.sample_format, profile);
        return Recorded{std::move(devices), std::move(capture), full_scale};
    }();
    if (!recorded) return fail(wasapi_unavailable_message(std::move(recorded).error()));
    // These names refer into `recorded`, which must outlive their use.
    const auto& [devices, capture, full_scale] = *recorded;

    // For this profile channels 17 and up are left out of both the verdict and the report.
    const std::size_t examined =
        profile.name == "4x4_18mic" ? 16 : static_cast<std::size_t>(profile.num_input_channels);
    std::vector<double> levels;
    double strongest = 0.0;
    for (std::size_t c = 0; c < examined; ++c) {
        levels.push_back(sample_stats(channel_signal(capture, c)).rms);
        strongest = nan_max(strongest, levels.back());
    }
    // Separates a silent input from single weak channels. From here on the strongest channel has
    // at least 50 counts RMS.
    if (examined == 0 || strongest < 50.0)
        return fail("Microphone test failed: no WASAPI input signal detected");
    // A channel must reach 2% of the strongest and never less than 50 counts. With a strongest
    // level of 10000 the limit is 200; with 1000, 2% would be 20, so 50 applies. The strongest
    // channel itself always meets the limit.
    const double threshold = std::max(0.02 * strongest, 50.0);
    std::vector<std::string> weak;
    // Channels are numbered from 1 in messages and from 0 in the code.
    for (std::size_t c = 0; c < levels.size(); ++c)
        if (levels[c] < threshold) weak.push_back(std::to_string(c + 1));
    if (!weak.empty()) {
        std::string list;
        for (const auto& w : weak) list += (list.empty() ? "" : ", ") + w;
        return fail(
            fmt::format("Microphone test failed: channel(s) [{}] are below signal threshold {} counts RMS",
                        list, whole(threshold)));
    }
    std::string rms = "rms ";
    for (std::size_t c = 0; c < levels.size(); ++c)
        rms += fmt::format("{}ch{} {} ({})", c == 0 ? "" : ", ", c + 1, whole(levels[c]),
                           dbfs_text(levels[c], full_scale));
    return std::vector<std::string>{"Microphone test OK",
                                    "backend " + default_audio_host()->backend_name(),
                                    "input " + devices.input_name,
                                    "output " + devices.output_name,
                                    fmt::format("checked first {} channel(s)", examined),
                                    rms};
}

// Records a chosen stimulus and reports on each input channel. Unlike the microphone test it sets
// no limit on levels: once the capture succeeds it returns a full list of lines.
Result<std::vector<std::string>> capture_profile_audio_stats(const MeasurementProfile& profile,
                                                             const std::optional<std::string>& output_name,
                                                             double duration_s,
                                                             std::string_view stimulus_kind, double fmin_hz,
                                                             double fmax_hz, std::uint32_t frame_len) {
    const double fs = profile.sample_rate_hz;
    auto stimulus = TRY(generate_measurement_stimulus(
        stimulus_kind,
        {.duration_s = duration_s, .sample_rate_hz = fs, .fmin_hz = fmin_hz, .fmax_hz = fmax_hz}));
    auto backend = TRY(prepare_profile_audio_backend(profile, output_name));
    if (!backend.input_device) return fail("WASAPI input device was not resolved");
    if (!backend.output_device) return fail("WASAPI output device was not resolved");
    auto capture = TRY(play_and_record_with_configs(
        *backend.input_device, *backend.output_device, backend.input_config, backend.output_config, profile,
        stimulus, static_cast<double>(stimulus.size()) / fs + 1.0, 0.5));
    std::vector<std::string> lines{
        "backend " + backend.plan.backend, "route " + backend.plan.detail(),
        fmt::format("capture {} frame(s), {} channel(s), stimulus {} sample(s)", capture.size(),
                    capture.empty() ? 0 : capture.front().size(), stimulus.size())};
    // A failed dropout check becomes a line in the report rather than an error, so the channel
    // figures that may help explain it are still returned.
    auto check =
        validate_capture(capture, stimulus, frame_len, profile.num_array_channels, profile.ref_channel);
    lines.push_back(check ? "dropout check OK" : "dropout check FAILED: " + check.error().message());

    // ref_channel counts from 1, and 0 also selects the first channel.
    const std::size_t r = profile.ref_channel == 0 ? 0 : static_cast<std::size_t>(profile.ref_channel - 1);
    const auto reference = channel_signal(capture, r);
    // The lag uses at most the first 65536 samples, about 1.37 s at 48 kHz, while the level
    // statistics cover the whole capture.
    const std::size_t n = std::min<std::size_t>(capture.size(), 65536);
    // Removes the mean so that a constant offset does not enter the correlation. Taking n samples
    // is within bounds because channel_signal returns one value per captured frame and n is no
    // larger than that.
    auto centred = [n](const std::vector<double>& signal) {
        std::vector<double> segment(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(n));
        double sum = 0.0;
        for (double v : segment) sum += v;
        const double mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
        for (double& v : segment) v -= mean;
        return segment;
    };
    // Prepared once, as each channel is compared with the same reference.
    const auto reference_segment = centred(reference);
    for (std::size_t c = 0; c < static_cast<std::size_t>(profile.num_input_channels); ++c) {
        const auto signal = channel_signal(capture, c);
        const auto stats = sample_stats(signal);
        double lag = 0.0;
        // The reference channel and captures under 32 frames keep a lag of 0, so in a very short
        // capture a printed 0.00 means that no lag was measured.
        if (capture.size() >= 32 && c != r) lag = gcc_phat_frac(reference_segment, centred(signal), 1);
        lines.push_back(fmt::format(
            "ch {:02}: mean {:12.1f}, rms {:12.1f}, peak {:12.1f}, p99 {:12.1f}, lag_vs_ref {:8.2f} samples",
            c + 1, stats.mean, stats.rms, stats.peak, stats.p99, lag));
    }
    return lines;
}

}  // namespace kelmo::hw
