/*
 * Turns a microphone calibration into filters that simulate the microphones one sample at a time.
 * Dereferencing a SimMicSource loads its calibration on first use through sim_builtin_microphones,
 * which keeps one relative response per profile and serial suffix for the whole process.
 * sim_microphones then splits each microphone's response into a delay, a first-order high-pass and
 * a tapped filter for what remains. SimMicrophone::process runs the last two, while
 * SimMicrophone::response reports all three together.
 */
#include "kelmo/hw/sim_microphones.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>

#include "kelmo/core/calibration.hpp"
#include "kelmo/hw/calibration_cache.hpp"

namespace kelmo::hw {
namespace {

constexpr double kNominalFrequencyHz = 1000.0;

// Rows are frequencies and columns are microphones. One divisor, the mean magnitude at 1 kHz,
// serves the whole table, so differences between microphones survive: magnitudes 2 and 4 there
// give a mean of 3 and become 0.67 and 1.33.
Result<SimMicResponse> relative_response(const LoadedCalibration& calibration) {
    SimMicResponse response;
    response.frequencies_hz = calibration.frequencies;
    response.rows.reserve(calibration.sensitivity.size());
    for (const auto& row : calibration.sensitivity) {
        auto& out = response.rows.emplace_back();
        out.reserve(row.size());
        for (const auto& v : row) out.emplace_back(v.real, v.imag);
    }
    const std::size_t mics = response.rows.empty() ? 0 : response.rows.front().size();
    const auto at_nominal =
        TRY(interpolate_scomplex(response.frequencies_hz, response.rows, {kNominalFrequencyHz}, mics));
    double nominal = 0.0;
    for (const auto& v : at_nominal.front()) nominal += std::abs(v);
    nominal /= static_cast<double>(std::max<std::size_t>(mics, 1));
    // The negated comparison also catches NaN, which would otherwise spread to each value in the
    // table.
    if (!(nominal > 0.0) || !std::isfinite(nominal))
        return fail("the calibration has no usable sensitivity at 1 kHz");
    for (auto& row : response.rows)
        for (auto& v : row) v /= nominal;
    return response;
}

// The bilinear transform of s / (s + w) gives b (1 - z^-1) / (1 - a z^-1). At 48 kHz a 20 Hz
// corner gives b = 0.9987 and a = 0.9974; a corner of 0 gives b = a = 1, where zero and pole
// cancel.
double roll_off_b(double corner_hz, double sample_rate_hz) {
    const double k = 2.0 * sample_rate_hz, w = 2.0 * std::numbers::pi * corner_hz;
    return k / (k + w);
}

double roll_off_a(double corner_hz, double sample_rate_hz) {
    const double k = 2.0 * sample_rate_hz, w = 2.0 * std::numbers::pi * corner_hz;
    return (k - w) / (k + w);
}

std::complex<double> roll_off_response(double corner_hz, double sample_rate_hz, double frequency_hz) {
    const std::complex<double> z_1 = std::polar(1.0, -2.0 * std::numbers::pi * frequency_hz / sample_rate_hz);
    return roll_off_b(corner_hz, sample_rate_hz) * (1.0 - z_1) /
           (1.0 - roll_off_a(corner_hz, sample_rate_hz) * z_1);
}

}  // namespace

Result<std::shared_ptr<const SimMicResponse>> sim_builtin_microphones(std::string_view profile,
                                                                      std::string_view serial_suffix) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const SimMicResponse>> loaded;
    const std::string key = std::string(profile) + "/" + std::string(serial_suffix);
    // Held through the load, so threads asking for the same key load it once. A failed load
    // returns before the emplace and is tried again next time.
    std::lock_guard lock(mutex);
    if (const auto found = loaded.find(key); found != loaded.end()) return found->second;
    const auto calibration = TRY(load_calibration_cache("", profile, serial_suffix));
    auto response = std::make_shared<const SimMicResponse>(TRY(relative_response(calibration)));
    loaded.emplace(key, response);
    return response;
}

struct SimMicSource::Pending {
    std::string profile;
    std::string serial_suffix;
    std::once_flag once;
    std::shared_ptr<const SimMicResponse> loaded;
    std::atomic<bool> done{false};  // `loaded` is set
};

SimMicSource SimMicSource::builtin(std::string profile, std::string serial_suffix) {
    SimMicSource source;
    source.pending_ = std::make_shared<Pending>();
    source.pending_->profile = std::move(profile);
    source.pending_->serial_suffix = std::move(serial_suffix);
    return source;
}

