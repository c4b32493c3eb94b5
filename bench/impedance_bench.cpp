// One analysis job of the size the interface sends: 200 frequencies from 125 Hz to 4 kHz of a 4x4_18mic batch
// at 20 and 50 mm (32 microphone positions), 2500 epochs at the learning rate 0.001 (the interface's
// defaults), estimated on one core. The pressures are the model's own for a porous floor, with a little
// noise.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "kelmo/core/air.hpp"
#include "kelmo/core/estimate/surface_impedance.hpp"
#include "kelmo/core/porous_absorber.hpp"
#include "kelmo/core/profiles.hpp"

namespace {

kelmo::ImpedanceJob batch_job() {
    using Complex = std::complex<double>;
    const auto profile = kelmo::measurement_profile("4x4_18mic").value();
    kelmo::ImpedanceJob job;
    job.temperature = 290.75;
    for (int k = 0; k < 200; ++k) job.frequencies.push_back(125.0 + (4000.0 - 125.0) * k / 199.0);
    // Centred as the job builder centres them: the heights' middle, 35 mm above the floor, is the origin.
    for (double z : {0.020, 0.050})
        for (const auto& [x, y] : profile.mic_positions_m) job.microphones.push_back({x, y, z - 0.035});
    job.surface_vertices = {{0.0375, 0.0375, -0.035},
                            {-0.0375, 0.0375, -0.035},
                            {-0.0375, -0.0375, -0.035},
                            {0.0375, -0.0375, -0.035}};
    const double c = kelmo::speed_of_sound_m_s(job.temperature);
    const std::array<double, 3> source{0.9, 0.6, 0.315};
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto noise = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * 1e-3;
    };
    job.pressures.assign(job.microphones.size(), {});
    for (double f : job.frequencies) {
        const double k = 2.0 * std::numbers::pi * f / c;
        const Complex zeta = kelmo::porous_layer_impedance({10000.0, 0.05}, f, c);
        for (std::size_t i = 0; i < job.microphones.size(); ++i) {
            const auto& m = job.microphones[i];
            const double h = m[2] + 0.035, hs = source[2] + 0.035;
            const double d = std::hypot(m[0] - source[0], m[1] - source[1]);
            const double r1 = std::hypot(d, h - hs), r2 = std::hypot(d, h + hs);
            const double cos_theta = (h + hs) / r2;
            const Complex r = (zeta * cos_theta - 1.0) / (zeta * cos_theta + 1.0);
            job.pressures[i].push_back(std::polar(1.0 / r1, -k * r1) + r * std::polar(1.0 / r2, -k * r2) +
                                       Complex{noise(), noise()});
        }
    }
    return job;
}

void BM_EstimateSurfaceImpedance(benchmark::State& state) {
    const kelmo::ImpedanceJob job = batch_job();
    for (auto _ : state) {
        auto estimate = kelmo::estimate_surface_impedance(job, {});
        if (!estimate) state.SkipWithError(estimate.error().message().c_str());
        benchmark::DoNotOptimize(estimate);
    }
}
BENCHMARK(BM_EstimateSurfaceImpedance)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
