// The local store on pools of 100 to 10,000 result files: every change rewrites the whole state file through
// its ".tmp" and ".bak" siblings, so a command's time grows with the pool. Reported per command, with the
// fitted growth, beside the floor of a change (one atomic replace of the same bytes) and, for the records'
// paths, the resolution of each one by itself that the changes did before.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "kelmo/gui/local_store.hpp"
#include "kelmo/gui/path_identity.hpp"
#include "kelmo/gui/state_file.hpp"
#include "store/path_resolver.hpp"

namespace {

using namespace kelmo::gui;

// A pool of `size` imported result files of one owner, each file present on disk, in a fresh folder.
// Made once per size and shared by the benchmarks (which leave it as large as they found it).
struct Pool {
    std::filesystem::path root;
    std::optional<LocalStore> store;
    std::vector<std::string> paths;

    explicit Pool(std::size_t size) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelmo-store-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        root = pattern;
        std::filesystem::create_directories(root / "results");
        LocalState state;
        const auto now = kelmo::from_system_time(std::chrono::system_clock::now());
        for (std::size_t i = 0; i < size; ++i) {
            const auto path = root / "results" / fmt::format("m{:05}.json", i);
            const std::string text = fmt::format(
                R"j({{"clientMeasurementId":"id-{}","metadata":{{"measurement":{{"measuredAt":"2026-06-06T20:39:12+02:00",)j"
                R"j("profile":"4x4_18mic","serialSuffix":"S1","frequencyMinHz":20,"frequencyMaxHz":8000,)j"
                R"j("stimulusType":"sweep","stimulusDurationS":4.0,"frameSize":4096,"measurementZMm":[20,50]}},)j"
                R"j("hardware":{{"arrayId":"KELMO_4X4","inputDeviceName":"Microphone Array (QVR18MIC Audio)",)j"
                R"j("outputDeviceName":"Speakers (Realtek(R) Audio)","bluetoothDeviceName":"KELMO_4X4"}},)j"
                R"j("calibration":{{"calibrationId":"cal-1","version":"v2","sha256":"abc"}}}}}})j",
                i);
            std::ofstream(path) << text;
            paths.push_back(path.string());
            LocalMeasurementRecord record;
            record.client_measurement_id = fmt::format("id-{}", i);
            record.json_path = path.string();
            record.json_sha256 = digest_text(text);
            record.display_name = fmt::format("m{:05}", i);
            record.owner_username = "alice";
            record.created_at = record.measured_at = RecordTime{now};
            record.profile = "4x4_18mic";
            record.hardware_json =
                kelmo::json::parse(R"j({"arrayId":"KELMO_4X4","inputDeviceName":"Microphone Array)j"
                                   R"j( (QVR18MIC Audio)","outputDeviceName":"Speakers"})j")
                    .value();
            record.measurement_metadata_json =
                kelmo::json::parse(R"j({"measuredAt":"2026-06-06T20:39:12+02:00","profile":"4x4_18mic"})j")
                    .value();
            state.local_measurements.push_back(std::move(record));
        }
        const auto app = root / "app";
        if (!write_local_state(app / std::string(kStateFileName), local_state_text(state).value()))
            std::abort();
        LocalStoreOptions options;
        options.app_data_dir = app;
        store.emplace(LocalStore::open(options).value());
    }
    ~Pool() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Changes the results folder (a file made and removed in it), as a new measurement written there does.
    void change_results_folder() const {
        const auto file = root / "results" / "new.json";
        std::ofstream(file) << "{}";
        std::filesystem::remove(file);
    }
};

// The pool of that size, its results folder left unchanged for longer than the store's path resolver waits
// before it keeps a folder's listing: a pool in use, its files written earlier.
Pool& pool_of(std::size_t size) {
    static std::map<std::size_t, std::unique_ptr<Pool>> pools;
    auto& pool = pools[size];
    if (!pool) {
        pool = std::make_unique<Pool>(size);
        std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    }
    return *pool;
}

void finish(benchmark::State& state) {
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations());
}

// Re-importing the last file of the pool: read, hash, parse, a walk over the pool, the whole rewrite.
void BM_ImportIntoPool(benchmark::State& state) {
    Pool& pool = pool_of(static_cast<std::size_t>(state.range(0)));
    ImportLocalMeasurementRequest request;
    request.owner_username = "alice";
    request.path = pool.paths.back();
    for (auto _ : state)
        benchmark::DoNotOptimize(pool.store->import_local_measurement_path({}, request).value());
    finish(state);
}

// The three upload marks of one pass over the last record; with `folder_changed`, each after a change of the
// results folder, so that the store lists it again.
void upload_marks(benchmark::State& state, bool folder_changed) {
    Pool& pool = pool_of(static_cast<std::size_t>(state.range(0)));
    const UploadResultRequest request{"alice", pool.paths.back(), "41", {}, false};
    int which = 0;
    for (auto _ : state) {
        if (folder_changed) {
            state.PauseTiming();
            pool.change_results_folder();
            state.ResumeTiming();
        }
        switch (which++ % 3) {
            case 0:
                benchmark::DoNotOptimize(pool.store->mark_local_measurement_uploading({}, request));
                break;
            case 1:
                benchmark::DoNotOptimize(pool.store->mark_local_measurement_uploaded({}, request));
                break;
            default:
                benchmark::DoNotOptimize(pool.store->mark_local_measurement_upload_failed({}, request));
                break;
        }
    }
    finish(state);
}

