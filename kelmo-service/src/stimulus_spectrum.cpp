/*
 * Rebuilds the stimulus named in a result file and evaluates its spectrum at the requested
 * frequencies. The settings under metadata and measurement are read first, then the profile
 * supplies the sample rate, the generator makes the samples, and these go to the transform. The
 * transform takes one FFT when a single power-of-two length fits all the frequencies and otherwise
 * sums over the samples for each frequency. Both ways return one value per frequency, in the order
 * given.
 */
#include "stimulus_spectrum.hpp"

#include <fmt/format.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "kelmo/core/ascii.hpp"
#include "kelmo/core/fft_utils.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/stimulus.hpp"

namespace kelmo::service {
namespace {

using Complex = std::complex<double>;

// The longest transform tried before the sums one by one: 2^24 points are 256 MiB of bins.
constexpr std::size_t kLongestTransform = std::size_t{1} << 24;

std::optional<std::string> text_at(const json::Value& object, const char* name) {
    const json::Value* value = object.find(name);
    const auto* text = value != nullptr ? value->as_string() : nullptr;
    if (text == nullptr) return std::nullopt;
    return std::string(*text);
}

// A missing member, one of another type and a non-finite number all come back as nullopt, so
// callers have a single case to handle.
std::optional<double> number_at(const json::Value& object, const char* name) {
    const json::Value* value = object.find(name);
    const auto* number = value != nullptr ? value->as_number() : nullptr;
    if (number == nullptr || !std::isfinite(number->as_double())) return std::nullopt;
    return number->as_double();
}

// The power-of-two length at or above `at_least` whose bins hold every frequency, if there is one.
std::optional<std::size_t> common_bin_length(std::size_t at_least, double rate,
                                             const std::vector<double>& f) {
    // Doubling n halves the bin spacing. At 48000 Hz with 100 samples, the search starts at 128,
    // where 187.5 Hz falls on bin 0.5 and is refused; at 256 it falls on bin 1 and n is accepted.
    // A signal longer than the limit never enters the loop.
    for (std::size_t n = next_pow2(at_least); n <= kLongestTransform; n *= 2) {
        bool all = true;
        for (double hz : f) {
            const double bin = hz * static_cast<double>(n) / rate;
            // The negated form also rejects a NaN bin, for which both comparisons are false. Bins
            // stop at n / 2, which is half the sample rate.
            if (!(std::abs(bin - std::round(bin)) <= 1e-6 && bin <= static_cast<double>(n / 2))) {
                all = false;
                break;
            }
        }
        if (all) return n;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Complex> signal_spectrum(const std::vector<double>& signal, double sample_rate_hz,
                                     const std::vector<double>& frequencies) {
    std::vector<Complex> out;
    out.reserve(frequencies.size());
    if (const auto n = common_bin_length(signal.size(), sample_rate_hz, frequencies)) {
        const ComplexVector bins = fft_real(signal, *n);
        for (double hz : frequencies)
            out.push_back(
                bins[static_cast<std::size_t>(std::llround(hz * static_cast<double>(*n) / sample_rate_hz))]);
        return out;
    }
    for (double hz : frequencies) {
        // The sample-to-sample turn as a rotation, renewed from its angle every 4096 samples so that its
        // rounding never adds up.
        const double step = -2.0 * std::numbers::pi * hz / sample_rate_hz;
        // For a frequency of a quarter of the rate, step is -pi/2 and the phases run 1, -i, -1, i.
        // One complex multiplication per sample replaces a sine and cosine.
        const Complex turn = std::polar(1.0, step);
        Complex sum, phase{1.0, 0.0};
        for (std::size_t t = 0; t < signal.size(); ++t) {
            if (t % 4096 == 0) phase = std::polar(1.0, step * static_cast<double>(t));
            sum += signal[t] * phase;
            // Turned after use, so that sample t is weighted with the angle step * t.
            phase *= turn;
        }
        out.push_back(sum);
    }
    return out;
}

Result<std::vector<Complex>> played_stimulus_spectrum(const json::Value& result_file,
                                                      const std::vector<double>& frequencies) {
    const json::Value* metadata = result_file.find("metadata");
    const json::Value* settings = metadata != nullptr ? metadata->find("measurement") : nullptr;
    if (settings == nullptr || !settings->is_object())
        return fail("The result file does not say which stimulus was played.");
    const auto type = text_at(*settings, "stimulusType");
    const auto duration = number_at(*settings, "stimulusDurationS");
    const auto low = number_at(*settings, "frequencyMinHz");
    const auto high = number_at(*settings, "frequencyMaxHz");
    const auto profile_name = text_at(*settings, "profile");
    // All five are required and none has a default, since a guessed value would give the spectrum
    // of another stimulus.
    if (!type || !duration || !low || !high || !profile_name)
        return fail("The result file does not say which stimulus was played.");
    // The sample rate comes from the profile, not from the file's settings. The same rate must
    // serve the generator and the transform, or the frequencies would shift.
    const auto profile = measurement_profile(*profile_name);
    if (!profile)
        return fail(
            fmt::format("The result file's profile \"{}\" is not one this service knows.", *profile_name));
    // The runner plays the stimulus without a low boost.
    const auto stimulus =
        generate_measurement_stimulus(trim_ascii_space(*type), {.duration_s = *duration,
                                                                .sample_rate_hz = profile->sample_rate_hz,
                                                                .fmin_hz = *low,
                                                                .fmax_hz = *high});
    // The ranges of duration and band are not checked here; a refusal by the generator is passed
    // on with its own message.
    if (!stimulus)
        return fail(fmt::format("The stimulus the result file names could not be made again: {}.",
                                stimulus.error().message()));
    return signal_spectrum(*stimulus, profile->sample_rate_hz, frequencies);
}

}  // namespace kelmo::service
