// One analysis job as the node fits it: a 4x4_18mic batch at 20 and 50 mm (32 microphone positions) over the
// result file's whole 10 Hz grid from 100 Hz to 5 kHz (491 frequencies), the loudspeaker 1.0 m from the array
// at 30 degrees over a porous layer (10 kPa s/m2, 50 mm), the pressures the exact field's from the
// wavenumber integral with noise 40 dB below them. Estimated on one core, timed in CPU time beside the NumPy
// and SciPy anchor (impedance_anchor.py, run with Debian's /usr/bin/python3) fitting the same job body by the
// same method: the target is at most half the anchor's time and under 1 s. The longest stretch of work
// between two looks at the stop request is reported too (the node's cancel waits for it; target: 100 ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <numbers>
#include <random>
#include <string>

#include "kelmo/core/air.hpp"
#include "kelmo/core/estimate/surface_impedance.hpp"
#include "kelmo/core/point_source_field.hpp"
#include "kelmo/core/porous_absorber.hpp"
#include "kelmo/core/profiles.hpp"

namespace {

using Complex = std::complex<double>;

double cpu_seconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

kelmo::ImpedanceJob batch_job() {
    const auto profile = kelmo::measurement_profile("4x4_18mic").value();
    kelmo::ImpedanceJob job;
    job.temperature = 290.75;
    for (int f = 100; f <= 5000; f += 10) job.frequencies.push_back(f);
    // Centred as the job builder centres them: the heights' middle, 35 mm above the floor, is the origin.
    for (double z : {0.020, 0.050})
        for (const auto& [x, y] : profile.mic_positions_m) job.microphones.push_back({x, y, z - 0.035});
    job.surface_vertices = {
        {0.3, 0.3, -0.035}, {-0.3, 0.3, -0.035}, {-0.3, -0.3, -0.035}, {0.3, -0.3, -0.035}};
    const double c = kelmo::speed_of_sound_m_s(job.temperature);
    const double e = std::numbers::pi / 6.0;
    const double sx = std::cos(e) * 0.8, sy = std::cos(e) * 0.6, sz = 0.035 + std::sin(e);
    std::mt19937_64 rng(45);
    std::normal_distribution<double> normal;
    job.pressures.assign(job.microphones.size(), {});
    for (double f : job.frequencies) {
        const double k = 2.0 * std::numbers::pi * f / c;
        const Complex beta = 1.0 / kelmo::porous_layer_impedance({10000.0, 0.05}, f, c);
        std::vector<Complex> row;
        double power = 0.0;
        for (const auto& m : job.microphones) {
            const kelmo::FieldGeometry at{std::hypot(m[0] - sx, m[1] - sy), m[2] + 0.035, sz};
            row.push_back(0.02 * kelmo::point_source_pressure(at, k, beta));
            power += std::norm(row.back()) / static_cast<double>(job.microphones.size());
        }
        const double sd = std::sqrt(power * 1e-4 / 2.0);
        for (std::size_t i = 0; i < row.size(); ++i)
            job.pressures[i].push_back(row[i] + sd * Complex(normal(rng), normal(rng)));
    }
    return job;
}

const kelmo::ImpedanceJob& the_job() {
    static const kelmo::ImpedanceJob job = batch_job();
    return job;
}

double g_estimate_cpu_s = 0.0, g_longest_gap_s = 0.0;

void BM_EstimateSurfaceImpedance(benchmark::State& state) {
    const kelmo::ImpedanceJob& job = the_job();
    for (auto _ : state) {
        double last = cpu_seconds(), longest = 0.0;
        const kelmo::EstimateControl watch{[&] {
                                               const double now = cpu_seconds();
                                               longest = std::max(longest, now - last);
                                               last = now;
                                               return false;
                                           },
                                           {}};
        const double begin = cpu_seconds();
        auto estimate = kelmo::estimate_surface_impedance(job, watch);
        g_estimate_cpu_s = g_estimate_cpu_s == 0.0 ? cpu_seconds() - begin
                                                   : std::min(g_estimate_cpu_s, cpu_seconds() - begin);
        g_longest_gap_s = std::max(g_longest_gap_s, longest);
        if (!estimate) state.SkipWithError(estimate.error().message().c_str());
        benchmark::DoNotOptimize(estimate);
    }
    state.counters["longest_gap_ms"] = g_longest_gap_s * 1e3;
}
BENCHMARK(BM_EstimateSurfaceImpedance)->Unit(benchmark::kMillisecond)->Iterations(5);

// Runs the anchor on the same body and prints both times and the targets.
void compare_with_anchor() {
    const std::string path = std::string(KELMO_BINARY_DIR) + "/bench-impedance-job.json";
    std::ofstream(path) << kelmo::impedance_job_body(the_job());
    const std::string command =
        "/usr/bin/python3 " + std::string(KELMO_SOURCE_DIR) + "/bench/impedance_anchor.py " + path;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        std::printf("anchor: could not run %s\n", command.c_str());
        return;
    }
    double anchor = 0.0;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::fputs(line, stdout);
        std::sscanf(line, "anchor_cpu_s %lf", &anchor);
    }
    if (pclose(pipe) != 0 || anchor <= 0.0) {
        std::printf("anchor: failed (is python3-scipy installed? scripts/bootstrap installs it)\n");
        return;
    }
    std::printf(
        "estimate %.3f s CPU, anchor %.3f s CPU: %.2f of the anchor's time (target: at most 0.5), "
        "%s 1 s; longest work between stop checks %.1f ms (target: under 100 ms)\n",
        g_estimate_cpu_s, anchor, g_estimate_cpu_s / anchor, g_estimate_cpu_s < 1.0 ? "under" : "NOT under",
        g_longest_gap_s * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compare_with_anchor();
    return 0;
}
