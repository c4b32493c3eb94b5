// Writing a result file of the 4x4_18mic array: 16 channels at two heights, a few thousand frequencies of
// complex pressures, in the pretty form the runner saves.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "kelmo/core/types.hpp"

namespace {

// Times the pretty writing of one synthetic result payload. The builder fills 32 microphone rows
// (2 heights of 16 channels) with generated numbers, keeping pressures, coordinates and room
// acoustics in the same row order. The benchmark builds the payload once before its loop, then
// writes it anew in each iteration and counts the bytes.
kelmo::ExportPayload result_file_payload() {
    constexpr std::size_t kChannels = 16, kPositions = 2, kFrequencies = 3000, kBands = 21;
    kelmo::ExportPayload p;
    p.schema_version = "1.0";
    p.client_measurement_id = "3f2c1a9e-7b4d-4e21-9a6f-0c8d5e4b2a17";
    p.temperature = 290.75;
    // The state must not start at zero: xorshift would then return zero for ever.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto next = [&state] {  // xorshift: varied digits like real spectra
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The shift leaves 53 bits, as many as a double holds exactly; dividing by 2^53 and
        // subtracting 0.5 gives values from -0.5 up to but not including 0.5.
        return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    };
    for (std::size_t f = 0; f < kFrequencies; ++f)
        p.frequencies.push_back(20.0 + 10.0 * static_cast<double>(f));
    for (std::size_t pos = 0; pos < kPositions; ++pos) {
        for (std::size_t ch = 0; ch < kChannels; ++ch) {
            // Channel 6 is column 2, row 1, so x = 0.025 and y = -0.025; z is just under 0.02 or
            // 0.05.
            p.coordinates.push_back({0.05 * static_cast<double>(ch % 4) - 0.075,
                                     0.05 * static_cast<double>(ch / 4) - 0.075,
                                     0.02 + 0.03 * static_cast<double>(pos) - 1e-7});
            kelmo::Row re, im;
            for (std::size_t f = 0; f < kFrequencies; ++f) {
                // Real and imaginary parts take turns on one sequence, so reordering the calls
                // changes every later number.
                re.push_back(next());
                im.push_back(next());
            }
            p.pressures.real.push_back(std::move(re));
            p.pressures.imag.push_back(std::move(im));
            p.room_acoustics.drr_db.push_back(next() * 20.0);
            p.room_acoustics.direct_peak_time_ms.push_back(3.0 + next());
        }
    }
    p.impedance.real.assign(kFrequencies, 1.0);
    p.impedance.imag.assign(kFrequencies, 0.0);
    // Three steps double the frequency: b = 0 gives 50, b = 3 gives 100 and b = 20 about 5080.
    for (std::size_t b = 0; b < kBands; ++b)
        p.reference_quality.frequencies_hz.push_back(50.0 * std::pow(2.0, static_cast<double>(b) / 3.0));
    // A copy, so it has to follow the loop that fills the list.
    p.room_acoustics.one_third_octave_rt.center_frequencies_hz = p.reference_quality.frequencies_hz;
    auto& rt = p.room_acoustics.one_third_octave_rt;
    for (std::size_t row = 0; row < kPositions * kChannels; ++row) {
        kelmo::Row edt, t20, t30;
        for (std::size_t b = 0; b < kBands; ++b) {
            edt.push_back(0.5 + next() * 0.2);
            t20.push_back(0.5 + next() * 0.2);
            t30.push_back(0.5 + next() * 0.2);
        }
        rt.edt_s.push_back(std::move(edt));
        rt.t20_s.push_back(std::move(t20));
        rt.t30_s.push_back(std::move(t30));
    }
    // Derived from the coordinates, so all 32 must be in place by now.
    p.surface_vertices = kelmo::surface_vertices(p.coordinates);
    return p;
}

void BM_WriteResultFilePretty(benchmark::State& state) {
    const kelmo::ExportPayload payload = result_file_payload();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = kelmo::json::write_pretty(payload);
        // Summed over the iterations, hence no multiplication below.
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteResultFilePretty)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
