/*
 * Builds the measurement signals: an exponential sweep or band-limited pink noise, picked by a
 * type name in upper or lower case. Both generators make raw samples, fade the ends and then
 * divide by the peak, so a returned signal has a largest magnitude of 1. The noise draws its
 * phases from a ChaCha8 stream with a fixed seed, which makes it repeatable for the same settings.
 * Settings that give too few samples or a silent signal come back as a failed result.
 */
#include "kelmo/core/stimulus.hpp"

#include <cmath>
#include <cstring>

#include "analysis_helpers.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/fft_utils.hpp"

namespace kelmo {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

std::uint32_t rotl(std::uint32_t v, int c) {
    // Valid for c from 1 to 31: a c of 0 would shift right by the full 32 bits, which is
    // undefined. The callers pass 16, 12, 8 and 7.
    return (v << c) | (v >> (32 - c));
}

void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 7);
}

// Put together with shifts, so the result depends on neither the host's byte order nor the
// alignment of p: bytes 1, 2, 0, 0 give 513.
std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// The input is taken by value, so the counter written into words 12 and 13 does not reach the
// caller's state.
std::array<std::uint32_t, 16> chacha8_block(std::array<std::uint32_t, 16> input, std::uint64_t counter) {
    input[12] = static_cast<std::uint32_t>(counter);
    input[13] = static_cast<std::uint32_t>(counter >> 32);
    auto x = input;
    // One pass is a column round followed by a diagonal round, so eight rounds take four passes.
    for (int round = 0; round < 8; round += 2) {
        quarter_round(x, 0, 4, 8, 12);
        quarter_round(x, 1, 5, 9, 13);
        quarter_round(x, 2, 6, 10, 14);
        quarter_round(x, 3, 7, 11, 15);
        quarter_round(x, 0, 5, 10, 15);
        quarter_round(x, 1, 6, 11, 12);
        quarter_round(x, 2, 7, 8, 13);
        quarter_round(x, 3, 4, 9, 14);
    }
    // Without adding the input back, the rounds could be run in reverse from the output to the
    // key.
    for (int i = 0; i < 16; ++i) x[i] += input[i];
    return x;
}

// Multiplies the first and last `fade` samples by a raised-cosine gain rising from 0.
void apply_fades(std::vector<double>& x, double sample_rate_hz, double fade_s) {
    const std::uint64_t n = x.size();
    const std::uint64_t wanted = std::max<std::uint64_t>(1, rounded_count(sample_rate_hz * fade_s));
    // Capping at n / 2 keeps the two fades from overlapping: with n = 9 each covers at most 4
    // samples and the middle one is untouched.
    const std::uint64_t fade = std::min<std::uint64_t>(n / 2, wanted);
    for (std::uint64_t k = 0; k < fade; ++k) {
        // The gain is 0 at k = 0, 0.5 halfway, and stays just below 1 at the last faded sample.
        const double g = (1.0 - std::cos(static_cast<double>(k) * kPi / static_cast<double>(fade))) * 0.5;
        x[k] *= g;
        x[n - 1 - k] *= g;
    }
}

// Divides by the largest magnitude. A signal without a positive peak is silent; a signal that still holds a
// non-finite sample is refused too, since it must never reach a loudspeaker.
Status peak_normalise(std::vector<double>& x) {
    double peak = 0.0;
    for (double v : x) {
        const double a = std::fabs(v);
        // A NaN fails this comparison and is passed over, which is why the separate finite check
        // below is needed. A signal of nothing but NaN keeps a peak of 0 and is reported as
        // silent.
        if (a > peak) peak = a;
    }
    if (!(peak > 0.0)) return fail("generated stimulus is silent");
    for (double v : x)
        if (!std::isfinite(v)) return fail("generated stimulus holds a non-finite sample");
    for (auto& v : x) v /= peak;
    return {};
}

}  // namespace

// Words 0 to 3 are constants, 4 to 11 the key and 14 to 15 the nonce. Words 12 and 13 are left to
// chacha8_block, which puts the block counter there.
ChaCha8::ChaCha8(const std::array<std::uint8_t, 32>& key, std::uint64_t nonce) {
    input_[0] = 0x61707865;
    input_[1] = 0x3320646e;
    input_[2] = 0x79622d32;
    input_[3] = 0x6b206574;
    for (int i = 0; i < 8; ++i) input_[4 + i] = load_le32(key.data() + 4 * i);
    input_[14] = static_cast<std::uint32_t>(nonce);
    input_[15] = static_cast<std::uint32_t>(nonce >> 32);
}

// The seed fills the first eight key bytes, lowest first, and the rest stay zero: seed 258 gives
// 2, 1, 0 and so on. Equal seeds therefore give equal streams.
ChaCha8 ChaCha8::from_seed(std::uint64_t seed) {
    std::array<std::uint8_t, 32> key{};
    for (int i = 0; i < 8; ++i) key[i] = static_cast<std::uint8_t>(seed >> (8 * i));
    return ChaCha8(key, 0);
}

void ChaCha8::refill() {
    words_ = chacha8_block(input_, counter_);
    ++counter_;
    used_ = 0;
}

std::uint32_t ChaCha8::next_u32() {
    // A value of 16 means the block is spent; a new one is made when a word is asked for, not when
    // the last is handed out.
    if (used_ == 16) refill();
    return words_[used_++];
}

