/*
 * Plays a stimulus through one output device while recording a multi-channel input, and builds the
 * device choice, the speaker and microphone tests and the diagnostics around that capture. Devices
 * are found by name, a stream configuration is chosen for each direction, and
 * play_and_record_with_configs then opens, runs and releases both streams. The stream callbacks
 * share two objects with it: a CaptureBuffer guarded by its mutex, and an atomic PlaybackCursor
 * that starts below zero to give a silent pre-roll. The input must run at the profile's rate and
 * channel count, while the output may run at another rate, for which the stimulus is resampled.
 * Failures travel as Result values, and the profile-level functions put a common WASAPI message in
 * front of the device and stream errors.
 */
#include "kelmo/hw/audio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "kelmo/core/alignment.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/core/numeric.hpp"
#include "kelmo/core/stimulus.hpp"
#include "kelmo/hw/dropout.hpp"
#include "kelmo/hw/portaudio_wdmks.hpp"

namespace kelmo::hw {
namespace {

// Ends in "Details: " so that the underlying error's own text can follow directly
// (wasapi_unavailable_message).
constexpr std::string_view kStopMessagePrefix =
    "This computer's WASAPI cannot be used for KELMO measurement. Measurement was stopped. Details: ";

// A device whose name cannot be read is still usable, so the error is dropped and the fallback is
// shown in its place.
std::string name_or(const DeviceHandle& device, const char* fallback) {
    auto name = device->name();
    return name ? *name : std::string(fallback);
}

// Unlike name_or, this keeps "unreadable" apart from a real name: the searches below must not
// match a placeholder text.
std::optional<std::string> readable_name(const DeviceHandle& device) {
    auto name = device->name();
    if (!name) return std::nullopt;
    return *name;
}

// Keeps the host's order. The searches rely on it: find_device takes the first match, and
// find_output_device falls back to the first device of the list.
std::vector<DeviceHandle> with_direction(const std::vector<DeviceHandle>& devices, bool input) {
    std::vector<DeviceHandle> out;
    for (const auto& d : devices)
        if (input ? d->supports_input() : d->supports_output()) out.push_back(d);
    return out;
}

// The sample formats a measurement accepts for its input. The stream builders also take I16 and
// U16, which probe_input_stream_configs tries.
bool is_32_bit(AudioSampleFormat f) {
    return f == AudioSampleFormat::F32 || f == AudioSampleFormat::I32;
}

// Waits on the clock the caller hands in, which is the device's own, so the wait runs in the same
// time as the streams do.
Status wait_on(Clock& clock, double seconds) {
    // Written as a negated comparison so that NaN returns at once too, along with zero and
    // negative times.
    if (!(seconds > 0.0)) return {};
    // 0.25 s becomes 250,000,000 ns. The saturating conversion keeps an enormous wait from
    // overflowing the 64-bit count.
    clock.sleep_for(std::chrono::nanoseconds(saturating_cast<std::int64_t>(seconds * 1e9)));
    return {};
}

// The callback stores the bare pointer, so `direction` must outlive the stream; the callers pass
// string literals. An error is only printed and does not end the capture: a stream that stops
// delivering shows up afterwards as too few captured frames.
StreamErrorCallback error_callback(const char* direction) {
    return [direction](const Error& error) {
        std::fprintf(stderr, "%s stream error: %s\n", direction, error.message().c_str());
    };
}

// Rounds a level for a report line (halves away from zero).
long long whole(double value) {
    return saturating_cast<long long>(std::round(value));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Stream configuration choice

std::uint32_t stream_rate(double sample_rate_hz) {
    // Rounded before the conversion because a plain conversion cuts off the fraction: 47999.9 must
    // become 48000, not 47999.
    return saturating_cast<std::uint32_t>(std::round(sample_rate_hz));
}

// Input and output are treated differently. The input has to offer exactly this rate and channel
// count, since the recorded frames are counted and analysed at the profile's rate. The output may
// come back with another rate, so a caller must read the rate from the returned configuration and
// resample what it plays.
Result<AudioStreamConfigs> choose_audio_stream_configs(const DeviceHandle& input, const DeviceHandle& output,
                                                       double sample_rate_hz, std::uint16_t input_channels) {
    const std::uint32_t rate = stream_rate(sample_rate_hz);
    auto output_config = TRY(choose_output_config(output, rate));
    auto candidates = TRY(input_config_candidates(input, input_channels, rate));
    // Guards the front() below, which is undefined on an empty list.
    if (candidates.empty()) return fail("no input stream configuration candidate was available");
    return AudioStreamConfigs{candidates.front(), output_config};
}

// Takes the first range, in the device's order, that contains the wanted rate, with that range's
// channel count and format. When no range fits, the device's default configuration is used at its
// own rate: asked for 48000 Hz, a device that offers just 44100 Hz yields 44100.
Result<StreamConfigChoice> choose_output_config(const DeviceHandle& output, std::uint32_t sample_rate_hz) {
    auto ranges = TRY_CONTEXT(output->supported_output_configs(), "querying output configs");
    StreamConfigChoice choice;
    bool found = false;
    for (const auto& range : ranges) {
        if (range.min_sample_rate <= sample_rate_hz && sample_rate_hz <= range.max_sample_rate) {
            choice = {range.channels, sample_rate_hz, BufferSize::default_size(), range.format};
            found = true;
            break;
        }
    }
    if (!found) {
        auto fallback = TRY_CONTEXT(output->default_output_config(), "querying default output config");
        choice = {fallback.channels, fallback.sample_rate, BufferSize::default_size(), fallback.format};
    }
    // The channel count is also the number of samples per frame in the stream, so it has to be at
    // least 1.
    if (choice.channels == 0) choice.channels = 1;
    return choice;
}

// Works in two ways. If the device can list its configurations, the result is the one exact match
// or a failure. If the listing itself fails, the result is a list of guesses at the wanted rate
// and channel count, most likely format first, and whether one works shows only when the stream is
// opened.
Result<std::vector<StreamConfigChoice>> input_config_candidates(const DeviceHandle& input,
                                                                std::uint16_t channels,
                                                                std::uint32_t sample_rate_hz) {
    auto ranges = input->supported_input_configs();
    if (ranges) {
        for (const auto& range : *ranges) {
            if (range.channels == channels && is_32_bit(range.format) &&
                range.min_sample_rate <= sample_rate_hz && sample_rate_hz <= range.max_sample_rate)
                return std::vector<StreamConfigChoice>{
                    {channels, sample_rate_hz, BufferSize::default_size(), range.format}};
        }
        // A listing that lacks the wanted configuration is final: the guesses below are for
        // devices that cannot be asked.
        return fail(
            fmt::format("no 32-bit input config supports {} channels at {} Hz", channels, sample_rate_hz));
    }
    // Builds the formats to guess without duplicates, the device's default first if it is 32-bit.
    // A default of I32 gives I32, F32; a default of I16, or none readable, gives F32, I32.
    std::vector<AudioSampleFormat> formats;
    if (auto fallback = input->default_input_config(); fallback && is_32_bit(fallback->format))
        formats.push_back(fallback->format);
    for (auto f : {AudioSampleFormat::F32, AudioSampleFormat::I32})
        if (std::find(formats.begin(), formats.end(), f) == formats.end()) formats.push_back(f);
    std::string names;
    for (auto f : formats) names += (names.empty() ? "" : ", ") + std::string(format_text(f));
    // Reported on standard error because the configuration is from here on an assumption, which
    // helps to explain a later failure to open the stream.
    std::fprintf(stderr, "input config enumeration failed (%s); trying %u ch @ %u Hz with %s\n",
                 ranges.error().message().c_str(), static_cast<unsigned>(channels), sample_rate_hz,
                 names.c_str());
    std::vector<StreamConfigChoice> candidates;
    for (auto f : formats) candidates.push_back({channels, sample_rate_hz, BufferSize::default_size(), f});
    return candidates;
}

// ---------------------------------------------------------------------------------------------------------
// Devices and route

std::string AudioBackendPlan::detail() const {
    return "WASAPI input " + input_name + ", output " + output_name;
}

// Keeps a device name on one line and its ends visible inside an error message: quotation marks,
// backslashes and control characters are escaped. Bytes from 0x80 up pass unchanged, so UTF-8
// names stay readable.
std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // Where plain char is signed, a UTF-8 byte such as 0xC3 would be negative and be taken for
        // a control character in the test below; the unsigned value avoids that.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += ch;
        }
    }
    out += '"';
    return out;
}

