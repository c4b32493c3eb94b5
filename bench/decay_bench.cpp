// The decay-time stage of the room acoustics for one averaged response: every one-third-octave band
// filtered and its decay fitted. The backward Butterworth bands beside the ideal FFT band split they
// replaced (one forward transform of the response, one inverse per band), on the responses of short
// captures: 1.8 s at 8 kHz (14 bands, 125 Hz ... 2.5 kHz) and at 32 kHz (18 bands, 125 Hz ... 6.3 kHz).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/fft_utils.hpp"
#include "kelmo/core/stimulus.hpp"
#include "room_decay.hpp"

namespace {

using namespace kelmo;
using namespace kelmo::analysis_detail;

struct Setup {
    double fs;
    double fmax;
};
const Setup kSetups[] = {{8000, 3000}, {32000, 8000}};

// A direct sound and a diffuse tail decaying 60 dB in 0.5 s.
std::vector<double> room_response(double fs) {
    // 14400 samples at 8 kHz, 57600 at 32 kHz; the first 40 stay zero, ahead of the direct sound.
    std::vector<double> a(static_cast<std::size_t>(1.8 * fs), 0.0);
    // The fixed seed gives both benchmarks the same response, so their times compare.
    auto rng = ChaCha8::from_seed(5);
    for (std::size_t k = 40; k < a.size(); ++k) {
        // The top 53 bits scaled by 2^-53 lie in [0, 1), so u lies in [-0.5, 0.5).
        const double u = static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53 - 0.5;
        // The exponent reaches -ln(1000), a factor of 0.001 or 60 dB, at k - 40 = 0.5 fs: 4000
        // samples at 8 kHz.
        a[k] = u * std::exp(-6.907755278982137 * static_cast<double>(k - 40) / fs / 0.5);
    }
    // Replaces the first noise sample; at 20 times the noise's bound it is the clear peak, and
    // both benchmarks' range.peak must name this index.
    a[40] = 10.0;
    return a;
}

void BM_DecayBandsBackwardButterworth(benchmark::State& state) {
    const Setup& s = kSetups[state.range(0)];
    const auto a = room_response(s.fs);
    const auto centers = one_third_octave_centers(
        {.sample_rate_hz = s.fs, .fmin_hz = 100, .fmax_hz = s.fmax, .stimulus_type = "sweep"});
    std::vector<ThirdOctaveBand> bands;
    for (double fc : centers) bands.push_back(third_octave_band(s.fs, fc));
    const DecayRange range{.peak = 40,
                           .usable = a.size(),
                           .sample_rate_hz = s.fs,
                           .lengths = {.noise = static_cast<std::size_t>(0.1 * s.fs),
                                       .shortest = static_cast<std::size_t>(0.05 * s.fs)}};
    std::vector<double> b;
    for (auto _ : state) {
        // The band filters are designed before the timing, so an iteration covers filtering and
        // fitting only.
        for (const auto& band : bands) {
            filter_band_backwards(band, a, b);
            benchmark::DoNotOptimize(band_decay_times(b, range));
        }
    }
}

void BM_DecayBandsIdealFft(benchmark::State& state) {
    const Setup& s = kSetups[state.range(0)];
    const auto a = room_response(s.fs);
    const auto centers = one_third_octave_centers(
        {.sample_rate_hz = s.fs, .fmin_hz = 100, .fmax_hz = s.fmax, .stimulus_type = "sweep"});
    const DecayRange range{.peak = 40,
                           .usable = a.size(),
                           .sample_rate_hz = s.fs,
                           .lengths = {.noise = static_cast<std::size_t>(0.1 * s.fs),
                                       .shortest = static_cast<std::size_t>(0.05 * s.fs)}};
    const std::size_t n = static_cast<std::size_t>(next_pow2(a.size()));
    RealVector scratch(n);
    ComplexVector spectrum(n / 2 + 1), masked(n / 2 + 1);
    std::vector<double> b;
    for (auto _ : state) {
        // The inverse transforms below write into scratch, so each iteration must restore both the
        // response and its zero padding.
        std::copy(a.begin(), a.end(), scratch.begin());
        std::fill(scratch.begin() + static_cast<std::ptrdiff_t>(a.size()), scratch.end(), 0.0);
        real_fft_plan(n, false)->forward(scratch.data(), spectrum.data());
        for (double fc : centers) {
            // A real signal's spectrum needs only bins 0 to n / 2. With n = 16384 at 8 kHz they
            // lie about 0.49 Hz apart.
            for (std::size_t k = 0; k <= n / 2; ++k) {
                const double f = static_cast<double>(k) * s.fs / static_cast<double>(n);
                const bool in = f >= fc / kThirdOctaveBandFactor && f <= fc * kThirdOctaveBandFactor;
                // The transforms are unnormalised, so a forward and an inverse together scale by
                // n, which is divided out here. Writing to masked keeps spectrum whole for the
                // next band.
                masked[k] = in ? spectrum[k] / static_cast<double>(n) : Complex(0.0, 0.0);
            }
            real_fft_plan(n, true)->inverse(masked.data(), scratch.data());
            // Drops the padding, so that b has the a.size() samples range.usable promises.
            b.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(a.size()));
            benchmark::DoNotOptimize(band_decay_times(b, range));
        }
    }
}

// The arguments are indices into kSetups: 0 runs 8 kHz, 1 runs 32 kHz.
BENCHMARK(BM_DecayBandsBackwardButterworth)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecayBandsIdealFft)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
