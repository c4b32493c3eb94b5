// The whole golden-case pipeline on a realistic case (4x4_18mic, 2 heights x 3 repeats, 5 s sweep at
// 24 kHz plus 1 s of silence), on one worker and on a pool sized to the machine, beside the time FFTW
// alone needs for the fewest transforms the work needs (and that floor with the decay times' band filter
// passes added, the one part of the work no transform does), and beside the Python reference's time on the
// same case file. Each with the transform plans FFTW estimates and with plans measured on this machine
// (kept in the build folder, so measured on the first run only). Last, the serial pipeline and the transform
// floor in turns for a few rounds, so that each ratio compares the two under the same load.
//
// The case file comes from KELMO_BENCH_CASE, else bench/analysis_bench_case.json in the build folder,
// generated on first use by tools/golden/generate_cases.py (Debian's /usr/bin/python3 with numpy).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/core/calibration.hpp"
#include "kelmo/core/fft_utils.hpp"
#include "kelmo/core/numeric.hpp"
#include "kelmo/core/pressure.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/result_analysis.hpp"
#include "kelmo/core/synthetic.hpp"
#include "kelmo/core/worker_pool.hpp"
#include "room_decay.hpp"

namespace {

namespace fs = std::filesystem;

const char* kPython = "/usr/bin/python3";

fs::path case_path() {
    if (const char* env = std::getenv("KELMO_BENCH_CASE")) return env;
    return fs::path(KELMO_BINARY_DIR) / "bench" / "analysis_bench_case.json";
}

bool python_available() {
    return fs::exists(kPython);
}

int run_command(const std::string& command) {
    std::fflush(stdout);
    return std::system(command.c_str());
}

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Makes the case file with the golden-case generator when it is not there yet.
bool ensure_case_file(const fs::path& path) {
    if (fs::exists(path)) return true;
    if (!python_available()) return false;
    fs::create_directories(path.parent_path());
    std::printf("generating %s (takes a minute or two)\n", path.c_str());
    const fs::path generator = fs::path(KELMO_SOURCE_DIR) / "tools" / "golden" / "generate_cases.py";
    return run_command(std::string(kPython) + " " + quoted(generator) + " --benchmark-case " +
                       quoted(path)) == 0 &&
           fs::exists(path);
}

struct PythonTiming {
    double pipeline_s = 0.0;  // as the reference reports it: pipeline only, after reading the file
    double cpu_s = 0.0;       // the child's whole CPU time, reading the file included
};

double children_cpu_s() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

std::optional<PythonTiming> python_reference_time(const fs::path& path) {
    if (!python_available()) return std::nullopt;
    const fs::path reference = fs::path(KELMO_SOURCE_DIR) / "tools" / "golden" / "kelmo_reference.py";
    if (!fs::exists(reference)) return std::nullopt;
    const double cpu_before = children_cpu_s();
    std::FILE* pipe =
        ::popen((std::string(kPython) + " " + quoted(reference) + " time " + quoted(path)).c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    if (::pclose(pipe) != 0) return std::nullopt;
    const std::string key = "python_reference_seconds_per_result=";
    const auto at = output.find(key);
    if (at == std::string::npos) return std::nullopt;
    return PythonTiming{std::strtod(output.c_str() + at + key.size(), nullptr),
                        children_cpu_s() - cpu_before};
}

// The transforms the work on a case needs, by kind and length: every signal transformed once, every
// spectrum the result needs inverted once. The pipeline is held to this list, so the floor can't grow with
// work the pipeline does and shouldn't.
struct Transform {
    bool inverse;
    std::size_t n;
    std::size_t count;
};

std::vector<Transform> minimal_transforms(const kelmo::SyntheticCase& c) {
    const auto profile = kelmo::measurement_profile(c.config.profile).value();
    const std::size_t frames = c.raw.at(0).size();
    const std::size_t captures = c.raw.size();
    const std::size_t P = c.config.measurement_z_mm.size(), R = c.config.repeats_per_pos;
    const std::size_t C = profile.num_array_channels;
    // The later steps read the array's channels and the reference, no other input.
    const std::size_t used = std::max<std::size_t>(C, profile.ref_channel);
    const std::size_t S = c.stimulus.size();
    const std::size_t bands = kelmo::one_third_octave_centers({.sample_rate_hz = c.config.fs,
                                                               .fmin_hz = c.config.f0,
                                                               .fmax_hz = c.config.f1,
                                                               .stimulus_type = c.config.stimulus_type})
                                  .size();
    const auto p2 = [](std::size_t n) { return static_cast<std::size_t>(kelmo::next_pow2(n)); };
    const std::size_t correlation = p2(2 * frames - 1), shift = p2(2 * frames), capture = p2(frames),
                      deconvolution = p2(frames + S - 1);
    std::vector<Transform> list = {
        // alignment: the reference of capture 0 once and each other capture's, one inverse per lag, then
        // every channel used shifted
        {false, correlation, captures},
        {true, correlation, captures - 1},
        {false, shift, (captures - 1) * used},
        {true, shift, (captures - 1) * used},
        // pressure spectra
        {false, capture, P * R * C},
    };
    if (kelmo::ascii_lower(c.config.stimulus_type) == "sweep") {
        // the stimulus once for both steps; reference quality: each capture's deconvolution, each
        // response's bands
        list.push_back({false, deconvolution, 1 + P * R});
        list.push_back({true, deconvolution, P * R});
        list.push_back({false, capture, P * R});
        list.push_back({true, capture, P * R * bands});
        // room acoustics: every channel of every capture, the repeats' spectra averaged before one inverse
        // per channel and position (the decay bands are recursive filters, no transforms)
        list.push_back({false, deconvolution, P * R * C});
        list.push_back({true, deconvolution, P * C});
    }
    return list;
}

// The decay work beside the transforms: one backward pass of the band filter per band and averaged response
// (position and array channel), over the part the fits analyse and the samples after it the filter needs
// to settle. None when the case is too large for decay times or is no sweep.
struct DecayPasses {
    std::vector<kelmo::analysis_detail::ThirdOctaveBand> bands;
    std::size_t responses = 0;
    std::size_t frames = 0;  // of each averaged response
    std::size_t usable = 0;  // the part the fits analyse
};

DecayPasses minimal_decay_passes(const kelmo::SyntheticCase& c) {
    DecayPasses out;
    if (kelmo::ascii_lower(c.config.stimulus_type) != "sweep") return out;
    const auto profile = kelmo::measurement_profile(c.config.profile).value();
    const auto centers = kelmo::one_third_octave_centers({.sample_rate_hz = c.config.fs,
                                                          .fmin_hz = c.config.f0,
                                                          .fmax_hz = c.config.f1,
                                                          .stimulus_type = c.config.stimulus_type});
    const std::size_t P = c.config.measurement_z_mm.size(), C = profile.num_array_channels;
    out.frames = c.raw.at(0).size();
    const std::uint64_t size = std::max(out.frames, c.stimulus.size()) * centers.size() * P * C;
    if (size > kelmo::kRoomDecaySizeLimit) return out;
    for (double fc : centers) out.bands.push_back(kelmo::analysis_detail::third_octave_band(c.config.fs, fc));
    out.responses = P * C;
    out.usable = out.frames + 1 > c.stimulus.size() ? out.frames + 1 - c.stimulus.size() : 0;
    return out;
}

std::size_t transform_count(const std::vector<Transform>& list) {
    std::size_t total = 0;
    for (const auto& t : list) total += t.count;
    return total;
}

const kelmo::SyntheticCase* g_case = nullptr;

struct Seconds {
    // Per iteration. The CPU time is the whole process's for the pipeline runs, else the one thread's.
    double cpu = 0.0;
    double wall = 0.0;
    double transforms = 0.0;
};
std::map<std::string, Seconds> g_seconds;  // by benchmark name

// Where the measured plans are kept between runs of the bench: measured on its first run only.
fs::path wisdom_path() {
    return fs::path(KELMO_BINARY_DIR) / "bench" / "analysis_bench_fft_wisdom";
}

enum class Plans { Estimated, Measured };
const char* plans_name(Plans plans) {
    return plans == Plans::Measured ? "measured" : "estimated";
}

// Plans of the kind asked for from here on; a change drops every thread's cached plans.
void use_plans(Plans plans) {
    static std::optional<Plans> current;
    if (current == plans) return;
    if (plans == Plans::Measured)
        kelmo::use_measured_fft_plans(wisdom_path());
    else
        kelmo::use_estimated_fft_plans();
    current = plans;
}

// The pipeline on a pool of state.range(0) workers (the pool made once, outside the timing), with the plans
// of state.range(1). The results share one workspace, as a measurement batch's do.
void BM_AnalysisPipeline(benchmark::State& state) {
    use_plans(static_cast<Plans>(state.range(1)));
    kelmo::WorkerPool pool(static_cast<std::size_t>(state.range(0)));
    kelmo::AnalysisWorkspace workspace;
    // One result before the timing, as the floor plans and touches its buffers before it: the workers' plans
    // and the workspace's pages come with a batch's first result only.
    if (auto warm = kelmo::run_synthetic_pipeline(*g_case, pool, workspace); !warm) {
        state.SkipWithError(warm.error().message().c_str());
        return;
    }
    const std::uint64_t transforms_before = kelmo::fft_transforms_done();
    for (auto _ : state) {
        auto payload = kelmo::run_synthetic_pipeline(*g_case, pool, workspace);
        if (!payload) state.SkipWithError(payload.error().message().c_str());
        benchmark::DoNotOptimize(payload);
    }
    state.counters["workers"] = static_cast<double>(pool.size());
    state.counters["transforms"] = static_cast<double>(kelmo::fft_transforms_done() - transforms_before) /
                                   static_cast<double>(state.iterations());
}

// The floor's transforms, each length with buffers of its own, made and planned before the timing.
class FftFloor {
  public:
    explicit FftFloor(const kelmo::SyntheticCase& c) : list_(minimal_transforms(c)) {
        for (const auto& t : list_) {
            auto& [real, half] = buffers_[t.n];
            real.assign(t.n, 0.0);
            for (std::size_t i = 0; i < t.n; ++i)
                real[i] = std::sin(0.001 * static_cast<double>(i * i % 7919));
            half.assign(t.n / 2 + 1, kelmo::Complex(0.0, 0.0));
            kelmo::real_fft_plan(t.n, false)->forward(real.data(), half.data());
        }
    }
    void run() {
        for (const auto& t : list_) {
            auto& [real, half] = buffers_[t.n];
            const auto plan = kelmo::real_fft_plan(t.n, t.inverse);
            for (std::size_t i = 0; i < t.count; ++i) {
                if (t.inverse)
                    plan->inverse(half.data(), real.data());
                else
                    plan->forward(real.data(), half.data());
            }
        }
        benchmark::ClobberMemory();
    }
    std::size_t transforms() const { return transform_count(list_); }

  private:
    std::vector<Transform> list_;
    std::map<std::size_t, std::pair<kelmo::RealVector, kelmo::ComplexVector>> buffers_;
};

void BM_FftFloor(benchmark::State& state) {
    use_plans(static_cast<Plans>(state.range(0)));
    FftFloor floor(*g_case);
    for (auto _ : state) floor.run();
    state.counters["transforms"] = static_cast<double>(floor.transforms());
}

double process_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The serial pipeline and the floor in turns, `rounds` times, each pair a few seconds apart at most: on a
// machine whose load changes from one minute to the next, each ratio compares the two under the same load.
// The median ratio and the range of the rounds' ratios.
struct PairedRatio {
    double median = NAN, lowest = NAN, highest = NAN;
    double pipeline = NAN, floor = NAN;  // the medians of the rounds' times, seconds of CPU
};
PairedRatio paired_serial_ratio(Plans plans, std::size_t rounds) {
    use_plans(plans);
    kelmo::WorkerPool one(1);
    FftFloor floor(*g_case);
    kelmo::AnalysisWorkspace workspace;
    // The worker's plans are made before the first round.
    if (auto warm = kelmo::run_synthetic_pipeline(*g_case, one, workspace); !warm) return {};
    std::vector<double> ratios, pipelines, floors;
    for (std::size_t r = 0; r < rounds; ++r) {
        const double start = process_cpu_s();
        auto payload = kelmo::run_synthetic_pipeline(*g_case, one, workspace);
        benchmark::DoNotOptimize(payload);
        const double middle = process_cpu_s();
        floor.run();
        pipelines.push_back(middle - start);
        floors.push_back(process_cpu_s() - middle);
        ratios.push_back(pipelines.back() / floors.back());
    }
    if (ratios.empty()) return {};
    const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
    return {kelmo::median(ratios), *lowest, *highest, kelmo::median(pipelines), kelmo::median(floors)};
}

void BM_DecayFilterFloor(benchmark::State& state) {
    const DecayPasses passes = minimal_decay_passes(*g_case);
    std::vector<double> response(passes.frames);
    std::vector<std::vector<double>> outputs(kelmo::analysis_detail::band_lanes());
    for (std::size_t i = 0; i < response.size(); ++i)
        response[i] =
            std::sin(0.001 * static_cast<double>(i * i % 7919)) * std::exp(-1e-4 * static_cast<double>(i));
    const auto& bands = passes.bands;
    for (auto _ : state) {
        // As many bands per pass through a response as the pipeline runs.
        const std::size_t lanes = kelmo::analysis_detail::band_lanes();
        for (std::size_t r = 0; r < passes.responses; ++r)
            for (std::size_t j = 0; j < bands.size(); j += lanes) {
                const std::size_t count = std::min(lanes, bands.size() - j);
                kelmo::analysis_detail::filter_bands_backwards(std::span(bands).subspan(j, count), response,
                                                               0, passes.usable, outputs);
                for (std::size_t l = 0; l < count; ++l) benchmark::DoNotOptimize(outputs[l].data());
            }
        benchmark::ClobberMemory();
    }
    state.counters["passes"] = static_cast<double>(passes.responses * passes.bands.size());
}

// Keeps the times per iteration of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.iterations > 0) {
                const double iterations = static_cast<double>(run.iterations);
                const auto transforms = run.counters.find("transforms");
                g_seconds[run.benchmark_name()] = {
                    run.cpu_accumulated_time / iterations, run.real_accumulated_time / iterations,
                    transforms == run.counters.end() ? NAN : transforms->second.value};
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

Seconds seconds_of(const std::string& prefix) {
    for (const auto& [name, seconds] : g_seconds)
        if (name.rfind(prefix, 0) == 0) return seconds;
    return {NAN, NAN, NAN};
}

// The captures held as the audio layer hands a recording over: each frame exactly its channels, each capture
// exactly its frames. The JSON reader grows every frame as its numbers come (18 values in room for 32) and
// every capture likewise, which held the captures in twice their size, a cost no measurement has; the
// reading's own leftovers go back to the system with them, so that the memory measured is the analysis's.
void lay_out_as_recorded(kelmo::SyntheticCase& c) {
    for (kelmo::Capture& capture : c.raw) {
        kelmo::Capture recorded;
        recorded.reserve(capture.size());
        for (const kelmo::Row& frame : capture) recorded.emplace_back(frame.begin(), frame.end());
        capture = std::move(recorded);
    }
    ::malloc_trim(0);
}

// The case the benchmarks read, made first if there is none; none, said why, when it cannot be had.
std::optional<kelmo::SyntheticCase> load_case(const fs::path& path) {
    if (!ensure_case_file(path)) {
        std::printf("no benchmark case at %s and no way to make one (needs %s with numpy)\n", path.c_str(),
                    kPython);
        std::printf("python reference unavailable\n");
        return std::nullopt;
    }
    auto loaded = kelmo::read_case(path);
    if (!loaded) {
        std::printf("%s\n", loaded.error().message().c_str());
        return std::nullopt;
    }
    std::printf("case %s: %zu captures of %zu frames x %zu channels, stimulus %zu samples (%s)\n",
                loaded->case_name.c_str(), loaded->raw.size(), loaded->raw[0].size(),
                loaded->raw[0][0].size(), loaded->stimulus.size(), loaded->config.stimulus_type.c_str());
    lay_out_as_recorded(*loaded);
    return std::move(*loaded);
}

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM"); NaN where the system has none.
double status_mib(std::string_view key) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return NAN;
    char line[256];
    double kib = NAN;
    while (std::fgets(line, sizeof line, status))
        if (std::string_view(line).starts_with(key) && line[key.size()] == ':')
            kib = std::strtod(line + key.size() + 1, nullptr);
    std::fclose(status);
    return kib / 1024;
}

// The process's peak resident memory, started again from what it holds now (Linux's clear_refs 5).
bool reset_peak_memory() {
    std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (refs == nullptr) return false;
    const bool written = std::fputs("5", refs) >= 0;
    return std::fclose(refs) == 0 && written;
}

// The case's result as the measurement runner makes it: position by position as its repeats come, through
// ResultAnalysis on the batch's workspace, each position's rows made before the next.
kelmo::Status analyse_as_the_runner(const kelmo::SyntheticCase& c, kelmo::WorkerPool& pool,
                                    kelmo::AnalysisWorkspace& workspace) {
    const kelmo::MeasurementProfile profile = TRY(kelmo::measurement_profile(c.config.profile));
    const std::size_t P = c.config.measurement_z_mm.size(), R = c.config.repeats_per_pos;
    const kelmo::SweepSettings sweep{.sample_rate_hz = c.config.fs,
                                     .fmin_hz = c.config.f0,
                                     .fmax_hz = c.config.f1,
                                     .stimulus_type = c.config.stimulus_type};
    const kelmo::ResultAnalysisSettings settings{
        .layout = {.positions = P, .repeats = R, .channels = profile.num_array_channels},
        .ref_channel = profile.ref_channel,
        .sweep = sweep,
        .centers_hz = kelmo::one_third_octave_centers(sweep)};
    kelmo::ResultAnalysis result(settings, c.stimulus, pool, workspace);
    for (std::size_t p = 0; p < P; ++p) {
        std::vector<const kelmo::Capture*> repeats;
        for (std::size_t r = 0; r < R; ++r) repeats.push_back(&c.raw.at(p + r * P));
        result.align_position(p, repeats);
        if (p == 0) {
            const auto axis = TRY(kelmo::target_frequency_axis(
                result.aligned().frames(0), c.config.fs,
                {.fmin_hz = c.config.f0, .fmax_hz = c.config.f1, .step_hz = 10.0}));
            std::vector<std::vector<kelmo::Complex>> calibration;
            for (const auto& row : c.scomplex) {
                calibration.emplace_back();
                for (const auto& v : row) calibration.back().emplace_back(v.real, v.imag);
            }
            auto sensitivity = TRY(kelmo::interpolate_scomplex(
                c.calibration_frequencies_hz, calibration, axis.frequencies_hz, profile.num_array_channels));
            result.set_pressure_grid(axis.bins, std::move(sensitivity));
        }
        result.pressure_rows(p);
        result.reference_rows(p);
        result.room_rows(p);
    }
    TRY(result.pressure());
    benchmark::DoNotOptimize(result.reference_quality());
    benchmark::DoNotOptimize(result.room_acoustics());
    return {};
}

// The peak memory of one result the runner's way, the plans made: everything the result before held is given
// back first, so that this one finds no memory to reuse but the plans.
void print_runner_peak(double captures_mib) {
    ::malloc_trim(0);
    if (!reset_peak_memory()) return;
    const double before = status_mib("VmRSS");
    kelmo::AnalysisWorkspace workspace;
    if (auto made = analyse_as_the_runner(*g_case, kelmo::serial_pool(), workspace); !made) {
        std::printf("%s\n", made.error().message().c_str());
        return;
    }
    const double peak = status_mib("VmHWM");
    std::printf(
        "peak memory the runner's way:    %.0f MiB above the loaded case (%.0f MiB): %.2fx the captures as "
        "doubles; the process's peak %.2fx them (target <= 3)\n",
        peak - before, before, (peak - before) / captures_mib, peak / captures_mib);
}

// Measured plans are measured once, here, unless an earlier run kept them; the timed runs only read them.
// This first result is also a batch's first (a fresh workspace: every buffer allocated and faulted in, before
// any other run leaves memory behind for it to reuse), serial, with the plans the product uses: its peak
// memory is set beside the captures as doubles.
bool measure_plans() {
    const bool kept = fs::exists(wisdom_path());
    std::printf("measured plans kept in %s (%s)\n", wisdom_path().c_str(),
                kept ? "read from an earlier run" : "measured now");
    std::size_t samples = 0;
    for (const auto& capture : g_case->raw)
        for (const auto& frame : capture) samples += frame.size();
    const double captures_mib = static_cast<double>(samples * sizeof(double)) / (1024.0 * 1024.0);
    const bool peak_known = reset_peak_memory();
    const double before = status_mib("VmRSS");
    const double start = process_cpu_s();
    use_plans(Plans::Measured);
    {
        kelmo::AnalysisWorkspace workspace;
        if (auto warm = kelmo::run_synthetic_pipeline(*g_case, kelmo::serial_pool(), workspace); !warm) {
            std::printf("%s\n", warm.error().message().c_str());
            return false;
        }
    }
    std::printf("first result with measured plans: %.1f s CPU, the measuring included when there was any\n",
                process_cpu_s() - start);
    if (!peak_known) {
        std::printf("peak memory unavailable (no /proc/self/clear_refs)\n");
        return true;
    }
    const double peak = status_mib("VmHWM");
    std::printf(
        "peak memory of that result:      %.0f MiB above the loaded case (%.0f MiB): %.2fx the captures as "
        "doubles (%.0f MiB); the process's peak %.2fx them (target <= 3)\n",
        peak - before, before, (peak - before) / captures_mib, captures_mib, peak / captures_mib);
    print_runner_peak(captures_mib);
    return true;
}

constexpr std::array kPlanKinds{Plans::Estimated, Plans::Measured};

std::string plans_suffix(Plans plans) {
    return std::string("/") + plans_name(plans) + "_plans";
}

void register_benchmarks(std::size_t workers) {
    for (const Plans plans : kPlanKinds) {
        const std::string suffix = plans_suffix(plans);
        // Compared by wall-clock time; the CPU time is the whole process's, the pool's workers included.
        for (auto [name, count] : {std::pair{"analysis_pipeline_serial_per_result", std::size_t{1}},
                                   std::pair{"analysis_pipeline_parallel_per_result", workers}})
            benchmark::RegisterBenchmark((name + suffix).c_str(), BM_AnalysisPipeline)
                ->Args({static_cast<std::int64_t>(count), static_cast<std::int64_t>(plans)})
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3)
                ->UseRealTime()
                ->MeasureProcessCPUTime();
        benchmark::RegisterBenchmark(("fft_only_floor_per_result" + suffix).c_str(), BM_FftFloor)
            ->Arg(static_cast<std::int64_t>(plans))
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    // The band filter's passes are the same whatever the plans.
    benchmark::RegisterBenchmark("decay_filter_floor_per_result", BM_DecayFilterFloor)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
}

// The pipeline's times with one kind of plans, against the floors; the serial and parallel times.
std::pair<Seconds, Seconds> print_plans_summary(Plans plans, std::size_t workers) {
    const double decay_floor = seconds_of("decay_filter_floor_per_result").cpu;
    const DecayPasses passes = minimal_decay_passes(*g_case);
    const std::size_t decay_passes = passes.responses * passes.bands.size();
    const std::string suffix = plans_suffix(plans);
    const Seconds serial = seconds_of("analysis_pipeline_serial_per_result" + suffix);
    const Seconds parallel = seconds_of("analysis_pipeline_parallel_per_result" + suffix);
    const double floor = seconds_of("fft_only_floor_per_result" + suffix).cpu;
    std::printf("\nwith %s plans\n", plans_name(plans));
    std::printf("serial pipeline per result:   %.3f s (%.3f s CPU, %.0f transforms)\n", serial.wall,
                serial.cpu, serial.transforms);
    std::printf("parallel pipeline per result: %.3f s on %zu workers (%.3f s CPU, %.0f transforms)\n",
                parallel.wall, workers, parallel.cpu, parallel.transforms);
    std::printf("FFT-only floor per result:    %.3f s CPU (%zu transforms, the fewest the work needs)\n",
                floor, transform_count(minimal_transforms(*g_case)));
    // The product measures its plans once per size (the desktop keeps them in the user's cache folder), so
    // the measured ratio carries the target.
    std::printf("serial CPU / floor:           %.2f%s\n", serial.cpu / floor,
                plans == Plans::Measured ? " (target <= 1.5, the plans the product uses)" : "");
    std::printf("floor with the decay filter:  %.3f s CPU (the transforms and %zu band filter passes)\n",
                floor + decay_floor, decay_passes);
    std::printf("serial CPU / that floor:      %.2f\n", serial.cpu / (floor + decay_floor));
    std::printf("speed-up over serial:         %.1fx (%zu workers)\n", serial.wall / parallel.wall, workers);
    return {serial, parallel};
}

void print_paired_ratio() {
    constexpr std::size_t kPairedRounds = 9;
    const PairedRatio paired = paired_serial_ratio(Plans::Measured, kPairedRounds);
    std::printf(
        "\nserial CPU / floor, the two in turns (%zu rounds, measured plans): median %.2f, range "
        "%.2f-%.2f (target <= 1.5); the rounds' medians %.3f s and %.3f s\n",
        kPairedRounds, paired.median, paired.lowest, paired.highest, paired.pipeline, paired.floor);
}

void print_python_comparison(const fs::path& path, const Seconds& serial, const Seconds& parallel) {
    const auto python = python_reference_time(path);
    if (!python) {
        std::printf("python reference unavailable\n");
        return;
    }
    std::printf("python reference per result:  %.3f s (its own pipeline timing; %.1f s CPU with reading)\n",
                python->pipeline_s, python->cpu_s);
    std::printf("speed-up over python:         %.1fx parallel, %.1fx serial (target >= 10)\n",
                python->pipeline_s / parallel.wall, python->pipeline_s / serial.wall);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const fs::path path = case_path();
    auto loaded = load_case(path);
    if (!loaded) return 1;
    g_case = &*loaded;
    if (!measure_plans()) return 1;

    const std::size_t workers = kelmo::analysis_worker_count();
    register_benchmarks(workers);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::pair<Seconds, Seconds> last;
    for (const Plans plans : kPlanKinds) last = print_plans_summary(plans, workers);
    print_paired_ratio();
    // Against the Python reference with the plans measured last.
    print_python_comparison(path, last.first, last.second);
    benchmark::Shutdown();
    return 0;
}