// Gives ["a", "b"] for two items and [] for none, so an error also shows plainly that no device
// was seen.
std::string list_form(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted_text(items[i]);
    }
    return out + "]";
}

// Inputs come first, then outputs. A device that supports both directions gets two entries, one
// per direction, instead of one entry with both flags set. Devices with unreadable names are
// listed under a placeholder.
Result<std::vector<AudioDeviceInfo>> list_audio_devices() {
    auto host = default_audio_host();
    std::vector<AudioDeviceInfo> entries;
    auto inputs = TRY_CONTEXT(host->devices(), "listing input devices");
    for (const auto& d : inputs)
        if (d->supports_input()) entries.push_back({name_or(d, kUnknownInputName), true, false});
    auto outputs = TRY_CONTEXT(host->devices(), "listing output devices");
    for (const auto& d : outputs)
        if (d->supports_output()) entries.push_back({name_or(d, kUnknownOutputName), false, true});
    return entries;
}

// The order of the patterns expresses no preference: find_device walks the devices first, so an
// earlier device that contains "10MIC" wins over a later "QVR10MIC". A profile with any name but
// "3x3_10mic" gets the 18-microphone patterns.
std::vector<std::string> input_name_patterns(const MeasurementProfile& profile) {
    if (profile.name == "3x3_10mic") return {"QVR10MIC", "10MIC"};
    return {"QVR18MIC", "18MIC"};
}

// Here the order is a preference: find_output_device searches the whole device list for the first
// name before it tries the second.
std::vector<std::string> default_output_names() {
    return {"Headphones", "Speakers"};
}

// Finds the devices but opens nothing. The input is resolved first, so when both are missing the
// error is the one about the input. Errors are returned without the WASAPI prefix, which the
// callers add.
Result<ResolvedAudioDevices> resolve_audio_devices(const MeasurementProfile& profile,
                                                   const std::optional<std::string>& requested_output) {
    auto host = default_audio_host();
    const auto patterns = input_name_patterns(profile);
    auto first = TRY(host->devices());
    auto input = TRY(find_device(with_direction(first, true), patterns));
    auto second = TRY(host->devices());
    auto output =
        TRY(find_output_device(with_direction(second, false), requested_output, default_output_names()));
    return ResolvedAudioDevices{name_or(input, kUnknownInputName), input, output,
                                name_or(output, kUnknownOutputName)};
}

// Returns the first device, in list order, whose name contains one of the patterns, ignoring ASCII
// case. On failure the error lists the names it went through, with an unreadable one shown as "".
Result<DeviceHandle> find_device(const std::vector<DeviceHandle>& input_devices,
                                 const std::vector<std::string>& patterns) {
    std::vector<std::string> seen;
    for (const auto& device : input_devices) {
        const std::string name = readable_name(device).value_or("");
        seen.push_back(name);
        const std::string lower = ascii_lower(name);
        for (const auto& pattern : patterns) {
            // An unreadable (empty) name matches nothing, not even an empty pattern.
            if (!name.empty() && lower.find(ascii_lower(pattern)) != std::string::npos) return device;
        }
    }
    return fail("no input device matched " + list_form(patterns) + "; saw " + list_form(seen));
}

