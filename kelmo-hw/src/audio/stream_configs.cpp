// Choosing the input and output stream configurations a device offers for a profile.
#include "audio/stream_configs.hpp"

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

// Both formats carry four bytes per sample; the input side rejects the rest, while the output side
// takes whatever format its range has.
bool is_32_bit(AudioSampleFormat f) {
    return f == AudioSampleFormat::F32 || f == AudioSampleFormat::I32;
}

}  // namespace

std::uint32_t stream_rate(double sample_rate_hz) {
    return saturating_cast<std::uint32_t>(std::round(sample_rate_hz));
}

Result<AudioStreamConfigs> choose_audio_stream_configs(const DeviceHandle& input, const DeviceHandle& output,
                                                       double sample_rate_hz, std::uint16_t input_channels) {
    // Rounded once here so that both directions are matched against the same integer: 47999.6 asks
    // input and output for 48000.
    const std::uint32_t rate = stream_rate(sample_rate_hz);
    auto output_config = TRY(choose_output_config(output, rate));
    auto candidates = TRY(input_config_candidates(input, input_channels, rate));
    // Guards the front() below, which needs at least one element.
    if (candidates.empty()) return fail("no input stream configuration candidate was available");
    return AudioStreamConfigs{candidates.front(), output_config};
}

Result<StreamConfigChoice> choose_output_config(const DeviceHandle& output, std::uint32_t sample_rate_hz) {
    auto ranges = TRY_CONTEXT(output->supported_output_configs(), "querying output configs");
    StreamConfigChoice choice;
    bool found = false;
    for (const auto& range : ranges) {
        // Both bounds count as inside, so a range fixed at 48000 ... 48000 matches 48000. Unlike
        // on the input side, neither the channel count nor the format is tested here.
        if (range.min_sample_rate <= sample_rate_hz && sample_rate_hz <= range.max_sample_rate) {
            choice = {range.channels, sample_rate_hz, BufferSize::default_size(), range.format};
            found = true;
            break;
        }
    }
    // The fallback keeps the device's own rate, which can differ from the one asked for, so
    // callers must read the rate from the returned choice.
    if (!found) {
        auto fallback = TRY_CONTEXT(output->default_output_config(), "querying default output config");
        choice = {fallback.channels, fallback.sample_rate, BufferSize::default_size(), fallback.format};
    }
    // A count of zero from either path becomes mono, so the choice has at least one channel.
    if (choice.channels == 0) choice.channels = 1;
    return choice;
}

Result<std::vector<StreamConfigChoice>> input_config_candidates(const DeviceHandle& input,
                                                                std::uint16_t channels,
                                                                std::uint32_t sample_rate_hz) {
    // The error is kept here instead of being passed up: only a failed query leads to guesses. A
    // query that succeeds without a match, an empty list included, is an answer and fails below.
    auto ranges = input->supported_input_configs();
    if (ranges) {
        for (const auto& range : *ranges) {
            if (range.channels == channels && is_32_bit(range.format) &&
                range.min_sample_rate <= sample_rate_hz && sample_rate_hz <= range.max_sample_rate)
                return std::vector<StreamConfigChoice>{
                    {channels, sample_rate_hz, BufferSize::default_size(), range.format}};
        }
        return fail(
            fmt::format("no 32-bit input config supports {} channels at {} Hz", channels, sample_rate_hz));
    }
    std::vector<AudioSampleFormat> formats;
    // The default only contributes its format; its rate and channel count are ignored. If this
    // query fails too, the two fixed formats remain.
    if (auto fallback = input->default_input_config(); fallback && is_32_bit(fallback->format))
        formats.push_back(fallback->format);
    // The search prevents a format from being tried twice: a default of I32 gives I32, F32, and a
    // missing or 16-bit default gives F32, I32.
    for (auto f : {AudioSampleFormat::F32, AudioSampleFormat::I32})
        if (std::find(formats.begin(), formats.end(), f) == formats.end()) formats.push_back(f);
    std::string names;
    for (auto f : formats) names += (names.empty() ? "" : ", ") + std::string(format_text(f));
    std::fprintf(stderr, "input config enumeration failed (%s); trying %u ch @ %u Hz with %s\n",
                 ranges.error().message().c_str(), static_cast<unsigned>(channels), sample_rate_hz,
                 names.c_str());
    std::vector<StreamConfigChoice> candidates;
    // The guesses differ in format alone, and there are two of them, since the list above ends
    // with both 32-bit formats.
    for (auto f : formats) candidates.push_back({channels, sample_rate_hz, BufferSize::default_size(), f});
    return candidates;
}

}  // namespace kelmo::hw
