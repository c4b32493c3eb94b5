// The output level on Linux: the matching PulseAudio/PipeWire sink through `pactl`.

#include <fmt/format.h>

#include <optional>

#include "kelmo/core/ascii.hpp"
#include "kelmo/core/numeric.hpp"
#include "kelmo/hw/output_volume.hpp"

namespace kelmo::hw {
namespace {

// A generous limit for one pactl call; the helper answers in milliseconds.
constexpr std::chrono::seconds kPactlLimit{30};

// Either field stays empty when its line is missing from the sink's block.
struct PulseSink {
    std::string name;
    std::string description;
};

// The sinks of "pactl list sinks": each "Sink #n" block with its "Name:" and "Description:" lines.
std::vector<PulseSink> parse_pulse_sinks(std::string_view output) {
    std::vector<PulseSink> sinks;
    for (const auto& raw : split_output_lines(output)) {
        const std::string_view line = trim_ascii_space(raw);
        if (line.starts_with("Sink #")) {
            // Opens a new entry that the following lines fill. Name and description lines before
            // the first block are ignored, as there is no entry to hold them.
            sinks.emplace_back();
        } else if (!sinks.empty() && line.starts_with("Name:")) {
            sinks.back().name = std::string(trim_ascii_space(line.substr(5)));
        } else if (!sinks.empty() && line.starts_with("Description:")) {
            sinks.back().description = std::string(trim_ascii_space(line.substr(12)));
        }
    }
    return sinks;
}

// Tries the full pattern on all sinks before the shortened one on any, so "Speakers (USB)" prefers
// an exact device over another that merely contains "Speakers". Within one candidate the first
// sink listed wins.
std::optional<std::string> match_pulse_sink(const std::vector<PulseSink>& sinks, std::string_view pattern) {
    std::vector<std::string> candidates{std::string(pattern)};
    const std::string base = volume_base_pattern(pattern);
    // A blank base must not become a candidate: with stars around it, it would match every sink.
    if (base != pattern && !trim_ascii_space(base).empty()) candidates.push_back(base);
    for (const auto& candidate : candidates) {
        const std::string like = "*" + candidate + "*";
        for (const auto& sink : sinks) {
            // The name is returned even when the description matched, because it is what pactl is
            // given as the sink.
            if (wildcard_like(sink.description, like) || wildcard_like(sink.name, like)) return sink.name;
        }
    }
    return std::nullopt;
}

// Runs one pactl call; on failure appends the log line and returns false.
bool run_pactl(CommandRunner& runner, std::vector<std::string> args, std::string_view pattern,
               std::vector<std::string>& log, std::string* out = nullptr) {
    auto result = runner.run(ChildCommand{"pactl", std::move(args), {}}, kPactlLimit);
    // Separates a helper that could not be run from one that ran and reported an error; each has
    // its own log text.
    if (!result) {
        log.push_back("Could not run volume helper: " + result.error().message);
        return false;
    }
    if (result->exit_code != 0) {
        log.push_back(
            fmt::format("Volume helper failed for {}: {}", pattern, lossy_utf8(result->stderr_bytes)));
        return false;
    }
    // Written only on success, so after a failure the caller's string is unchanged.
    if (out) *out = lossy_utf8(result->stdout_bytes);
    return true;
}

}  // namespace

void set_pulse_volume(double percent, std::string_view device_pattern, CommandRunner& runner,
                      std::vector<std::string>& log) {
    std::string sink = "@DEFAULT_SINK@";
    // A blank pattern skips the listing and uses pactl's own name for the default sink.
    if (!trim_ascii_space(device_pattern).empty()) {
        std::string listing;
        if (!run_pactl(runner, {"list", "sinks"}, device_pattern, log, &listing)) return;
        auto matched = match_pulse_sink(parse_pulse_sinks(listing), device_pattern);
        if (!matched) {
            log.push_back(fmt::format("Volume helper failed for {}: No render endpoint matched \"{}\".",
                                      device_pattern, device_pattern));
            return;
        }
        sink = *matched;
    }
    // The steps run in order and the first failure ends the call: if unmuting fails, the level is
    // not touched. If setting the level fails, the sink remains unmuted.
    if (!run_pactl(runner, {"set-sink-mute", sink, "0"}, device_pattern, log)) return;
    // Going through the scalar limits the value to 0 to 100, so a request for 150 becomes 1.0 and
    // then 100.
    const std::string level = trim_float(volume_scalar(percent) * 100.0) + "%";
    if (!run_pactl(runner, {"set-sink-volume", sink, level}, device_pattern, log)) return;
    // Logged only after both commands succeeded, so this line means the level was applied.
    log.push_back(volume_set_line(percent, device_pattern));
}

}  // namespace kelmo::hw