// Three steps: the requested name, then the default names in their order, then the first output of
// the list. A request that matches nothing is an error and does not fall through to the later
// steps, so a measurement never plays on a device other than the one asked for.
Result<DeviceHandle> find_output_device(const std::vector<DeviceHandle>& output_devices,
                                        const std::optional<std::string>& requested_output,
                                        const std::vector<std::string>& default_names) {
    // Both lists run parallel to output_devices. `names` keeps unreadable names as absent so that
    // the searches skip them; `shown` holds "" instead, for the error text.
    std::vector<std::optional<std::string>> names;
    std::vector<std::string> shown;
    for (const auto& device : output_devices) {
        names.push_back(readable_name(device));
        shown.push_back(names.back().value_or(""));
    }
    // A request made of blanks alone counts as no request and leads to the defaults.
    const std::string_view request =
        requested_output ? trim_ascii_space(*requested_output) : std::string_view{};
    if (!request.empty()) {
        // Part of a name is enough: "head" selects "Headphones (USB)". The first device in list
        // order that equals or contains the request is taken.
        const std::string wanted = ascii_lower(request);
        for (std::size_t i = 0; i < output_devices.size(); ++i) {
            if (!names[i]) continue;
            if (ascii_iequals(*names[i], request) || ascii_lower(*names[i]).find(wanted) != std::string::npos)
                return output_devices[i];
        }
        return fail("selected output device " + quoted_text(request) + " was not found; saw " +
                    list_form(shown));
    }
    // The names form the outer loop, so a "Headphones" late in the device list is preferred to a
    // "Speakers" at its start.
    for (const auto& default_name : default_names) {
        const std::string wanted = ascii_lower(default_name);
        for (std::size_t i = 0; i < output_devices.size(); ++i)
            if (names[i] && ascii_lower(*names[i]).find(wanted) != std::string::npos)
                return output_devices[i];
    }
    // Reached with no request and no familiar name; a device with an unreadable name can be chosen
    // here.
    if (!output_devices.empty()) return output_devices.front();
    return fail("no output device found; saw " + list_form(shown));
}

// Settles devices and configurations once, so that several captures can run on the result through
// play_and_record_with_backend without searching again. No stream is opened yet, so a
// configuration the device refuses shows up only at the capture.
Result<PreparedAudioBackend> prepare_profile_audio_backend(
    const MeasurementProfile& profile, const std::optional<std::string>& requested_output) {
    auto resolved = resolve_audio_devices(profile, requested_output);
    if (!resolved) return fail(wasapi_unavailable_message(std::move(resolved).error()));
    // The channel count is narrowed to 16 bits by saturation: a value too large stays too large
    // and finds no match, where a wrapped one could turn into a plausible small count.
    auto configs = choose_audio_stream_configs(
        resolved->input_device, resolved->output_device, profile.sample_rate_hz,
        saturating_cast<std::uint16_t>(static_cast<double>(profile.num_input_channels)));
    if (!configs) return fail(wasapi_unavailable_message(std::move(configs).error()));
    return PreparedAudioBackend{{resolved->input_name, resolved->output_name},
                                resolved->input_device,
                                resolved->output_device,
                                configs->input_config,
                                configs->output_config};
}

// Apply it once per failure, at the outermost step; a second call on the same error would repeat
// the whole prefix.
std::string wasapi_unavailable_message(Error error) {
    return std::string(kStopMessagePrefix) + error.message();
}

// ---------------------------------------------------------------------------------------------------------
// Streams and sample conversion

