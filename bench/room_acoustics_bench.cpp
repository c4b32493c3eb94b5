// The room acoustics of one result file on the analysis worker pool, with its decay times and, on the same
// captures, with them left out: the difference is the decay work (band filters and fits) that the size
// limit bounds. Two requests: the measurement tab's default batch, and the largest batch under the limit of
// the shape with the most decay work per unit of size: a short sweep before a long silence, so that the
// whole capture is decay, over the widest range of the 4x4 array (24 bands), on the fewest heights that
// reach the limit with at most 10 s of silence.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "analysis_internal.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/stimulus.hpp"
#include "kelmo/core/worker_pool.hpp"

namespace {

using namespace kelmo;

struct Request {
    double fs;
    std::uint64_t channels;
    double stimulus_s;
    double fmin_hz;
    double fmax_hz;
    // Heights and silence; 0 heights for the largest batch under the size limit.
    std::uint64_t positions;
    double silence_s;
};

const Request kRequests[] = {
    // 4x4 array (16 channels at 24 kHz), 5 s sweep, 80 .. 4050 Hz (16 bands), two heights, 1 s of silence.
    {24000, 16, 5.0, 80, 4050, 2, 1.0},
    // 4x4 array, 1 s sweep, 40 .. 11900 Hz (24 bands), up to 10 s of silence.
    {24000, 16, 1.0, 40, 11900, 0, 10.0},
};

struct Batch {
    std::vector<Capture> captures;
    std::vector<double> stimulus;
    std::uint64_t positions = 0;
    std::uint64_t size = 0;
};

// A direct sound 2 ms late and a diffuse tail (a feedback comb falling 60 dB in 0.5 s) over a noise floor,
// the same on every channel but one sample later per channel.
Batch batch_of(const Request& request) {
    Batch batch;
    batch.stimulus = generate_measurement_stimulus("sweep", {.duration_s = request.stimulus_s,
                                                             .sample_rate_hz = request.fs,
                                                             .fmin_hz = request.fmin_hz,
                                                             .fmax_hz = request.fmax_hz})
                         .value();
    const std::uint64_t bands = one_third_octave_centers({.sample_rate_hz = request.fs,
                                                          .fmin_hz = request.fmin_hz,
                                                          .fmax_hz = request.fmax_hz,
                                                          .stimulus_type = "sweep"})
                                    .size();
    auto frames = static_cast<std::uint64_t>(
        std::llround(static_cast<double>(batch.stimulus.size()) + request.silence_s * request.fs));
    batch.positions = request.positions;
    if (batch.positions == 0) {
        const std::uint64_t most = frames * bands * request.channels;
        batch.positions = (kRoomDecaySizeLimit + most - 1) / most;
        frames = kRoomDecaySizeLimit / (batch.positions * bands * request.channels);
    }
    batch.size = frames * bands * batch.positions * request.channels;

    const auto delay = static_cast<std::size_t>(0.002 * request.fs);
    const auto comb = static_cast<std::size_t>(0.03 * request.fs);
    const double feedback = std::pow(10.0, -3.0 * 0.03 / 0.5);
    auto rng = ChaCha8::from_seed(11);
    std::vector<double> signal(frames + request.channels, 0.0);
    for (std::size_t k = 0; k < signal.size(); ++k) {
        const double u = static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53 - 0.5;
        double v = 1e-4 * u;
        if (k >= delay && k - delay < batch.stimulus.size()) v += batch.stimulus[k - delay];
        if (k >= comb) v += feedback * signal[k - comb];
        signal[k] = v;
    }
    Capture capture(frames, std::vector<double>(request.channels));
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < request.channels; ++c) capture[f][c] = signal[f + request.channels - c];
    batch.captures.assign(batch.positions, capture);
    return batch;
}

void BM_RoomAcousticsOfOneResult(benchmark::State& state) {
    const Request& request = kRequests[state.range(0)];
    const bool with_decay = state.range(1) != 0;
    const Batch batch = batch_of(request);
    const analysis_detail::CaptureChannels captures(batch.captures, 0, request.channels);
    WorkerPool pool(analysis_worker_count());
    std::string method;
    for (auto _ : state) {
        const auto analysis = analysis_detail::room_acoustics(
            captures, batch.stimulus,
            {.sample_rate_hz = request.fs,
             .fmin_hz = request.fmin_hz,
             .fmax_hz = request.fmax_hz,
             .stimulus_type = "sweep"},
            {.positions = batch.positions, .repeats = 1, .channels = request.channels}, pool,
            with_decay ? std::numeric_limits<std::uint64_t>::max() : 0);
        method = analysis.room.method;
        benchmark::DoNotOptimize(analysis);
    }
    state.counters["size_M"] = static_cast<double>(batch.size) / 1e6;
    state.counters["positions"] = static_cast<double>(batch.positions);
    state.counters["workers"] = static_cast<double>(pool.size());
    state.SetLabel(method);
}

BENCHMARK(BM_RoomAcousticsOfOneResult)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(2)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
