// The local service's two heaviest everyday calls, through HTTP on loopback against a service in this
// process: listing 10,000 measurement records (goal: under 50 ms) and the desktop's sync of a 5 MB result
// file (goal: under 200 ms; the bytes are flushed to disk and the record committed before the answer), beside
// its floor: the same bytes written and flushed, hashed, and one row committed (goal: within 2x). "Time"
// is the time of the answer; "CPU" is the whole process, client and service threads, which a loaded machine
// stretches less.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_service.hpp"
#include "kelmo/core/clock.hpp"
#include "kelmo/service/db.hpp"
#include "kelmo/service/digest.hpp"
#include "kelmo/service/server.hpp"
#include "measurement_records.hpp"

namespace {

using namespace kelmo::service;

struct Service : BenchService {
    // Records written straight into the database, in one transaction, as the routes would store them.
    void add_measurements(int count) {
        auto db = Db::open(folder / "service.db");
        if (!db) std::abort();
        auto added = (*db)->transaction([&](Connection& sql) -> kelmo::Result<void> {
            for (int i = 0; i < count; ++i) {
                TRY(sql.run(
                    "INSERT INTO measurements (owner_id, title, client_ref, source_type, source_data_path, "
                    "measured_at, measurement_conditions, notes, created_at, updated_at) "
                    "VALUES (1, ?, ?, 'JSON_UPLOAD', ?, '2026-05-16T09:30:00.000Z', ?, ?, "
                    "'2026-05-16T09:30:00.000Z', '2026-05-16T09:30:00.000Z')",
                    fmt::format("Panel {}", i), fmt::format("client-{}", i),
                    fmt::format("measurements/{}/run.json", i),
                    "Profile: 4x4_18mic\nFrequency range: 20-8000 Hz", "Captured in the meeting room"));
            }
            return {};
        });
        if (!added) std::abort();
    }
};

void BM_ListTenThousandMeasurements(benchmark::State& state) {
    Service service;
    service.add_measurements(10000);
    auto client = service.client();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto reply = client.Get("/api/v1/measurements", service.auth());
        if (!reply || reply->status != 200) std::abort();
        bytes = reply->body.size();
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListTenThousandMeasurements)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(2.0);

// The share of the list that is writing its JSON.
void BM_WriteTenThousandRecords(benchmark::State& state) {
    std::vector<MeasurementView> list(10000);
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto& m = list[i];
        m.id = static_cast<std::int64_t>(i + 1);
        m.title = fmt::format("Panel {}", i);
        m.client_ref = fmt::format("client-{}", i);
        m.source_type = "JSON_UPLOAD";
        m.source_data_path = fmt::format("measurements/{}/run.json", i);
        m.measured_at = "2026-05-16T09:30:00.000Z";
        m.measurement_conditions = "Profile: 4x4_18mic\nFrequency range: 20-8000 Hz";
        m.notes = "Captured in the meeting room";
        m.state = "ACTIVE";
        m.owner_username = "admin";
        m.created_at = m.updated_at = "2026-05-16T09:30:00.000Z";
    }
    for (auto _ : state) benchmark::DoNotOptimize(kelmo::json::write_compact(list));
}
BENCHMARK(BM_WriteTenThousandRecords)->Unit(benchmark::kMillisecond);

// A result file of about 5 MB in the shape the runner writes (long number arrays).
std::string result_file(int n) {
    std::string text = fmt::format(R"({{"clientMeasurementId":"bench-{}","pressures":{{"real":[)", n);
    while (text.size() < 5'000'000)
        text += "[0.123456789,-0.98765432,0.5,0.25,1.0e-3,2.5e-4,0.333333333,0.1],";
    text.back() = ']';
    return text + "}}";
}

constexpr const char* kSyncBoundary = "kelmo-bench-5f0c1d";

// The desktop's sync form: the record's metadata and the result file as it stands.
std::string sync_form(const std::string& file, int n) {
    return fmt::format(
        "--{0}\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n"
        "{{\"clientMeasurementId\":\"bench-{1}\",\"title\":\"Run {1}\"}}\r\n"
        "--{0}\r\nContent-Disposition: form-data; name=\"sourceJson\"; filename=\"run-{1}.json\"\r\n"
        "Content-Type: application/json\r\n\r\n{2}\r\n--{0}--\r\n",
        kSyncBoundary, n, file);
}

// The floor of a sync: the file's bytes written and flushed, hashed, and one row committed.
double sync_floor_ms(const std::filesystem::path& folder, const std::string& file, Db& db, int n) {
    const auto start = std::chrono::steady_clock::now();
    const auto path = folder / fmt::format("floor-{}.json", n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()) ||
        ::fsync(fd) != 0)
        std::abort();
    ::close(fd);
    const auto digest = sha256_hex(file);
    auto done = db.transaction([&](Connection& sql) {
        return sql.run("INSERT INTO login_failures (identifier, failures, blocked_until_ms) VALUES (?, 1, 0)",
                       "floor-" + digest.substr(0, 16) + std::to_string(n));
    });
    if (!done) std::abort();
    std::filesystem::remove(path);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_SyncFiveMegabyteResult(benchmark::State& state) {
    Service service;
    auto client = service.client();
    auto db = Db::open(service.folder / "service.db");
    if (!db) std::abort();
    std::vector<double> syncs, floors;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string file = result_file(++n);
        const std::string form = sync_form(file, n);
        floors.push_back(sync_floor_ms(service.folder, file, **db, n));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        // Sent from the bench's one copy of the form, as the desktop sends the form it made once.
        auto reply = client.Post(
            "/api/v1/desktop/measurements/sync", service.auth(), form.size(),
            [&form](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return sink.write(form.data() + offset, std::min(length, form.size() - offset));
            },
            std::string("multipart/form-data; boundary=") + kSyncBoundary);
        if (!reply || reply->status != 200) std::abort();
        syncs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 5'000'000);
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["sync_median_ms"] = median(syncs);
    state.counters["floor_median_ms"] = median(floors);
    state.counters["ratio_to_floor"] = median(syncs) / median(floors);
}
BENCHMARK(BM_SyncFiveMegabyteResult)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