namespace {

// NaN is handled first because std::clamp would hand it through, and converting NaN to an integer
// sample is undefined. Infinities become full scale.
double clamp_unit(double v) {
    if (std::isnan(v)) return 0.0;
    return std::clamp(v, -1.0, 1.0);
}

// Counts the input periods that did not fit into the capacity reserved for the recording. Relaxed
// order is enough for a lone counter that publishes no other data.
std::atomic<std::uint64_t> growths{0};

// Copies one period of interleaved samples into the buffer, keeping the first `wanted` channels of
// each frame. With 4 stream channels and 2 wanted, samples s0 ... s7 add s0, s1, s4, s5. A wanted
// channel that the stream lacks is filled with 0.0, so each frame takes exactly `wanted` values;
// play_and_record_with_configs depends on that when it cuts the flat list back into frames.
template <class Sample>
void append_period(CaptureBuffer& buffer, const Sample* samples, std::size_t count,
                   std::size_t stream_channels, std::size_t wanted, double full_scale) {
    // The same mutex is taken by play_and_record_with_configs when it reads the result, so
    // `values` and `poisoned` are seen together in a consistent state.
    std::lock_guard lock(buffer.mutex);
    // Once an append has failed, the recording has a gap, and later periods would sit at the wrong
    // time; they are dropped.
    if (buffer.poisoned || wanted == 0) return;
    try {
        // At least 1, as the next line divides by it and the loop advances by it.
        const std::size_t step = std::max<std::size_t>(1, stream_channels);
        // Rounded up so that a partial last frame counts: 10 samples at 4 channels are 3 frames,
        // which makes 6 values with 2 channels wanted.
        const std::size_t appended = (count + step - 1) / step * wanted;
        if (buffer.values.size() + appended > buffer.values.capacity())
            growths.fetch_add(1, std::memory_order_relaxed);
        for (std::size_t start = 0; start < count; start += step) {
            // The last frame may be cut short. In the example of 10 samples at 4 channels it has
            // 2, and the wanted channels beyond them stay 0.0.
            const std::size_t piece = std::min(step, count - start);
            for (std::size_t c = 0; c < wanted; ++c) {
                double value = 0.0;
                if (c < piece) {
                    // Float samples are fractions of full scale and need `full_scale` to become
                    // counts; the integer types are converted from the sample alone.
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

// Writes one period of a mono signal, the same sample on each channel of a frame, and moves the
// cursor by one per frame. Before the signal's start (a negative cursor, the pre-roll) and after
// its end it writes silence, so the stream can go on running. Silence also goes through `convert`:
// for unsigned 16-bit samples it is 32768, not 0.
template <class Sample, class Convert>
void fill_period(const OutputPeriod& period, const std::vector<double>& samples, PlaybackCursor& cursor,
                 std::size_t channels, Convert convert) {
    auto* out = static_cast<Sample*>(period.data);
    const std::size_t step = std::max<std::size_t>(1, channels);
    for (std::size_t start = 0; start < period.samples; start += step) {
        // fetch_add returns the value from before the step, so a cursor at 0 plays sample 0 first,
        // and one at -4800 gives 4800 silent frames before it.
        const std::int64_t index = cursor.fetch_add(1, std::memory_order_seq_cst);
        double value = 0.0;
        if (index >= 0 && static_cast<std::uint64_t>(index) < samples.size())
            value = samples[static_cast<std::size_t>(index)];
        const Sample sample = convert(clamp_unit(value));
        // Keeps the writes inside the period when it does not hold a whole number of frames.
        const std::size_t end = std::min(start + step, period.samples);
        for (std::size_t i = start; i < end; ++i) out[i] = sample;
    }
}

}  // namespace

// The count covers the whole process and is never reset, so compare readings from before and after
// a capture. An unchanged value means that the reserve was large enough.
std::uint64_t capture_buffer_growths() {
    return growths.load(std::memory_order_relaxed);
}

float output_sample_f32(double v) {
    return static_cast<float>(clamp_unit(v));
}

// Scales by 32768 so that -1.0 reaches the lowest value, -32768. The upper end would then be one
// too high, hence the clamp: 1.0 gives 32768 and is stored as 32767, while 0.5 gives 16384.
std::int16_t output_sample_i16(double v) {
    const float product = static_cast<float>(clamp_unit(v)) * 32768.0f;
    return static_cast<std::int16_t>(std::clamp(product, -32768.0f, 32767.0f));
}

// Flipping the top bit of the signed sample shifts the range up by 32768: -32768 becomes 0, 0
// becomes 32768 and 32767 becomes 65535.
std::uint16_t output_sample_u16(double v) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(output_sample_i16(v)) ^ 0x8000u);
}

// 1.0 gives 2147483648, one above the largest value. A clamp in float as in output_sample_i16
// could not stop it, because 2147483647 has no float of its own and rounds up to the same number;
// the saturating conversion from double limits it.
std::int32_t output_sample_i32(double v) {
    const float product = static_cast<float>(clamp_unit(v)) * 2147483648.0f;
    return saturating_cast<std::int32_t>(static_cast<double>(product));
}

// The callback shares ownership of the buffer, so the buffer lives as long as the stream that
// writes to it. `format` decides how the raw period is read and must be the format the stream was
// opened with. Periods of another format are ignored; build_input_stream refuses such formats
// beforehand.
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

// The callback co-owns the samples and the cursor, which keeps both alive while the stream runs.
// The samples are constant, so the atomic cursor is the one thing that changes. For a format not
// listed the period is left unwritten; build_output_stream refuses those before a stream exists.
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

// Opens the stream without starting it; the caller calls play(). `format` is what counts, for the
// stream as for the decoding: config.sample_format is not read here, so pass the same value in
// both.
Result<StreamHandle> build_input_stream(const DeviceHandle& device, const StreamConfigChoice& config,
                                        AudioSampleFormat format, std::size_t wanted_channels,
                                        double full_scale, std::shared_ptr<CaptureBuffer> buffer) {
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
    auto callback =
        input_data_callback(format, std::move(buffer), config.channels, wanted_channels, full_scale);
    return TRY_CONTEXT(device->build_input_stream(params, std::move(callback), error_callback("input")),
                       "building input stream");
}

// The samples must already be at config.sample_rate_hz, since playback takes one of them per
// output frame and nothing is resampled here. They are taken by value and moved into the
// callback's shared ownership. As with the input, the stream is opened but not yet started.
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
    auto callback =
        output_data_callback(format, std::make_shared<const std::vector<double>>(std::move(samples)),
                             std::move(cursor), config.channels);
    return TRY_CONTEXT(device->build_output_stream(params, std::move(callback), error_callback("output")),
                       "building output stream");
}

// ---------------------------------------------------------------------------------------------------------
// Play and record

std::size_t capture_reserve_values(std::uint64_t capture_frames, std::uint64_t preroll_frames,
                                   std::uint32_t fs, std::size_t channels) {
    // The streams run 0.25 s longer than the capture and its pre-roll (see
    // play_and_record_with_configs), and those frames are recorded as well.
    const std::uint64_t settle = rounded_count(0.25 * fs);
    // The 4096 frames on top leave room for what arrives beyond the planned time. At 48000 Hz,
    // 96000 capture frames and 24000 of pre-roll give 96000 + 24000 + 12000 + 4096 = 136096
    // frames, or 1360960 values for 10 channels. Sums and product saturate, so an absurd duration
    // asks for an impossible amount, which the caller reports, and does not wrap round to a small
    // one.
    const std::uint64_t frames =
        saturating_add(saturating_add(saturating_add(capture_frames, preroll_frames), settle), 4096);
    return static_cast<std::size_t>(saturating_mul(frames, channels));
}

// Changes the rate while keeping the duration, by straight lines between neighbouring samples.
// Four samples from 24000 to 48000 Hz give n = 8 and step 0.5, so the positions are 0, 0.5 ...
// 3.5; the last one lies beyond the final sample and repeats its value.
std::vector<double> resample_linear(const std::vector<double>& input, double source_rate_hz,
                                    double target_rate_hz) {
    if (input.empty()) return {};
    if (std::abs(source_rate_hz - target_rate_hz) < 2.220446049250313e-16) return input;
    // Rates must be positive and finite; anything else has no meaningful ratio, so the samples stay as they
    // are.
    if (!(source_rate_hz > 0.0) || !(target_rate_hz > 0.0) || !std::isfinite(source_rate_hz) ||
        !std::isfinite(target_rate_hz))
        return input;
    // At least one sample comes out of an input that is not empty: one sample taken from 48000 to
    // 16000 Hz would round to 0.
    const std::uint64_t n = std::max<std::uint64_t>(
        1, rounded_count(static_cast<double>(input.size()) * target_rate_hz / source_rate_hz));
    const double step = source_rate_hz / target_rate_hz;
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(n));
    const std::size_t last = input.size() - 1;
    for (std::uint64_t i = 0; i < n; ++i) {
        // Computed from i each time, not summed up step by step, so rounding errors do not build
        // up over a long signal.
        const double p = step * static_cast<double>(i);
        const double k_floor = std::floor(p);
        // Positions stay inside the input by the choice of n; clamp anyway so rounding can never index past
        // it.
        const std::size_t k = std::min<std::size_t>(saturating_cast<std::size_t>(k_floor), last);
        const double t = p - k_floor;
        // At the last sample there is no right-hand neighbour, so the value is held.
        const std::size_t k2 = std::min(k + 1, last);
        out.push_back((1.0 - t) * input[k] + t * input[k2]);
    }
    return out;
}

// Runs one capture from start to end: prepare the playback, reserve the buffer, open both streams,
// start input then output, wait, pause, release, and cut the pre-roll off the recording. The
// result has one row per frame with a value for each input channel, and exactly the requested
// number of frames. The delay of the sound path and of the device is still in it, because nothing
// is aligned to the stimulus here.
Result<AudioCapture> play_and_record_with_configs(const DeviceHandle& input, const DeviceHandle& output,
                                                  const StreamConfigChoice& input_config,
                                                  const StreamConfigChoice& output_config,
                                                  const MeasurementProfile& profile,
                                                  const std::vector<double>& stimulus, double capture_s,
                                                  double preroll_s) {
    const std::uint32_t fs = stream_rate(profile.sample_rate_hz);
    // The recorded side is counted in input frames and the played pre-roll in output frames, as
    // the two rates may differ: 0.5 s is 24000 frames at 48000 Hz but 22050 at 44100 Hz.
    const std::uint64_t capture_frames = rounded_count(capture_s * fs);
    const std::uint64_t preroll_frames = rounded_count(fs * preroll_s);
    const std::int64_t output_preroll = saturating_cast<std::int64_t>(
        std::round(static_cast<double>(output_config.sample_rate_hz) * preroll_s));
    const std::size_t channels = static_cast<std::size_t>(profile.num_input_channels);
    // The frame count further down divides by the number of channels.
    if (channels == 0) return fail("the profile records no input channel");

    // Keeps the stimulus at its pitch and length when the output runs at a rate other than the
    // profile's.
    auto playback = resample_linear(stimulus, fs, output_config.sample_rate_hz);
    auto buffer = std::make_shared<CaptureBuffer>();
    const std::size_t reserve = capture_reserve_values(capture_frames, preroll_frames, fs, channels);
    try {
        // Reserved before a stream runs, so that the input callback need not allocate memory in
        // the middle of the recording. An amount that cannot be had throws here and is returned as
        // an ordinary error.
        buffer->values.reserve(reserve);
    } catch (const std::exception&) {
        return fail(fmt::format("a capture of {} values cannot be held in memory", reserve));
    }
    // The cursor starts below zero by the pre-roll, so the output first plays that many frames of
    // silence and then sample 0.
    auto cursor = std::make_shared<PlaybackCursor>(-output_preroll);

    auto in_stream = TRY(build_input_stream(input, input_config, input_config.sample_format, channels,
                                            profile.float_sample_scale, buffer));
    // TRY is not used here, so that on failure the input stream already open is released
    // explicitly before the error goes back.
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
    // The input starts first so that it is already recording when playback begins; in the other
    // order the start of the sound could be lost.
    if (auto started = in_stream->play(); !started) {
        release();
        return std::unexpected(std::move(started).error().context("starting input stream"));
    }
    if (auto started = (*out_stream)->play(); !started) {
        release();
        return std::unexpected(std::move(started).error().context("starting output stream"));
    }
    // Both waits use the input device's clock. The first lasts for the pre-roll, the capture and
    // 0.25 s more, which makes up for streams that take a moment to deliver: a 2 s capture with
    // 0.5 s of pre-roll waits 2.75 s.
    Clock& clock = input->clock();
    (void)wait_on(clock, capture_s + preroll_s + 0.25);
    // A failed pause does not stop the shutdown: the other stream is still paused, and both are
    // released before the error is returned. If both pauses fail, the first message is kept.
    std::optional<std::string> pause_failure;
    if (auto paused = in_stream->pause(); !paused)
        pause_failure = "pausing input stream before drop: " + paused.error().message();
    if (auto paused = (*out_stream)->pause(); !paused && !pause_failure)
        pause_failure = "pausing output stream before drop: " + paused.error().message();
    (void)wait_on(clock, 0.5);
    release();
    if (pause_failure) return fail(*pause_failure);

    // The recording outlives the released input stream because this function holds its own share
    // of the buffer.
    std::lock_guard lock(buffer->mutex);
    if (buffer->poisoned) return fail("capture buffer poisoned");
    const std::uint64_t frames = buffer->values.size() / channels;
    // More frames than needed are normal because of the extra 0.25 s, and the surplus at the end
    // is ignored. Fewer mean that the recording is incomplete, which is an error and is not padded
    // with zeros.
    const std::uint64_t needed = saturating_add(capture_frames, preroll_frames);
    if (frames < needed)
        return fail(fmt::format("captured {} samples, expected at least {} after pre-roll", frames, needed));
    AudioCapture capture;
    capture.reserve(static_cast<std::size_t>(capture_frames));
    // With 24000 frames of pre-roll and 96000 of capture this copies frames 24000 to 119999. Frame
    // f starts at value f * channels of the flat list.
    for (std::uint64_t f = preroll_frames; f < needed; ++f) {
        const auto begin = buffer->values.begin() + static_cast<std::ptrdiff_t>(f * channels);
        capture.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(channels));
    }
    return capture;
}

