/*
 * Models the sound path from a loudspeaker to a microphone above a floor at z = 0: a direct ray,
 * and a reflection treated as coming from the loudspeaker's mirror image below the floor. Delays
 * and gains follow from the two distances, and sim_floor_filter supplies the floor's frequency
 * dependence as a SimResponseFilter. That filter samples a response at the frequencies from
 * sim_filter_frequencies and convolves with the resulting taps. sim_room_with_settings adjusts a
 * room from named text settings before any of this is computed.
 */
#include "kelmo/hw/sim_room.hpp"

#include "audio/sim_convolver.hpp"
#include "kelmo/core/point_source_field.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <string>
#include <string_view>

namespace kelmo::hw {
namespace {

double distance(const SimPoint& a, double x, double y, double z) {
    return std::hypot(a.x_m - x, a.y_m - y, a.z_m - z);
}

// The 1 cm minimum keeps the 1 / distance gain finite when microphone and loudspeaker coincide.
double direct_distance(const SimRoom& room, const SimPoint& mic) {
    return std::max(distance(mic, room.speaker_x_m, room.speaker_y_m, room.speaker_z_m), 0.01);
}

// Negating the loudspeaker's height gives its mirror image. With the loudspeaker at 1 m and a
// microphone at 0.5 m straight below it, the direct path is 0.5 m and this one 1.5 m.
double reflection_distance(const SimRoom& room, const SimPoint& mic) {
    return std::max(distance(mic, room.speaker_x_m, room.speaker_y_m, -room.speaker_z_m), 0.01);
}

}  // namespace

// The position is in metres but the heights are in millimetres, hence the division for z alone.
SimPoint sim_mic_point(std::pair<double, double> position_m, double stage_height_mm) {
    return {position_m.first, position_m.second, (stage_height_mm + kSimMicAboveStageMm) / 1000.0};
}

double sim_direct_delay_s(const SimRoom& room, const SimPoint& mic) {
    return direct_distance(room, mic) / room.speed_of_sound_m_s;
}

double sim_reflection_delay_s(const SimRoom& room, const SimPoint& mic) {
    return reflection_distance(room, mic) / room.speed_of_sound_m_s;
}

double sim_direct_gain(const SimRoom& room, const SimPoint& mic) {
    return room.direct_gain / direct_distance(room, mic);
}

// Only a reflecting floor puts its factor into the gain. sim_floor_reflection returns that same
// factor, so multiplying the two for such a floor would count it twice.
double sim_reflection_gain(const SimRoom& room, const SimPoint& mic) {
    const double factor = room.floor == SimFloor::Reflecting ? room.floor_reflection : 1.0;
    return room.direct_gain * factor / reflection_distance(room, mic);
}

std::complex<double> sim_floor_reflection(const SimRoom& room, const SimPoint& mic, double frequency_hz) {
    switch (room.floor) {
        case SimFloor::Reflecting:
            return room.floor_reflection;
        case SimFloor::Rigid:
            return 1.0;
        case SimFloor::Absorber:
            break;
    }
    // What the layer sends back, the exact field less the direct sound, relative to the mirror image's path.
    const double c = room.speed_of_sound_m_s;
    const double k = 2.0 * std::numbers::pi * frequency_hz / c;
    const double r2 = reflection_distance(room, mic);
    const std::complex<double> beta = 1.0 / porous_layer_impedance(room.absorber, frequency_hz, c);
    const FieldGeometry at{std::hypot(mic.x_m - room.speaker_x_m, mic.y_m - room.speaker_y_m), mic.z_m,
                           room.speaker_z_m};
    // Multiplying by r2 and e^{j k r2} takes out the image path's spreading and travel phase,
    // which sim_reflection_gain and sim_reflection_delay_s account for. A perfect mirror would
    // come out as 1, the same as the rigid case.
    return point_source_reflected_pressure(at, k, beta) * r2 * std::polar(1.0, k * r2);
}

// `response` holds values at the frequencies of sim_filter_frequencies, kTaps / 2 + 1 of them.
// Bins missing from a shorter vector stay zero and extra ones are ignored.
SimResponseFilter::SimResponseFilter(const std::vector<std::complex<double>>& response) : taps_(kTaps, 0.0) {
    // Frequency sampling: H_k = response_k e^{-j 2 pi k kLead / N}, h = the real inverse transform. The 0 Hz
    // bin is real; the Nyquist bin keeps its real part.
    constexpr std::size_t n = kTaps;
    std::vector<std::complex<double>> spectrum(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2 && k < response.size(); ++k) {
        const std::complex<double> r = k == 0 ? std::abs(response[0]) : response[k];
        spectrum[k] = r * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * kLead) / n);
    }
    spectrum[n / 2] = spectrum[n / 2].real();
    // One table of n unit phasors replaces a sine and cosine per bin and tap: the phase of bin k
    // at tap t repeats every n steps, so (k * t) % n finds it.
    std::vector<std::complex<double>> turns(n);
    for (std::size_t m = 0; m < n; ++m)
        turns[m] = std::polar(1.0, 2.0 * std::numbers::pi * static_cast<double>(m) / n);
    for (std::size_t t = 0; t < n; ++t) {
        // The taps are real, so the upper half of the spectrum mirrors the lower: the inner bins
        // count twice, while 0 Hz and Nyquist count once. The Nyquist phasor is just +1 or -1 by
        // turns.
        double sum = spectrum[0].real() + spectrum[n / 2].real() * (t % 2 == 0 ? 1.0 : -1.0);
        for (std::size_t k = 1; k < n / 2; ++k) sum += 2.0 * std::real(spectrum[k] * turns[(k * t) % n]);
        taps_[t] = sum / static_cast<double>(n);
    }
    // The last quarter holds what wrapped around from before the lead: fade it out.
    const std::size_t fade = n / 4;
    // The weight starts just under 1 and reaches exactly 0 at the last tap. This has to come
    // before the convolver is built, so that process() and response() work from the same taps.
    for (std::size_t j = 0; j < fade; ++j)
        taps_[n - fade + j] *= 0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(j + 1) / fade));
    // Blocks of 64 samples: an eighth of the taps directly, the rest by FFT, about a tenth of the direct
    // work.
    convolver_ = std::make_unique<SimConvolver>(std::vector<std::vector<double>>{taps_}, 64);
}