void BM_UploadMarks(benchmark::State& state) {
    upload_marks(state, false);
}

void BM_UploadMarksAfterTheFolderChanged(benchmark::State& state) {
    upload_marks(state, true);
}

// Resolving every record's path as a change does, through the store's resolver...
void BM_ResolveRecordPathsByFolder(benchmark::State& state) {
    Pool& pool = pool_of(static_cast<std::size_t>(state.range(0)));
    PathResolver resolver;
    for (auto _ : state) {
        resolver.start_command();
        for (const auto& path : pool.paths) benchmark::DoNotOptimize(resolver.resolved(path).size());
    }
    finish(state);
}

// ...and each by itself, as the changes did before.
void BM_ResolveRecordPathsEachAlone(benchmark::State& state) {
    Pool& pool = pool_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        for (const auto& path : pool.paths)
            benchmark::DoNotOptimize(store_path_text(normalize_path(path)).size());
    finish(state);
}

// The floor of a change: one atomic replace of the state file's bytes as they stand, through a flushed
// sibling renamed over the file, and the folder flushed, on the same pool.
void BM_AtomicReplaceOfTheSameBytes(benchmark::State& state) {
    Pool& pool = pool_of(static_cast<std::size_t>(state.range(0)));
    const auto file = pool.root / "app" / std::string(kStateFileName);
    const std::string bytes = read_regular_file(file).value();
    const auto tmp = pool.root / "app" / "replace.tmp";
    auto& fs = system_file_system();
    for (auto _ : state) {
        if (!fs.write_file(tmp, bytes) || !fs.rename(tmp, file) || !fs.sync_folder(file.parent_path()))
            state.SkipWithError("the replace failed");
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
    finish(state);
}

// What a process of its own (`--invoke`) pays before its command: the store opened, its state file read,
// checked as UTF-8 and parsed.
void BM_OpenPool(benchmark::State& state) {
    Pool& pool = pool_of(static_cast<std::size_t>(state.range(0)));
    LocalStoreOptions options;
    options.app_data_dir = pool.root / "app";
    for (auto _ : state) benchmark::DoNotOptimize(LocalStore::open(options).value());
    finish(state);
}

// The parse alone, of the same text in memory.
void BM_ParseStateText(benchmark::State& state) {
    Pool& pool = pool_of(static_cast<std::size_t>(state.range(0)));
    const std::string text = read_regular_file(pool.root / "app" / std::string(kStateFileName)).value();
    for (auto _ : state) benchmark::DoNotOptimize(kelmo::json::read<LocalState>(text).value());
    state.counters["bytes"] = static_cast<double>(text.size());
    finish(state);
}

// One upload mark as `--invoke` makes it: the store opened, then the change, whose first write makes the
// text of every record.
void BM_UploadMarkInAFreshProcess(benchmark::State& state) {
    Pool& pool = pool_of(static_cast<std::size_t>(state.range(0)));
    LocalStoreOptions options;
    options.app_data_dir = pool.root / "app";
    const UploadResultRequest request{"alice", pool.paths.back(), "41", {}, false};
    for (auto _ : state) {
        auto store = LocalStore::open(options).value();
        benchmark::DoNotOptimize(store.mark_local_measurement_uploading({}, request));
    }
    finish(state);
}

// Listing reads the pool without writing: a look at the state file (unchanged here, so not read again), the
// walk, the sort and one copy per record.
void BM_ListPool(benchmark::State& state) {
    Pool& pool = pool_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(pool.store->list_local_measurements({"alice"}).value());
    finish(state);
}

BENCHMARK(BM_ImportIntoPool)
    ->RangeMultiplier(10)
    ->Range(100, 10'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_UploadMarks)
    ->RangeMultiplier(10)
    ->Range(100, 10'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ResolveRecordPathsByFolder)
    ->RangeMultiplier(10)
    ->Range(100, 10'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ResolveRecordPathsEachAlone)
    ->RangeMultiplier(10)
    ->Range(100, 10'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_AtomicReplaceOfTheSameBytes)
    ->RangeMultiplier(10)
    ->Range(100, 10'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ListPool)->RangeMultiplier(10)->Range(100, 10'000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_OpenPool)->RangeMultiplier(10)->Range(100, 10'000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ParseStateText)
    ->RangeMultiplier(10)
    ->Range(100, 10'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_UploadMarkInAFreshProcess)
    ->RangeMultiplier(10)
    ->Range(100, 10'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
// Last: the pool's folders are no longer settled after it.
BENCHMARK(BM_UploadMarksAfterTheFolderChanged)
    ->RangeMultiplier(10)
    ->Range(100, 10'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
