// `read_text_file` on a cached preview of 50 and of 100 MB: the command's own work (read, UTF-8 check) and
// its answer (the whole file as one JSON string, made whole or handed on in pieces), beside the anchor of
// reading the same bytes as `cat` does.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_answer.hpp"
#include "kelmo/gui/file_reading.hpp"

namespace {

// A preview as the runner writes one: compact JSON, every sample of the captures as a number.
struct Preview {
    std::filesystem::path path;
    std::size_t size = 0;
    explicit Preview(std::size_t megabytes) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelmo-file-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path = std::filesystem::path(pattern) / "preview.json";
        std::string text = R"({"displayName":"Room 1 – Höhe 20 mm","channels":[)";
        std::uint32_t seed = 1;
        for (int channel = 0; text.size() < megabytes * 1'000'000; ++channel) {
            text += fmt::format(R"({}{{"name":"mic {:02}","sampleRateHz":48000,"samples":[)",
                                channel ? "," : "", channel + 1);
            for (int i = 0; i < 100'000; ++i) {
                seed = seed * 1664525u + 1013904223u;
                text +=
                    fmt::format("{}{:.6f}", i ? "," : "", (static_cast<double>(seed >> 8) / (1 << 24)) - 0.5);
            }
            text += "]}";
        }
        text += "]}";
        std::ofstream(path, std::ios::binary) << text;
        size = text.size();
    }
    ~Preview() {
        std::error_code ec;
        std::filesystem::remove_all(path.parent_path(), ec);
    }
};

// The preview of the benchmark's size (its argument, in MB), written once.
const Preview& preview(const benchmark::State& state) {
    static std::map<std::int64_t, std::unique_ptr<Preview>> previews;
    auto& slot = previews[state.range(0)];
    if (!slot) slot = std::make_unique<Preview>(static_cast<std::size_t>(state.range(0)));
    return *slot;
}

void finish(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * preview(state).size));
    state.counters["MB"] = static_cast<double>(preview(state).size) / 1e6;
}

// The anchor: the file's bytes read into memory once more, as `cat` reads them.
void BM_CatOfTheFile(benchmark::State& state) {
    std::vector<char> buffer(1 << 17);
    preview(state);
    for (auto _ : state) {
        const int fd = ::open(preview(state).path.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t total = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            total += static_cast<std::size_t>(n);
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    finish(state);
}

// The command's result: the file's text, checked to be UTF-8.
void BM_ReadTextFile(benchmark::State& state) {
    preview(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(kelmo::gui::read_text_file(preview(state).path.string()).value());
    finish(state);
}

// The command's answer as it was made before: the text read, checked, then quoted into a second buffer.
void BM_ReadTextFileAnswerThenQuoted(benchmark::State& state) {
    preview(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            kelmo::gui::answer(kelmo::gui::read_text_file(preview(state).path.string())).value());
    finish(state);
}

// The command's answer as the dispatcher hands it on: the text as one JSON string, made where it is read.
void BM_ReadTextFileAnswer(benchmark::State& state) {
    preview(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(kelmo::gui::read_text_file_literal(preview(state).path.string()).value());
    finish(state);
}

using kelmo::gui::TextFileLiteral;

// The first half of the answer sent while it is made: the file read and checked, the answer's length found;
// by the caller alone, or shared with the blocking pool as the command shares it.
void checked(benchmark::State& state, const TextFileLiteral::Helpers& helpers) {
    preview(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            TextFileLiteral::open(preview(state).path.string(), helpers).value()->size());
    finish(state);
}

// The whole answer sent while it is made (to a sink that only counts its bytes, so that the thread reading
// ahead of it sets the pace): checked, then read, checked and escaped again piece by piece.
void streamed(benchmark::State& state, const TextFileLiteral::Helpers& helpers) {
    preview(state);
    for (auto _ : state) {
        const auto literal = TextFileLiteral::open(preview(state).path.string(), helpers).value();
        std::size_t total = 0;
        const auto written = literal->write_to([&](std::string_view piece) {
            total += piece.size();
            return true;
        });
        if (!written || total != literal->size()) std::abort();
        benchmark::DoNotOptimize(total);
    }
    finish(state);
}

void BM_ReadTextFileChecked(benchmark::State& state) {
    checked(state, {});
}
void BM_ReadTextFileCheckedInParts(benchmark::State& state) {
    checked(state, kelmo::gui::pool_check_helpers());
}
void BM_ReadTextFileStreamed(benchmark::State& state) {
    streamed(state, {});
}
void BM_ReadTextFileStreamedInParts(benchmark::State& state) {
    streamed(state, kelmo::gui::pool_check_helpers());
}

BENCHMARK(BM_CatOfTheFile)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTextFile)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTextFileAnswerThenQuoted)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTextFileAnswer)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTextFileChecked)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTextFileCheckedInParts)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTextFileStreamed)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTextFileStreamedInParts)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