std::uint64_t ChaCha8::next_u64() {
    // Two statements fix the order of the draws, so the first word is always the low half. Inside
    // one expression the order of the calls would be unspecified.
    const std::uint64_t w0 = next_u32();
    const std::uint64_t w1 = next_u32();
    return (w1 << 32) | w0;
}

// Gives any block by its number and leaves counter_, words_ and used_ alone, so it does not
// disturb the stream read through next_u32.
std::array<std::uint8_t, 64> ChaCha8::block(std::uint64_t counter) const {
    const auto words = chacha8_block(input_, counter);
    std::array<std::uint8_t, 64> out{};
    for (int i = 0; i < 16; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    return out;
}

void remove_mean(std::vector<double>& values) {
    if (values.empty()) return;
    // Negative zero is the exact neutral element of addition; a start of +0.0 would turn a sum of
    // negative zeros positive.
    double sum = -0.0;
    for (double v : values) sum += v;
    const double mean = sum / static_cast<double>(values.size());
    for (auto& v : values) v -= mean;
}

Result<std::vector<double>> generate_measurement_stimulus(std::string_view stimulus_type,
                                                          const StimulusSettings& s) {
    const std::string type = ascii_lower(stimulus_type);
    if (type == "sweep")
        return generate_exponential_sweep(s.duration_s, s.sample_rate_hz, s.fmin_hz, s.fmax_hz,
                                          s.low_boost_coeff);
    if (type == "pinknoise")
        return generate_band_limited_pink_noise(s.duration_s, s.sample_rate_hz, s.fmin_hz, s.fmax_hz);
    return fail("unsupported stimulus type: " + line_text(type));
}

Result<std::vector<double>> generate_exponential_sweep(double duration_s, double sample_rate_hz,
                                                       double fmin_hz, double fmax_hz,
                                                       double low_boost_coeff) {
    const double c = low_boost_coeff;
    // Written as a negated range so that NaN is refused too. A coefficient below 1 lets the
    // recursion further down decay.
    if (!(c >= 0.0 && c < 1.0)) return fail("low_boost_coeff must satisfy 0 <= coeff < 1");
    const std::uint64_t n = sample_count(duration_s, sample_rate_hz);
    if (n < 8) return fail("stimulus duration is too short");
    // L is the time in which the frequency grows by a factor of e: 20 Hz to 20000 Hz in 10 s gives
    // 10 / 6.908 = 1.448 s. Equal limits make L infinite and the samples NaN, which peak_normalise
    // then refuses.
    const double L = duration_s / std::log(fmax_hz / fmin_hz);
    const double K = (fmin_hz * kTwoPi) * L;
    std::vector<double> x(n);
    for (std::uint64_t j = 0; j < n; ++j)
        x[j] = std::sin((std::exp((static_cast<double>(j) / sample_rate_hz) / L) - 1.0) * K);
    if (c > 0.0) {
        double y = 0.0;
        // A one-pole recursion that lifts low frequencies: its gain is 1 / (1 - c) at 0 Hz and 1 /
        // (1 + c) at half the sample rate, so c = 0.5 gives 2 and about 0.67.
        for (auto& v : x) {
            y = y * c + v;
            v = y;
        }
    }
    apply_fades(x, sample_rate_hz, 0.002);
    TRY(peak_normalise(x));
    return x;
}

Result<std::vector<double>> generate_band_limited_pink_noise(double duration_s, double sample_rate_hz,
                                                             double fmin_hz, double fmax_hz) {
    const std::uint64_t n = sample_count(duration_s, sample_rate_hz);
    if (n < 8) return fail("pink-noise stimulus duration is too short");
    ComplexVector spectrum(n);
    ChaCha8 rng = ChaCha8::from_seed(kPinkNoiseSeed);
    const double nd = static_cast<double>(n);
    for (std::uint64_t l = 1; l <= n / 2; ++l) {
        const double f = (static_cast<double>(l) * sample_rate_hz) / nd;
        // Bins out of band are skipped before the draw and use up no random numbers, so moving
        // fmin_hz changes which phase a given bin gets. If no bin is in band, the spectrum stays
        // zero and peak_normalise fails.
        if (f < fmin_hz || f > fmax_hz) continue;
        const std::uint64_t d = rng.next_u64();
        // The top 53 bits fit a double exactly, which gives u in [0, 1) and a phase over one full
        // turn.
        const double u = static_cast<double>(d >> 11) * 0x1.0p-53;
        const double phase = (u + u) * kPi;
        // Amplitude 1 / sqrt(f) means power 1 / f, hence equal power per octave.
        const double a = 1.0 / std::sqrt(f);
        spectrum[l] = Complex(a * std::cos(phase), std::sin(phase) * a);
        // The conjugate mirror makes the time signal real. For even n the middle bin is its own
        // mirror and must not be overwritten: with n = 8, bin 3 also sets bin 5, but bin 4 is set
        // once.
        if (l < n - l) spectrum[n - l] = Complex(a * std::cos(phase), -(std::sin(phase) * a));
    }
    {
        // A plan of its own, made and dropped for this one transform.
        const FftPlan plan(n, true);
        plan.execute(spectrum.data());
    }
    std::vector<double> s(n);
    for (std::uint64_t t = 0; t < n; ++t) s[t] = spectrum[t].real() / nd;
    // Has to come before the fades: taking the mean off afterwards would lift the faded ends away
    // from zero.
    remove_mean(s);
    apply_fades(s, sample_rate_hz, 0.01);
    TRY(peak_normalise(s));
    return s;
}

}  // namespace kelmo