Result<AudioCapture> play_and_record_with_backend(const PreparedAudioBackend& backend,
                                                  const MeasurementProfile& profile,
                                                  const std::vector<double>& stimulus, double capture_s,
                                                  double preroll_s) {
    // Two things are checked for each device: that the backend holds a handle at all, and that the
    // handle is not null.
    if (!backend.input_device || !*backend.input_device) return fail("WASAPI input device was not resolved");
    if (!backend.output_device || !*backend.output_device)
        return fail("WASAPI output device was not resolved");
    return play_and_record_with_configs(*backend.input_device, *backend.output_device, backend.input_config,
                                        backend.output_config, profile, stimulus, capture_s, preroll_s);
}

// Chooses the configurations anew on each call, which queries the devices again; for a series of
// captures, prepare the backend once and use play_and_record_with_backend.
Result<AudioCapture> play_and_record(const DeviceHandle& input, const DeviceHandle& output,
                                     const MeasurementProfile& profile, const std::vector<double>& stimulus,
                                     double capture_s, double preroll_s) {
    auto configs = TRY(choose_audio_stream_configs(
        input, output, profile.sample_rate_hz,
        saturating_cast<std::uint16_t>(static_cast<double>(profile.num_input_channels))));
    return play_and_record_with_configs(input, output, configs.input_config, configs.output_config, profile,
                                        stimulus, capture_s, preroll_s);
}

