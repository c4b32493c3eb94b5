#include "room_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/fft_utils.hpp"
#include "kelmo/core/numeric.hpp"

namespace kelmo::service {
namespace {

using Complex = std::complex<double>;

// How far the band taper ramps in from each band edge.
constexpr double kRampHz = 250.0;
// A band narrower than this leaves too little between the ramps to fold.
constexpr double kNarrowestBandHz = 4 * kRampHz;
// The folded response is sampled this many times finer than the grid has frequencies.
constexpr std::size_t kTimeOversampling = 8;
// The power is a running mean over this much on either side of each sample: the folded tail's power
// fluctuates from one sample to the next (all the more where its sound is alike at every microphone), and a
// single bright sample is no arrival.
constexpr double kSmoothingS = 0.25e-3;
// The folded tail's level is taken over the 10 ms just ahead of the window (it holds the tail from 80 to
// 90 ms after the last direct sound, a little above what lies under the window after the direct sound).
constexpr double kFloorSpanS = 10e-3;
constexpr double kQuietGapS = 1e-3;  // between that stretch and the window
// A later arrival is a new rise: it stands 6 dB above the folded tail and noise ahead of the direct sound
// and above the least power since the floor's reflections (an absorbing floor's reflection dies away over a
// few ms, which is no arrival; the folded tail fluctuates by up to about 4 dB; the tail of a long
// reverberation time decays little over one period, so the onset of a diffuse tail stands out by 5 to 12 dB
// only), 10 dB above the ringing the direct sound and its floor reflection alone would leave there, and
// comes within 40 dB of the direct sound (weaker ones change the spectra less than the window's own 1 %).
constexpr double kAboveFloor = 4.0;
constexpr double kAboveRinging = 10.0;
constexpr double kWeakest = 1e-4;
// The arrival is taken at its peak, the first within this time of where it rose above those bounds (a
// band-limited pulse rises for about a millisecond ahead of its peak) that no sound within a pulse's
// half-width outdoes.
constexpr double kRiseS = 1.5e-3;
constexpr double kPulseHalfWidthS = 0.25e-3;
// The folded tail's fall from one window's length to the next is taken as no steeper than 3 dB: one
// realisation of it may show more.
constexpr double kSteepestFall = 0.5;
// The shortest free field window: two periods of 100 Hz.
constexpr double kFreeFieldReachS = 20e-3;

struct Fold {
    std::size_t size = 0;  // samples of one period
    double dt = 0.0;
    // Seconds from the direct sound of sample n, on the period around it.
    double time(std::size_t n) const {
        return static_cast<double>(n) * dt - (n >= size / 2 ? static_cast<double>(size) * dt : 0.0);
    }
};

Result<double> even_step(const std::vector<double>& f) {
    if (f.size() < 2) return fail("The result file holds too few frequencies to keep the room out.");
    const double step = (f.back() - f.front()) / static_cast<double>(f.size() - 1);
    for (std::size_t j = 0; j < f.size(); ++j)
        if (!(std::abs(f[j] - f.front() - static_cast<double>(j) * step) <= 0.25 * step))
            return fail(
                "The result file's frequencies are not an even grid, so the room cannot be kept out.");
    if (f.back() - f.front() < kNarrowestBandHz)
        return fail(
            fmt::format("The measurement's band, {:.0f} to {:.0f} Hz, is too narrow to keep the room out.",
                        f.front(), f.back()));
    return step;
}

// Each spectrum times the taper, transformed into its folded response: sample n is the sum over j of
// X[j] T[j] e^{2 pi i j n / size}, the time origin being where the spectra's phases put it.
std::vector<ComplexVector> folded(const Spectra& spectra, const std::vector<double>& taper,
                                  std::size_t size) {
    const auto plan = fft_plan(size, true);
    std::vector<ComplexVector> out;
    out.reserve(spectra.size());
    for (const auto& spectrum : spectra) {
        ComplexVector buffer(size);
        for (std::size_t j = 0; j < spectrum.size(); ++j) buffer[j] = spectrum[j] * taper[j];
        plan->execute(buffer.data());
        out.push_back(std::move(buffer));
    }
    return out;
}

// The inverse of folded() for one response, over the first `count` frequencies, the taper still on.
std::vector<Complex> unfolded(ComplexVector response, std::size_t count) {
    fft_plan(response.size(), false)->execute(response.data());
    std::vector<Complex> out(count);
    for (std::size_t j = 0; j < count; ++j) out[j] = response[j] / static_cast<double>(response.size());
    return out;
}

// The mean power over the microphones of each sample.
std::vector<double> mean_power(const std::vector<ComplexVector>& responses) {
    std::vector<double> power(responses.front().size(), 0.0);
    for (const auto& response : responses)
        for (std::size_t n = 0; n < power.size(); ++n) power[n] += std::norm(response[n]);
    for (double& p : power) p /= static_cast<double>(responses.size());
    return power;
}

// A running mean over `half` samples either side, around the period.
std::vector<double> smoothed(const std::vector<double>& power, std::size_t half) {
    const std::size_t size = power.size();
    std::vector<double> out(size, 0.0);
    for (std::size_t n = 0; n < size; ++n) {
        double sum = 0.0;
        for (std::size_t k = 0; k <= 2 * half; ++k) sum += power[(n + size + k - half) % size];
        out[n] = sum / static_cast<double>(2 * half + 1);
    }
    return out;
}

// The strongest sample, refined between its neighbours by a parabola.
double peak_position(const std::vector<double>& power) {
    const std::size_t size = power.size();
    const std::size_t n =
        static_cast<std::size_t>(std::max_element(power.begin(), power.end()) - power.begin());
    const double before = power[(n + size - 1) % size], at = power[n], after = power[(n + 1) % size];
    const double curvature = before - 2.0 * at + after;
    const double shift = curvature < 0.0 ? 0.5 * (before - after) / curvature : 0.0;
    return static_cast<double>(n) + std::clamp(shift, -0.5, 0.5);
}

// Each microphone's direct sound, from the common direct sound: the strongest sample of its own response
// within the array's travel time of it, refined between its neighbours by a parabola. At a low microphone
// the floor's reflection lies within the pulse and shifts the peak alike at every microphone of that height.
std::vector<double> own_arrivals(const std::vector<ComplexVector>& responses, const Fold& fold,
                                 double spread) {
    const auto reach = static_cast<std::ptrdiff_t>(std::ceil(spread / fold.dt)) + 2;
    const auto size = static_cast<std::ptrdiff_t>(fold.size);
    const auto at = [&](const ComplexVector& r, std::ptrdiff_t n) {
        return std::norm(r[static_cast<std::size_t>((n % size + size) % size)]);
    };
    std::vector<double> out;
    for (const auto& response : responses) {
        std::ptrdiff_t best = -reach;
        for (std::ptrdiff_t n = -reach; n <= reach; ++n)
            if (at(response, n) > at(response, best)) best = n;
        const double before = at(response, best - 1), peak = at(response, best),
                     after = at(response, best + 1);
        const double curvature = before - 2.0 * peak + after;
        const double shift = curvature < 0.0 ? 0.5 * (before - after) / curvature : 0.0;
        out.push_back((static_cast<double>(best) + std::clamp(shift, -0.5, 0.5)) * fold.dt);
    }
    return out;
}

// Each microphone's spectrum with its phase turned so that a sound `delay` later sits at the time origin.
Spectra advanced(const Spectra& spectra, const std::vector<double>& f, double delay) {
    Spectra out = spectra;
    for (auto& spectrum : out)
        for (std::size_t j = 0; j < f.size(); ++j)
            spectrum[j] *= std::polar(1.0, 2.0 * std::numbers::pi * f[j] * delay);
    return out;
}

// Where the direct sound and its floor reflection alone would put power, relative to their peak: the
// taper's own pulse, spread over the times those arrivals can take across the array.
std::vector<double> ringing_bound(const std::vector<double>& taper, const Fold& fold, double earliest,
                                  double latest) {
    // The pulse of a flat spectrum, tapered as every response is.
    const auto pulse = folded({std::vector<Complex>(taper.size(), 1.0)}, taper, fold.size).front();
    std::vector<double> power(fold.size);
    for (std::size_t n = 0; n < fold.size; ++n) power[n] = std::norm(pulse[n]) / std::norm(pulse[0]);
    const auto first = static_cast<std::ptrdiff_t>(std::floor(earliest / fold.dt));
    const auto last = static_cast<std::ptrdiff_t>(std::ceil(latest / fold.dt));
    std::vector<double> bound(fold.size, 0.0);
    const auto size = static_cast<std::ptrdiff_t>(fold.size);
    for (std::ptrdiff_t n = 0; n < size; ++n)
        for (std::ptrdiff_t s = first; s <= last; ++s)
            bound[n] = std::max(bound[n], power[static_cast<std::size_t>(((n - s) % size + size) % size)]);
    return bound;
}

// The first later arrival after the floor's reflections, up to `until`: where the power first rises anew
// above the folded tail, the direct sound's ringing and the weakest sound that matters, taken at its peak.
std::optional<double> first_later_arrival(const std::vector<double>& power,
                                          const std::vector<double>& ringing, const Fold& fold,
                                          double reflections_end, double quiet_until, double until) {
    std::vector<double> quiet;
    double peak = 0.0;
    for (std::size_t n = 0; n < fold.size; ++n) {
        const double t = fold.time(n);
        if (t < quiet_until && t >= quiet_until - kFloorSpanS) quiet.push_back(power[n]);
        if (t >= 0.0 && t <= reflections_end) peak = std::max(peak, power[n]);
    }
    const double floor = median(std::move(quiet), 0.0);
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t n = 1; n < fold.size / 2; ++n) {
        const double t = fold.time(n);
        if (t <= reflections_end) continue;
        if (t > until) break;
        least = std::min(least, power[n]);
        if (power[n] > kAboveFloor * std::max(floor, least) && power[n] > kAboveRinging * peak * ringing[n] &&
            power[n] > kWeakest * peak) {
            // Its peak: the first sample from here on that no other within a pulse's half-width outdoes.
            const auto half = static_cast<std::size_t>(std::llround(kPulseHalfWidthS / fold.dt));
            for (std::size_t k = n; k < fold.size / 2 && fold.time(k) <= t + kRiseS; ++k) {
                bool highest = true;
                for (std::size_t m = k - std::min(k, half); m <= k + half && highest; ++m)
                    highest = power[m] <= power[k];
                if (highest) return fold.time(k);
            }
            return t;
        }
    }
    return std::nullopt;
}

// The window laid over the folded response: the gain of each sample.
std::vector<double> gains(const TimeWindow& window, const Fold& fold) {
    std::vector<double> out(fold.size);
    for (std::size_t n = 0; n < fold.size; ++n) out[n] = window_gain(window, fold.time(n));
    return out;
}

TimeWindow shifted(TimeWindow w, double by) {
    return {w.rise_start_s + by, w.flat_start_s + by, w.flat_end_s + by, w.fall_end_s + by};
}

// The room's sounds on the folded responses: the direct sound (from the file's time origin), each
// microphone's response aligned on it, the first later arrival and the window laid between them.
struct Arrivals {
    double direct = 0.0;
    std::vector<double> own;  // each microphone's, from `direct`
    std::vector<ComplexVector> response;
    std::optional<double> later;
    TimeWindow window;
};

Result<Arrivals> find_arrivals(const std::vector<double>& frequencies, const Spectra& responses,
                               const ArrayExtent& extent, double speed_of_sound_m_s, const Fold& fold,
                               const std::vector<double>& taper, const std::function<bool()>& stopped) {
    Arrivals out;
    // The direct sound: the strongest arrival of the folded responses.
    out.direct = peak_position(mean_power(folded(responses, taper, fold.size))) * fold.dt;
    if (stopped()) return fail_cancelled();
    out.response = folded(advanced(responses, frequencies, out.direct), taper, fold.size);
    if (stopped()) return fail_cancelled();

    // No floor path is longer than the direct one by more than twice the microphone's height; across the
    // array the direct sound itself arrives within the aperture's travel time.
    const double spread = extent.aperture_m / speed_of_sound_m_s;
    const double reflections_end = (2.0 * extent.largest_height_m + extent.aperture_m) / speed_of_sound_m_s;
    out.own = own_arrivals(out.response, fold, spread);
    const WindowReach reach{.reach_s = kFreeFieldReachS};
    const auto power =
        smoothed(mean_power(out.response), static_cast<std::size_t>(std::llround(kSmoothingS / fold.dt)));
    const auto ringing = ringing_bound(taper, fold, -spread, reflections_end);
    const double quiet_until = -(reach.lead_s + kAdrienneRiseS + kQuietGapS);
    out.later = first_later_arrival(power, ringing, fold, reflections_end, quiet_until,
                                    reach.reach_s + reach.guard_s);
    out.window = TRY(window_for_arrivals({0.0, reflections_end, out.later}, reach));
    if (stopped()) return fail_cancelled();
    return out;
}

// Per placement of the window ahead of the direct sound, the folded tail's power under it at each of the
// grid's frequencies, summed over the microphones.
using TailPower = std::vector<std::vector<double>>;

// Each microphone's windowed pressures at the kept frequencies into `out`, the direct sound's delay put
// back, and the tail's power under the window's placements ahead of it.
Result<TailPower> under_window(const std::vector<double>& frequencies, const Arrivals& arrivals,
                               const std::vector<std::vector<double>>& placements, const Fold& fold,
                               const std::vector<double>& taper, const std::vector<std::size_t>& kept,
                               const std::function<bool()>& stopped, RoomKeptOut& out) {
    const std::size_t count = frequencies.size();
    const auto on_window = gains(arrivals.window, fold);
    TailPower tail_power(placements.size(), std::vector<double>(count, 0.0));
    for (const auto& response : arrivals.response) {
        ComplexVector windowed(fold.size);
        for (std::size_t n = 0; n < fold.size; ++n) windowed[n] = response[n] * on_window[n];
        const auto spectrum = unfolded(std::move(windowed), count);
        std::vector<Complex> pressures;
        for (std::size_t j : kept)
            pressures.push_back(spectrum[j] / taper[j] *
                                std::polar(1.0, -2.0 * std::numbers::pi * frequencies[j] * arrivals.direct));
        out.pressures.push_back(std::move(pressures));
        for (std::size_t p = 0; p < placements.size(); ++p) {
            ComplexVector ahead(fold.size);
            for (std::size_t n = 0; n < fold.size; ++n) ahead[n] = response[n] * placements[p][n];
            const auto tail = unfolded(std::move(ahead), count);
            for (std::size_t j : kept) tail_power[p][j] += std::norm(tail[j] / taper[j]);
        }
        if (stopped()) return fail_cancelled();
    }
    return tail_power;
}

// The RMS at one microphone of what the folded tail leaves under the window, at each kept frequency. One
// realisation of a tail varies much from one frequency to the next: its level is the mean over the
// one-third octave around each frequency, its decay taken over the octave.
std::vector<double> tail_disturbance(const std::vector<double>& frequencies, const TailPower& tail_power,
                                     const std::vector<std::size_t>& kept, std::size_t microphones) {
    const auto band_mean = [&](const std::vector<double>& power, std::size_t j, double factor) {
        double sum = 0.0;
        int n = 0;
        for (std::size_t k : kept) {
            if (frequencies[k] < frequencies[j] / factor || frequencies[k] > frequencies[j] * factor)
                continue;
            sum += power[k];
            ++n;
        }
        return sum / (static_cast<double>(microphones) * n);
    };
    std::vector<double> out;
    for (std::size_t j : kept) {
        double level = tail_power.empty() ? 0.0 : band_mean(tail_power[0], j, kThirdOctaveBandFactor);
        if (tail_power.size() == 2) {
            const double before = band_mean(tail_power[1], j, std::numbers::sqrt2);
            const double fell =
                before > 0.0 ? band_mean(tail_power[0], j, std::numbers::sqrt2) / before : 1.0;
            level *= std::clamp(fell, kSteepestFall, 1.0);
        }
        out.push_back(std::sqrt(level));
    }
    return out;
}

}  // namespace