// Defaulted here, where SimConvolver is a complete type, as deleting through its unique_ptr
// requires.
SimResponseFilter::~SimResponseFilter() = default;
SimResponseFilter::SimResponseFilter(SimResponseFilter&&) noexcept = default;
SimResponseFilter& SimResponseFilter::operator=(SimResponseFilter&&) noexcept = default;

// The output carries the kLead samples of delay built into the taps, which a caller has to allow
// for when lining up signals.
double SimResponseFilter::process(double input) {
    return convolver_->process(input);
}

// Sums the taps' Fourier series at any frequency, counting time from tap kLead, so the lead does
// not show in the phase. A lone tap of 1 at kLead would give 1 at each frequency.
std::complex<double> SimResponseFilter::response(double frequency_hz, double sample_rate_hz) const {
    std::complex<double> sum;
    for (std::size_t n = 0; n < taps_.size(); ++n) {
        const double delay = static_cast<double>(n) - static_cast<double>(kLead);
        sum += taps_[n] * std::polar(1.0, -2.0 * std::numbers::pi * frequency_hz * delay / sample_rate_hz);
    }
    return sum;
}

// Runs from 0 Hz to Nyquist inclusive; at 48 kHz the last entry is 24000.
std::vector<double> sim_filter_frequencies(double sample_rate_hz) {
    constexpr std::size_t n = SimResponseFilter::kTaps;
    std::vector<double> frequencies(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k)
        frequencies[k] = static_cast<double>(k) * sample_rate_hz / static_cast<double>(n);
    return frequencies;
}

// Only the response is shared. Each call builds a new filter, so no two callers share a convolver.
SimResponseFilter sim_floor_filter(const SimRoom& room, const SimPoint& mic, double sample_rate_hz) {
    // The exact field costs a wavenumber integral per frequency, so each geometry's response is worked out
    // once in the process: every capture at a height, and every rig of the same room, shares it.
    using Key = std::array<double, 12>;
    static std::mutex mutex;
    static std::map<Key, std::vector<std::complex<double>>> responses;
    // The absorber's fields count as 0 for other floors, so rooms differing only in an unused
    // absorber share an entry.
    const Key key{room.speaker_x_m,
                  room.speaker_y_m,
                  room.speaker_z_m,
                  room.speed_of_sound_m_s,
                  static_cast<double>(room.floor),
                  room.floor == SimFloor::Absorber ? room.absorber.flow_resistivity_pa_s_m2 : 0.0,
                  room.floor == SimFloor::Absorber ? room.absorber.thickness_m : 0.0,
                  room.floor == SimFloor::Absorber ? room.absorber.air_gap_m : 0.0,
                  mic.x_m,
                  mic.y_m,
                  mic.z_m,
                  sample_rate_hz};
    {
        std::lock_guard lock(mutex);
        if (const auto found = responses.find(key); found != responses.end())
            return SimResponseFilter(found->second);
    }
    // A locally reacting layer on a rigid backing reflects fully at 0 Hz.
    std::vector<std::complex<double>> response;
    // The lock is not held here, so a slow integral does not block other geometries. Two threads
    // may work out the same response; emplace keeps the first.
    for (double f : sim_filter_frequencies(sample_rate_hz))
        response.push_back(f == 0.0 ? 1.0 : sim_floor_reflection(room, mic, f));
    std::lock_guard lock(mutex);
    // Bounds the memory. Clearing costs only recomputation, as filters already built hold their
    // own taps.
    if (responses.size() >= 512) responses.clear();
    responses.emplace(key, response);
    return SimResponseFilter(response);
}