// ---------------------------------------------------------------------------------------------------------
// Speaker and microphone tests

SampleStats sample_stats(std::span<const double> values) {
    // No values give the default statistics. Going on would divide by zero and let size() - 1 wrap
    // round.
    if (values.empty()) return {};
    const double n = static_cast<double>(values.size());
    double sum = 0.0;
    // The squares are summed without taking the mean off, so the RMS includes a constant offset: a
    // steady 100 has an RMS of 100.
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
    sort_nan_last(magnitudes);
    // The 99th percentile of the magnitudes, by nearest rank without interpolation: for 1000
    // values 999 * 0.99 = 989.01 selects index 989. Values that are NaN sit at the end of the
    // sorted list, away from the ordinary levels.
    const std::size_t index = std::min<std::size_t>(
        static_cast<std::size_t>(rounded_count(static_cast<double>(values.size() - 1) * 0.99)),
        values.size() - 1);
    return {sum / n, std::sqrt(squares / n), peak, magnitudes[index]};
}

// `channel` counts from 0, unlike the channel numbers in the profiles and reports. A row that is
// too short contributes 0.0, so the signal has one value per frame and stays aligned with the
// other channels.
std::vector<double> channel_signal(const AudioCapture& capture, std::size_t channel) {
    std::vector<double> out;
    out.reserve(capture.size());
    for (const auto& row : capture) out.push_back(channel < row.size() ? row[channel] : 0.0);
    return out;
}

// An 880 Hz tone of 0.55 s at 0.32 of full scale, with a linear fade of 25 ms at each end so that
// it does not start or stop with a click. At 48000 Hz that is 26400 samples with fades of 1200.
std::vector<double> speaker_test_tone(std::uint32_t rate) {
    const std::uint64_t m = std::max<std::uint64_t>(1, rounded_count(0.55 * rate));
    // Limited to half the tone so that the two fades cannot overlap. A tone of a single sample
    // gets no fade (f = 0), which is why the divisions below are guarded.
    const std::uint64_t f =
        std::min<std::uint64_t>(m / 2, std::max<std::uint64_t>(1, rounded_count(0.025 * rate)));
    std::vector<double> tone;
    tone.reserve(static_cast<std::size_t>(m));
    const double omega = 880.0 * 2.0 * std::numbers::pi;
    // The gain rises from 0 at the first sample to 1 at sample f, and falls from 1 at sample m - f
    // to 1 / f at the last.
    for (std::uint64_t i = 0; i < m; ++i) {
        double g = 1.0;
        if (f > 0 && i < f)
            g = static_cast<double>(i) / static_cast<double>(f);
        else if (f > 0 && i >= m - f)
            g = static_cast<double>(m - i) / static_cast<double>(f);
        tone.push_back(g * 0.32 * std::sin(static_cast<double>(i) * omega / rate));
    }
    return tone;
}

namespace {

// Generates the tone at the requested rate and resamples it to the rate the device was given, so
// it sounds at the same pitch on any output. Success means that the stream opened and started; no
// microphone listens to the result.
Result<std::vector<std::string>> play_speaker_tone(const DeviceHandle& device, std::uint32_t rate,
                                                   const std::string& name) {
    auto config = TRY(choose_output_config(device, rate));
    auto tone = resample_linear(speaker_test_tone(rate), rate, config.sample_rate_hz);
    // Read now, because the samples are moved into the stream below.
    const std::size_t played = tone.size();
    auto cursor = std::make_shared<PlaybackCursor>(0);
    auto stream = TRY(build_output_stream(device, config, config.sample_format, std::move(tone), cursor));
    TRY_CONTEXT(stream->play(), "starting WASAPI output stream");
    // Avoids a division by zero for a configuration without a rate. The extra 0.15 s in the wait
    // lets samples still buffered in the device play out: 26400 samples at 48000 Hz wait 0.70 s in
    // all.
    const double rate_hz = config.sample_rate_hz > 0 ? config.sample_rate_hz : 1.0;
    (void)wait_on(device->clock(), static_cast<double>(played) / rate_hz + 0.15);
    stream.reset();
    return std::vector<std::string>{"Speaker test OK", "backend WASAPI",
                                    fmt::format("output {}: {} ch @ {} Hz, {}", name, config.channels,
                                                config.sample_rate_hz, format_text(config.sample_format))};
}

std::uint16_t profile_channels(const MeasurementProfile& profile) {
    return saturating_cast<std::uint16_t>(static_cast<double>(profile.num_input_channels));
}

}  // namespace