// Needs at_hand_ or pending_ to be set. call_once makes other threads wait until `loaded` is
// written, and an exception leaving it lets the next call try again.
const SimMicResponse& SimMicSource::operator*() const {
    if (at_hand_) return *at_hand_;
    Pending& pending = *pending_;
    std::call_once(pending.once, [&] {
        pending.loaded = sim_builtin_microphones(pending.profile, pending.serial_suffix).value();
        pending.done = true;
    });
    return *pending.loaded;
}

bool SimMicSource::loaded() const {
    return at_hand_ != nullptr || (pending_ && pending_->done);
}

SimMicrophone::SimMicrophone(double delay_s, double corner_hz, double sample_rate_hz,
                             const std::vector<std::complex<double>>& rest)
    : delay_s_(delay_s),
      corner_hz_(corner_hz),
      sample_rate_hz_(sample_rate_hz),
      b_(roll_off_b(corner_hz, sample_rate_hz)),
      a_(roll_off_a(corner_hz, sample_rate_hz)),
      filter_(rest) {}

// Includes delay_s_, which process() does not apply.
std::complex<double> SimMicrophone::response(double frequency_hz) const {
    return std::polar(1.0, -2.0 * std::numbers::pi * frequency_hz * delay_s_) *
           roll_off_response(corner_hz_, sample_rate_hz_, frequency_hz) *
           filter_.response(frequency_hz, sample_rate_hz_);
}

// The difference needs the previous input, so last_input_ is overwritten only afterwards. With a
// corner of 0 the recursion passes the input through.
double SimMicrophone::process(double input) {
    last_output_ = b_ * (input - last_input_) + a_ * last_output_;
    last_input_ = input;
    return filter_.process(last_output_);
}

std::vector<SimMicrophone> sim_microphones(const SimMicResponse& response, std::size_t mics,
                                           double sample_rate_hz) {
    const std::size_t covered = response.rows.empty() ? 0 : response.rows.front().size();
    if (mics == 0 || covered < mics || response.frequencies_hz.empty()) return {};
    const std::vector<double> bins = sim_filter_frequencies(sample_rate_hz);
    // Outside the calibrated range each microphone keeps its response at the nearer end.
    const double low = response.frequencies_hz.front(), high = response.frequencies_hz.back();
    std::vector<double> held(bins.size());
    std::transform(bins.begin(), bins.end(), held.begin(),
                   [&](double f) { return std::clamp(f, low, high); });
    const auto sampled = interpolate_scomplex(response.frequencies_hz, response.rows, held, covered);
    // The phase turned between 1 and 2 kHz gives the delay: -0.628 rad over 1000 Hz is 0.1 ms.
    // Beyond 0.5 ms either way the angle wraps and the result is ambiguous.
    const auto slope =
        interpolate_scomplex(response.frequencies_hz, response.rows, {1000.0, 2000.0}, covered);
    if (!sampled || !slope) return {};
    std::vector<SimMicrophone> out;
    out.reserve(mics);
    for (std::size_t m = 0; m < mics; ++m) {
        // Without its delay a microphone's response is smooth up to the Nyquist frequency, where a
        // frequency-sampled filter must be real; with it the filter would ring.
        const double delay_s = -std::arg((*slope)[1][m] / (*slope)[0][m]) / (2.0 * std::numbers::pi * 1000.0);
        const auto undelayed = [&](std::complex<double> value, double f) {
            return value * std::polar(1.0, 2.0 * std::numbers::pi * f * delay_s);
        };
        // A first-order high-pass leads by atan(corner / f).
        const double lead = std::arg(undelayed(response.rows.front()[m], low));
        // A lead of 0.2 rad at 100 Hz puts the corner at 20.3 Hz. A lead outside 0 to 45 degrees
        // is not taken for a roll-off, and the corner of 0 switches the high-pass off.
        const double corner_hz = lead > 0.0 && lead < std::numbers::pi / 4.0 ? low * std::tan(lead) : 0.0;
        // The roll-off is divided out because process() applies it separately. Its frequency is
        // held at `low` or above, since its response falls to zero at 0 Hz.
        std::vector<std::complex<double>> rest(bins.size());
        for (std::size_t k = 0; k < bins.size(); ++k)
            rest[k] = undelayed((*sampled)[k][m], bins[k]) /
                      roll_off_response(corner_hz, sample_rate_hz, std::max(bins[k], low));
        out.emplace_back(delay_s, corner_hz, sample_rate_hz, rest);
    }
    return out;
}

}  // namespace kelmo::hw