namespace {

// The whole text must parse, so a trailing space or unit is refused. from_chars accepts "inf" and
// "nan", which the last two tests turn away.
Result<double> positive_number(std::string_view text, std::string_view what) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !(value > 0.0) || !std::isfinite(value))
        return fail(fmt::format("KELMO_SIM_FLOOR: the absorber's {} must be a positive number", what));
    return value;
}

// The loudspeaker's place as x:y:z in metres, above the floor.
Result<SimPoint> source_place(std::string_view text) {
    double axes[3] = {};
    std::string_view rest = text;
    // The first two parts end at a colon and the third takes all that is left, so in "1:2:3:4" the
    // leftover "3:4" fails to parse. The missing-colon test must come before the last substr,
    // because npos + 1 wraps to 0 and would read the same text again.
    for (int axis = 0; axis < 3; ++axis) {
        const auto colon = rest.find(':');
        const std::string_view part = axis < 2 ? rest.substr(0, colon) : rest;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), axes[axis]);
        const bool whole =
            error == std::errc{} && end == part.data() + part.size() && std::isfinite(axes[axis]);
        if (!whole || (axis < 2 && colon == std::string_view::npos))
            return fail(fmt::format("KELMO_SIM_SOURCE: \"{}\" is not <x>:<y>:<z> in metres", text));
        if (axis < 2) rest = rest.substr(colon + 1);
    }
    if (!(axes[2] > 0.0))
        return fail(
            fmt::format("KELMO_SIM_SOURCE: \"{}\" puts the loudspeaker on or below the floor (z = 0)", text));
    return SimPoint{axes[0], axes[1], axes[2]};
}

}  // namespace

// Works on its own copy of the room and returns it only if each setting parses. An unset or empty
// setting keeps the value passed in.
Result<SimRoom> sim_room_with_settings(SimRoom room, const std::function<const char*(const char*)>& lookup) {
    if (const char* floor = lookup("KELMO_SIM_FLOOR"); floor && *floor) {
        const std::string_view text = floor;
        if (text == "reflecting") {
            room.floor = SimFloor::Reflecting;
        } else if (text == "rigid") {
            room.floor = SimFloor::Rigid;
        } else if (text == "absorber" || text.starts_with("absorber:")) {
            room.floor = SimFloor::Absorber;
            if (text != "absorber") {
                // Skips the 9 characters of "absorber:". From "absorber:20000:0.05" come a flow
                // resistivity of 20000 and a thickness of 0.05; plain "absorber" keeps the layer
                // already in the room.
                const std::string_view rest = text.substr(9);
                const auto colon = rest.find(':');
                if (colon == std::string_view::npos)
                    return fail("KELMO_SIM_FLOOR: write absorber:<flow resistivity>:<thickness>");
                room.absorber.flow_resistivity_pa_s_m2 =
                    TRY(positive_number(rest.substr(0, colon), "flow resistivity"));
                room.absorber.thickness_m = TRY(positive_number(rest.substr(colon + 1), "thickness"));
            }
        } else {
            return fail(fmt::format("KELMO_SIM_FLOOR: \"{}\" is not reflecting, rigid or absorber", text));
        }
    }
    if (const char* source = lookup("KELMO_SIM_SOURCE"); source && *source) {
        const SimPoint place = TRY(source_place(source));
        room.speaker_x_m = place.x_m;
        room.speaker_y_m = place.y_m;
        room.speaker_z_m = place.z_m;
    }
    if (const char* tail = lookup("KELMO_SIM_TAIL"); tail && *tail) {
        const std::string_view text = tail;
        // "on" keeps the gain the room came with, so it does not bring back a tail whose gain is
        // already 0.
        if (text == "off") {
            room.tail_gain = 0.0;
        } else if (text != "on") {
            return fail(fmt::format("KELMO_SIM_TAIL: \"{}\" is not on or off", text));
        }
    }
    if (const char* seed = lookup("KELMO_SIM_ROOM_SEED"); seed && *seed) {
        const std::string_view text = seed;
        std::uint64_t value = 0;
        // Parsing into an unsigned type refuses a minus sign, and 2^64 is reported as out of range
        // rather than wrapped.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc{} || end != text.data() + text.size())
            return fail(
                fmt::format("KELMO_SIM_ROOM_SEED: \"{}\" is not a whole number from 0 to 2^64 - 1", text));
        room.room_seed = value;
    }
    return room;
}

void sim_fractional_delay_taps(double fraction, double (&taps)[32]) {
    constexpr double half = 16.0;
    for (int k = 0; k < 32; ++k) {
        const double x = static_cast<double>(k - 15) - fraction;
        const double sinc =
            std::abs(x) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double window = std::abs(x) >= half ? 0.0 : 0.5 * (1.0 + std::cos(std::numbers::pi * x / half));
        taps[k] = sinc * window;
    }
}

}  // namespace kelmo::hw