// Needs just an output device, so it works without the microphone array connected. A failure to
// list the devices is returned with its own context; failures to find or run the output carry the
// WASAPI prefix.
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

// Plays a short burst of pink noise and compares the level of each examined channel with the
// strongest one. It fails in two distinct ways: no channel has a usable signal, or some channels
// lag far behind the others. Levels are RMS values in counts over the whole capture, including the
// quiet part after the noise.
Result<std::vector<std::string>> test_profile_microphones(const MeasurementProfile& profile,
                                                          const std::optional<std::string>& output_name) {
    const double fs = profile.sample_rate_hz;
    auto noise =
        TRY_CONTEXT(generate_measurement_stimulus("pinknoise", 0.8, fs, 160.0, std::min(fs, 4000.0), 0.0),
                    "generating microphone test noise");
    // Gathers the steps that need the devices in one lambda, so that the WASAPI prefix is added to
    // their errors in one place. A failed test further down is not a device error and goes without
    // it.
    auto recorded = [&]() -> Result<std::pair<ResolvedAudioDevices, AudioCapture>> {
        auto devices = TRY(resolve_audio_devices(profile, output_name));
        auto configs = TRY(choose_audio_stream_configs(devices.input_device, devices.output_device, fs,
                                                       profile_channels(profile)));
        // Records 0.45 s beyond the noise, so that its delayed end is still captured, after a
        // pre-roll of 0.25 s.
        auto capture = TRY(play_and_record_with_configs(
            devices.input_device, devices.output_device, configs.input_config, configs.output_config, profile,
            noise, static_cast<double>(noise.size()) / fs + 0.45, 0.25));
        return std::pair{std::move(devices), std::move(capture)};
    }();
    if (!recorded) return fail(wasapi_unavailable_message(std::move(recorded).error()));
    const auto& [devices, capture] = *recorded;

    // For "4x4_18mic" the channels after the 16th are left out: they neither raise the strongest
    // level nor fail the test. Other profiles have all their input channels examined.
    const std::size_t examined =
        profile.name == "4x4_18mic" ? 16 : static_cast<std::size_t>(profile.num_input_channels);
    std::vector<double> levels;
    double strongest = 0.0;
    for (std::size_t c = 0; c < examined; ++c) {
        levels.push_back(sample_stats(channel_signal(capture, c)).rms);
        strongest = nan_max(strongest, levels.back());
    }
    // With even the strongest channel under 50 counts, a list of weak channels would name them
    // all, so one plain message is given instead.
    if (examined == 0 || strongest < 50.0)
        return fail("Microphone test failed: no WASAPI input signal detected");
    // A channel must reach 2 % of the strongest, and never less than 50 counts: a strongest level
    // of 10000 sets the threshold at 200, one of 1000 would give 20 and leaves it at 50. The floor
    // governs up to a strongest level of 2500.
    const double threshold = std::max(0.02 * strongest, 50.0);
    std::vector<std::string> weak;
    // Channels are numbered from 1 in the message.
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
        rms += fmt::format("{}ch{} {}", c == 0 ? "" : ", ", c + 1, whole(levels[c]));
    return std::vector<std::string>{"Microphone test OK",
                                    "backend WASAPI",
                                    "input " + devices.input_name,
                                    "output " + devices.output_name,
                                    fmt::format("checked first {} channel(s)", examined),
                                    rms};
}

// A diagnostic capture that reports statistics per channel. Errors of the stimulus, the devices or
// the streams end it, but a failed dropout check becomes a line of the report, since the channel
// figures are most useful just then.
Result<std::vector<std::string>> capture_profile_audio_stats(const MeasurementProfile& profile,
                                                             const std::optional<std::string>& output_name,
                                                             double duration_s,
                                                             std::string_view stimulus_kind, double fmin_hz,
                                                             double fmax_hz, std::uint32_t frame_len) {
    const double fs = profile.sample_rate_hz;
    auto stimulus = TRY(generate_measurement_stimulus(stimulus_kind, duration_s, fs, fmin_hz, fmax_hz, 0.0));
    // The error already carries the WASAPI prefix, so it is passed on as it is.
    auto backend = TRY(prepare_profile_audio_backend(profile, output_name));
    if (!backend.input_device) return fail("WASAPI input device was not resolved");
    if (!backend.output_device) return fail("WASAPI output device was not resolved");
    auto capture = TRY(play_and_record_with_configs(
        *backend.input_device, *backend.output_device, backend.input_config, backend.output_config, profile,
        stimulus, static_cast<double>(stimulus.size()) / fs + 1.0, 0.5));
    std::vector<std::string> lines{
        "backend WASAPI", "route " + backend.plan.detail(),
        fmt::format("capture {} frame(s), {} channel(s), stimulus {} sample(s)", capture.size(),
                    capture.empty() ? 0 : capture.front().size(), stimulus.size())};
    auto check =
        validate_capture(capture, stimulus, frame_len, profile.num_array_channels, profile.ref_channel);
    lines.push_back(check ? "dropout check OK" : "dropout check FAILED: " + check.error().message());

    // ref_channel counts from 1, so channel 18 is index 17. A value of 0 is treated as the first
    // channel, which also keeps the subtraction from wrapping round.
    const std::size_t r = profile.ref_channel == 0 ? 0 : static_cast<std::size_t>(profile.ref_channel - 1);
    const auto reference = channel_signal(capture, r);
    // The lag is estimated on the first 65536 frames at most, about 1.37 s at 48000 Hz, which
    // bounds the work per channel. The other statistics use the whole signal.
    const std::size_t n = std::min<std::size_t>(capture.size(), 65536);
    // Takes the first n values with their mean removed, so that a constant offset in a channel
    // does not influence the correlation. n must not exceed the signal's length; it holds here
    // because each signal has one value per captured frame.
    auto centred = [n](const std::vector<double>& signal) {
        std::vector<double> segment(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(n));
        double sum = 0.0;
        for (double v : segment) sum += v;
        const double mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
        for (double& v : segment) v -= mean;
        return segment;
    };
    const auto reference_segment = centred(reference);
    for (std::size_t c = 0; c < static_cast<std::size_t>(profile.num_input_channels); ++c) {
        const auto signal = channel_signal(capture, c);
        const auto stats = sample_stats(signal);
        double lag = 0.0;
        // The lag stays 0 for the reference channel itself and for captures of fewer than 32
        // frames, so a printed 0.00 is not a measured result in those cases.
        if (capture.size() >= 32 && c != r) lag = gcc_phat_frac(reference_segment, centred(signal), 1);
        lines.push_back(fmt::format(
            "ch {:02}: mean {:12.1f}, rms {:12.1f}, peak {:12.1f}, p99 {:12.1f}, lag_vs_ref {:8.2f} samples",
            c + 1, stats.mean, stats.rms, stats.peak, stats.p99, lag));
    }
    return lines;
}

