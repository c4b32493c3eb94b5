// Typed reading of a calibration-shaped document (a few texts and a 19,961 x 16 matrix of doubles, written
// pretty) beside nlohmann-json's DOM parse of the same text, and writing it back.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "kelmo/core/json.hpp"

namespace {

// Times reading and writing one JSON text by typed records, by a generic parse and by
// nlohmann-json. The record macro ties the struct's members to their keys, make_doc fills one
// record, and document() turns it into the text that the three reading benchmarks share. The two
// writing benchmarks prepare their record or DOM before the timed loop, so that only the writing
// is measured. Each reports bytes per second beside its time.
struct CalibrationDoc {
    std::string profile;
    std::string serial_suffix;
    std::string source_file;
    std::string units;
    std::vector<double> frequencies;
    std::vector<std::vector<double>> sensitivity;
};
KELMO_JSON_RECORD(CalibrationDoc, "CalibrationDoc", field("profile", &CalibrationDoc::profile),
                  field("serialSuffix", &CalibrationDoc::serial_suffix),
                  field("sourceFile", &CalibrationDoc::source_file), field("units", &CalibrationDoc::units),
                  field("frequencies", &CalibrationDoc::frequencies),
                  field("sensitivity", &CalibrationDoc::sensitivity));

CalibrationDoc make_doc() {
    CalibrationDoc doc{"4x4_18mic", "A1", "QVR18MIC_A1_plane_wave_sensitivity.mat", "Pa/count", {}, {}};
    // The fixed seed gives the same numbers in each run with the same standard library, which
    // keeps text size and timings comparable.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> value(-0.05, 0.05);
    constexpr std::size_t kRows = 19961;
    doc.frequencies.reserve(kRows);
    doc.sensitivity.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
        // Steps of 0.5 from 20.0: the last row, i = 19960, gets 10000.0.
        doc.frequencies.push_back(20.0 + 0.5 * static_cast<double>(i));
        std::vector<double> row(16);
        for (auto& v : row) v = value(rng);
        doc.sensitivity.push_back(std::move(row));
    }
    return doc;
}

const std::string& document() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Callers fetch it before their loop, which keeps the building out of the timing.
    static const std::string text = kelmo::json::write_pretty(make_doc());
    return text;
}

void TypedRead(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto doc = kelmo::json::read<CalibrationDoc>(text);
        if (!doc) state.SkipWithError(doc.error().message().c_str());
        // Keeps the compiler from dropping a result nobody reads. The record is also destroyed
        // inside the iteration, so freeing its rows counts in the time.
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void GenericParse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto v = kelmo::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void NlohmannDomParse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void WritePretty(benchmark::State& state) {
    const CalibrationDoc doc = make_doc();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = kelmo::json::write_pretty(doc);
        // Overwritten, not summed: each pass writes the same record, so the last size times the
        // iterations gives the total.
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void NlohmannDump(benchmark::State& state) {
    const nlohmann::json dom = nlohmann::json::parse(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = dom.dump(2);
        // Measured on this output, since its layout and length need not match the text that was
        // parsed.
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(TypedRead)->Unit(benchmark::kMillisecond);
BENCHMARK(GenericParse)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannDomParse)->Unit(benchmark::kMillisecond);
BENCHMARK(WritePretty)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannDump)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