Result<RoomKeptOut> keep_room_out(const std::vector<double>& frequencies, const Spectra& responses,
                                  const ArrayExtent& extent, double speed_of_sound_m_s,
                                  const std::function<bool()>& stop_requested) {
    const std::function<bool()> stopped = [&] { return stop_requested && stop_requested(); };
    if (responses.empty()) return fail("The result file holds no microphone to keep the room out of.");
    const double step = TRY(even_step(frequencies));
    const std::size_t count = frequencies.size();
    Fold fold;
    fold.size = next_pow2(kTimeOversampling * count);
    fold.dt = 1.0 / (static_cast<double>(fold.size) * step);
    const double period = 1.0 / step;
    const auto taper = band_taper(frequencies, kRampHz);
    const Arrivals arrivals =
        TRY(find_arrivals(frequencies, responses, extent, speed_of_sound_m_s, fold, taper, stopped));
    const TimeWindow& window = arrivals.window;

    RoomKeptOut out;
    out.direct_s = std::fmod(arrivals.direct, period);
    for (double own : arrivals.own) out.arrival_s.push_back(out.direct_s + own);
    out.later_arrival_s = arrivals.later;
    out.window = window;
    std::vector<std::size_t> kept;
    for (std::size_t j = 0; j < count; ++j)
        if (taper[j] >= kLeastTaperGain) kept.push_back(j);
    for (std::size_t j : kept) out.frequencies.push_back(frequencies[j]);
    // Below the first frequency the taper keeps nothing is resolved either: bands there are withheld as
    // such rather than left out unnamed.
    out.lowest_resolved_hz = std::max(lowest_resolved_hz(window, 0.0), out.frequencies.front());

    // The folded tail's power under the same window laid just ahead of the direct sound, and once more ahead
    // of that where the period holds it. The folded tail decays steadily from one direct sound to the next,
    // so under the window it lies below the stretch just ahead by what it fell from the stretch before.
    const double length = window.fall_end_s - window.rise_start_s;
    std::vector<std::vector<double>> placements;
    for (int k = 1; k <= 2; ++k)
        if (window.rise_start_s - k * length >= -period / 2)
            placements.push_back(gains(shifted(window, -k * length), fold));
    const TailPower tail_power =
        TRY(under_window(frequencies, arrivals, placements, fold, taper, kept, stopped, out));
    out.disturbance = tail_disturbance(frequencies, tail_power, kept, responses.size());
    return out;
}

}  // namespace kelmo::service