// ---------------------------------------------------------------------------------------------------------
// Diagnostics

Result<std::vector<std::string>> check_profile_audio_support(const MeasurementProfile& profile,
                                                             const std::optional<std::string>& output_name) {
    // Resolves the devices and chooses their configurations as a measurement would, but opens no
    // stream, so the answer rests on what the devices state about themselves. The lambda lets one
    // place add the WASAPI prefix.
    auto chosen = [&]() -> Result<std::pair<ResolvedAudioDevices, AudioStreamConfigs>> {
        auto devices = TRY(resolve_audio_devices(profile, output_name));
        auto configs = TRY(choose_audio_stream_configs(devices.input_device, devices.output_device,
                                                       profile.sample_rate_hz, profile_channels(profile)));
        return std::pair{std::move(devices), configs};
    }();
    if (!chosen) return fail(wasapi_unavailable_message(std::move(chosen).error()));
    const auto& [devices, configs] = *chosen;
    auto line = [](const char* direction, const std::string& name, const StreamConfigChoice& c) {
        return fmt::format("{} {}: {} ch @ {} Hz, {}", direction, name, c.channels, c.sample_rate_hz,
                           format_text(c.sample_format));
    };
    return std::vector<std::string>{"backend WASAPI", line("input", devices.input_name, configs.input_config),
                                    line("output", devices.output_name, configs.output_config)};
}

// Finds out what an input device accepts by opening and starting a stream in 7 * 5 * 4 * 2 = 280
// combinations of channels, rate, format and buffer size. The device's own list is printed first
// for comparison. An empty pattern selects the first input whose name can be read.
Result<std::vector<std::string>> probe_input_stream_configs(std::string_view pattern) {
    auto host = default_audio_host();
    auto devices = TRY(host->devices());
    auto device = TRY(find_device(with_direction(devices, true), {std::string(pattern)}));
    std::vector<std::string> lines{"probing input device: " + name_or(device, kUnknownInputName)};
    // A failed listing is noted as a line and the trials go on, since they do not depend on it.
    if (auto ranges = device->supported_input_configs()) {
        lines.push_back("supported_input_configs:");
        for (const auto& r : *ranges)
            lines.push_back(fmt::format("  {} ch, {}-{} Hz, {}", r.channels, r.min_sample_rate,
                                        r.max_sample_rate, format_text(r.format)));
    } else {
        lines.push_back("supported_input_configs failed: " + ranges.error().message());
    }
    constexpr std::uint16_t kChannels[] = {1, 2, 4, 8, 10, 16, 18};
    constexpr std::uint32_t kRates[] = {16000, 24000, 32000, 44100, 48000};
    constexpr AudioSampleFormat kFormats[] = {AudioSampleFormat::F32, AudioSampleFormat::I32,
                                              AudioSampleFormat::I16, AudioSampleFormat::U16};
    const BufferSize kSizes[] = {BufferSize::fixed(1024), BufferSize::default_size()};
    std::vector<std::string> opened;
    std::size_t trials = 0;
    for (auto channels : kChannels)
        for (auto rate : kRates)
            for (auto format : kFormats)
                for (const auto& size : kSizes) {
                    ++trials;
                    const StreamConfigChoice config{channels, rate, size, format};
                    // Each trial records into its own buffer, which is thrown away unread, so the
                    // scale of 1.0 has no effect. Nothing is reserved for it, so periods that
                    // arrive here raise the count of capture_buffer_growths.
                    auto stream = build_input_stream(device, config, format, channels, 1.0,
                                                     std::make_shared<CaptureBuffer>());
                    // A combination counts as opened only if the stream can be both built and
                    // started. Failures are left out of the list but still count in the total.
                    if (!stream) continue;
                    if (!(*stream)->play()) continue;
                    (void)wait_on(device->clock(), 0.020);
                    // Released before the next trial, so that two trials never hold the device at
                    // the same time.
                    stream->reset();
                    opened.push_back(fmt::format("OK {} ch @ {} Hz {} {}", channels, rate,
                                                 format_text(format), buffer_size_text(size)));
                }
    lines.push_back(fmt::format("opened {}/{} probed configs", opened.size(), trials));
    lines.insert(lines.end(), opened.begin(), opened.end());
    return lines;
}

Result<std::vector<std::string>> list_wdmks_audio_devices() {
    return list_wdmks_devices();
}

}  // namespace kelmo::hw
