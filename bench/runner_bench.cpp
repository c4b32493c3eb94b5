// Measurement batches on the simulated rig.
//
// batch_real_time: a small batch (two heights, one repeat, two result files) in real time, side by side in
// one run with its floor: the same stage moves, travel waits and play-and-record steps on the same rig with
// nothing else. Each iteration times the floor, then the batch; the overhead of the batch (analysis,
// writing, set-up, sequencing) is printed as a percentage of the measured floor (overhead_pct) and of the
// floor computed from the fixed times (overhead_vs_computed_pct). The target is under 5 %. Beside them, as
// two figures, what the batch takes beyond the request's own floor of captures and travel
// (beyond_request_pct) and the share of that which the runner's fixed waits account for (fixed_waits_pct). A
// batch before the timed ones takes the one-off costs of a process (the built-in calibrations are parsed once
// per process, about 0.1 s each), which every later batch is spared.
//
// analysis_and_writing_per_file: a larger batch in virtual time (captures take no time), timing only what
// happens between a file's "Aligning captured signals" event and the end of its file: alignment, checks,
// the preview, the analysis and the writing of the result file.
//
// invoke_batch_real_time: the batch a user starts, run as the user runs it: `kelmo-desktop --invoke
// start_measurement_command` (beside this bench, or KELMO_DESKTOP) on the simulated rig in real time, a 4x4
// array at heights 20 and 50 mm, one repeat, a 5 s sweep and 1 s of silence, each run in a fresh private
// folder. Its floor is what the Parts prescribe: the captures, the stage's travel, the runner's fixed waits
// around each capture and the stage connection's 200 ms settle. The events the run prints give where the
// rest goes: the process's start (to the first event; the stage's connection and settle included), the
// preparation (stimulus, devices, volume, calibration), the travel and the captures beyond their prescribed
// times, the alignment (with the inspection preview's making), the spectra, the reference rating, the room
// acoustics, the writing (the result file, and the preview finishing on its own thread) and the process's
// end. The target is a batch within 10 % of its floor. With KELMO_DESKTOP_BEFORE naming another build's
// executable, each iteration runs that one first and then this one, and its wall time and share beyond the
// floor are printed beside, with its own split (before_...), both measured under the same load.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instant_stage.hpp"
#include "kelmo/core/clock.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/stimulus.hpp"
#include "kelmo/hw/audio.hpp"
#include "kelmo/hw/audio_host.hpp"
#include "kelmo/hw/measurement.hpp"
#include "kelmo/hw/output_volume.hpp"
#include "kelmo/hw/sim_audio.hpp"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

// Fixed times of one play-and-record besides the capture itself: the pre-roll the runner asks for, the
// settle before the streams pause and the pause before they are released.
constexpr double kPrerollS = 0.5;
constexpr double kSettleS = 0.25;
constexpr double kPauseS = 0.5;
constexpr double kStageSpeedMmPerS = 5.0;
constexpr double kTargetOffsetMm = 5.0;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kelmo-bench-runner-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The simulated rig on a clock, the default audio host while it lives.
struct Rig {
    explicit Rig(kelmo::Clock& clock)
        : clock(clock),
          host(kelmo::hw::make_sim_host(kelmo::hw::standard_sim_rig(), clock, world)),
          scope(host) {
        environment.clock = &clock;
        environment.temp_dir = dir.path() / "tmp";
        // Benchmark batches stay out of the user's hardware log.
        environment.hardware_log = [](std::string_view) {};
        environment.set_volume = [this](double percent, std::string_view pattern,
                                        std::vector<std::string>& log) {
            kelmo::hw::set_simulated_volume(percent, pattern, world, log);
        };
    }

    kelmo::hw::MeasurementRunRequest config(std::vector<double> heights, std::uint64_t files,
                                            std::uint64_t repeats, double stimulus_s,
                                            double silence_s) const {
        kelmo::hw::MeasurementRunRequest c;
        c.profile = "4x4_18mic";
        c.serial_suffix = "1607";
        c.measurement_z_mm = std::move(heights);
        c.archive_dir = "Bench";
        c.file_prefix = "Air";
        c.demo_index_start = 1;
        c.demo_index_end = files;
        c.repeats_per_pos = repeats;
        c.system_volume_percent = 50.0;
        c.stimulus_type = "sweep";
        c.frequency_min_hz = 200.0;
        c.frequency_max_hz = 4000.0;
        c.stimulus_duration_s = stimulus_s;
        c.post_recording_silence_s = silence_s;
        c.output_root = (dir.path() / "out").string();
        return c;
    }

    kelmo::Clock& clock;
    TempDir dir;
    kelmo::hw::SimWorld world;
    std::shared_ptr<kelmo::hw::SimAudioHost> host;
    kelmo::hw::ScopedAudioHost scope;
    InstantStage stage{world};
    kelmo::hw::MeasurementRunEnvironment environment;
};

// The time a batch cannot beat, in two parts: what the request itself asks for (every capture and every
// travel wait; the stage starts at `start_mm` and every file visits the targets in order) and the runner's
// own fixed waits around each capture (pre-roll, settle, pause).
struct BatchFloor {
    double request_s = 0.0;
    double fixed_waits_s = 0.0;
    double total_s() const { return request_s + fixed_waits_s; }
};

BatchFloor batch_floor(const kelmo::hw::MeasurementRunRequest& c, double start_mm, double sample_rate_hz) {
    const double stimulus_samples = std::round(c.stimulus_duration_s * sample_rate_hz);
    const double capture_s = stimulus_samples / sample_rate_hz + std::max(c.post_recording_silence_s, 0.0);
    const double repeats = static_cast<double>(std::max<std::uint64_t>(c.repeats_per_pos, 1));
    const double files = static_cast<double>(c.demo_index_end - c.demo_index_start + 1);
    double travel_s = 0.0;
    double position = start_mm;
    for (double f = 0; f < files; ++f) {
        for (double height : c.measurement_z_mm) {
            const double target = height - kTargetOffsetMm;
            travel_s += std::abs(target - position) / kStageSpeedMmPerS;
            position = target;
        }
    }
    const double captures = files * static_cast<double>(c.measurement_z_mm.size()) * repeats;
    return {captures * capture_s + travel_s, captures * (kPrerollS + kSettleS + kPauseS)};
}

// Times every file's processing from its "Aligning captured signals" event to the first event after its
// "Saving" event (the next file's first move, or the end of the batch): the result file is written by then.
struct ProcessingTimer {
    double seconds = 0.0;
    std::uint64_t files = 0;
    std::chrono::steady_clock::time_point began;
    bool timing = false;

    kelmo::hw::MeasurementProgressSink sink() {
        return [this](kelmo::hw::MeasurementProgressEvent e) {
            const bool aligning = e.message.ends_with("Aligning captured signals");
            if (timing && !aligning && e.phase != "processing" && e.phase != "saving") {
                seconds += Seconds(std::chrono::steady_clock::now() - began).count();
                timing = false;
                ++files;
            }
            if (aligning) {
                began = std::chrono::steady_clock::now();
                timing = true;
            }
        };
    }
};

// The floor of a batch, done: every stage move with its travel wait and every play-and-record of the batch,
// in its order, on the rig's clock, with nothing between them. Returns the seconds it took, or none.
std::optional<double> run_floor(Rig& rig, const kelmo::hw::MeasurementRunRequest& c, double start_mm) {
    auto profile = kelmo::measurement_profile(c.profile);
    if (!profile) return std::nullopt;
    auto stimulus =
        kelmo::generate_measurement_stimulus(c.stimulus_type, {.duration_s = c.stimulus_duration_s,
                                                               .sample_rate_hz = profile->sample_rate_hz,
                                                               .fmin_hz = c.frequency_min_hz,
                                                               .fmax_hz = c.frequency_max_hz});
    if (!stimulus) return std::nullopt;
    const double capture_s = static_cast<double>(stimulus->size()) / profile->sample_rate_hz +
                             std::max(c.post_recording_silence_s, 0.0);
    const auto began = std::chrono::steady_clock::now();
    auto backend = kelmo::hw::prepare_profile_audio_backend(*profile, c.output_device_name);
    if (!backend) return std::nullopt;
    double position = start_mm;
    for (std::uint64_t file = c.demo_index_start; file <= c.demo_index_end; ++file) {
        for (double height : c.measurement_z_mm) {
            const double target = height - kTargetOffsetMm;
            if (!rig.stage.set_pos(target)) return std::nullopt;
            rig.clock.sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(
                Seconds(std::abs(target - position) / kStageSpeedMmPerS)));
            position = target;
            for (std::uint64_t r = 0; r < std::max<std::uint64_t>(c.repeats_per_pos, 1); ++r) {
                if (!kelmo::hw::play_and_record_with_backend(*backend, *profile, *stimulus, capture_s,
                                                             kPrerollS))
                    return std::nullopt;
            }
        }
    }
    return Seconds(std::chrono::steady_clock::now() - began).count();
}

void BM_BatchRealTime(benchmark::State& state) {
    Rig rig(kelmo::real_clock());
    // Heights 20 and 22 mm: the stage moves 2 mm (0.4 s) to each target, one capture of 0.3 s at each.
    const auto config = rig.config({20.0, 22.0}, 2, 1, 0.2, 0.1);
    const fs::path last_position = fs::path(config.output_root) / kelmo::hw::kLastPositionFileName;
    const double start_mm = 17.0;
    const auto run_batch = [&](const kelmo::hw::MeasurementProgressSink& sink) -> std::optional<double> {
        std::vector<std::string> log;
        kelmo::hw::save_last_position(last_position, "KELMO_4X4", start_mm, log);
        const auto began = std::chrono::steady_clock::now();
        auto report = kelmo::hw::run_measurement(config, sink, &rig.stage, nullptr, rig.environment);
        if (!report || !report->success) {
            state.SkipWithError(report ? report->log.back().c_str() : report.error().message().c_str());
            return std::nullopt;
        }
        return Seconds(std::chrono::steady_clock::now() - began).count();
    };
    if (!run_batch({})) return;

    double floor_s = 0.0;
    double wall_s = 0.0;
    ProcessingTimer processing;
    for (auto _ : state) {
        const auto floor = run_floor(rig, config, start_mm);
        if (!floor) {
            state.SkipWithError("the floor's stage moves and captures failed");
            return;
        }
        const auto wall = run_batch(processing.sink());
        if (!wall) return;
        floor_s += *floor;
        wall_s += *wall;
    }
    const double iterations = static_cast<double>(state.iterations());
    const BatchFloor computed = batch_floor(config, start_mm, 24000.0);
    const double computed_floor_s = computed.total_s();
    const double per_floor = floor_s / iterations;
    const double per_batch = wall_s / iterations;
    state.counters["floor_s"] = per_floor;
    state.counters["computed_floor_s"] = computed_floor_s;
    state.counters["wall_s"] = per_batch;
    state.counters["overhead_pct"] = 100.0 * (per_batch - per_floor) / per_floor;
    state.counters["overhead_vs_computed_pct"] = 100.0 * (per_batch - computed_floor_s) / computed_floor_s;
    // The two figures side by side: all the batch takes beyond what the request asks for (its captures and
    // travel), and how much of that is the runner's fixed waits.
    state.counters["request_floor_s"] = computed.request_s;
    state.counters["beyond_request_pct"] = 100.0 * (per_batch - computed.request_s) / computed.request_s;
    state.counters["fixed_waits_pct"] = 100.0 * computed.fixed_waits_s / computed.request_s;
    // How much of the batch's time is the analysis and writing of its result files.
    state.counters["processing_s"] = processing.seconds / iterations;
}

void BM_AnalysisAndWritingPerFile(benchmark::State& state) {
    kelmo::VirtualClock clock;
    Rig rig(clock);
    // Two heights x two repeats of a 2 s sweep with 1 s of silence, three result files.
    const auto config = rig.config({20.0, 50.0}, 3, 2, 2.0, 1.0);
    ProcessingTimer processing;
    for (auto _ : state) {
        auto report =
            kelmo::hw::run_measurement(config, processing.sink(), &rig.stage, nullptr, rig.environment);
        if (!report || !report->success) {
            state.SkipWithError(report ? report->log.back().c_str() : report.error().message().c_str());
            return;
        }
    }
    state.counters["files"] = static_cast<double>(processing.files);
    state.counters["per_file_s"] =
        processing.files == 0 ? 0.0 : processing.seconds / static_cast<double>(processing.files);
}

// One event of a run, with the time it was read since the run was started.
struct TimedEvent {
    double at_s = 0.0;
    std::string phase;
    std::string message;
};

// What one run of the executable printed, and when it ended.
struct InvokedRun {
    std::vector<TimedEvent> events;
    double ended_s = 0.0;
    int status = -1;
};

std::optional<fs::path> desktop_executable() {
    if (const char* named = std::getenv("KELMO_DESKTOP"); named && *named) return fs::path(named);
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const auto beside = self.parent_path() / "kelmo-desktop";
    if (!fs::exists(beside, ec)) return std::nullopt;
    return beside;
}

// Starts the executable with the command and its arguments in a private folder and reads its events (one
// JSON line each on standard error) as they come.
std::optional<InvokedRun> invoke_batch(const fs::path& exe, const fs::path& home, const std::string& args) {
    const std::vector<std::string> settings = {"KELMO_RIG=simulated",
                                               "HOME=" + home.string(),
                                               "XDG_DATA_HOME=" + (home / "data").string(),
                                               "XDG_CACHE_HOME=" + (home / "cache").string(),
                                               "XDG_CONFIG_HOME=" + (home / "config").string(),
                                               "LOCALAPPDATA=" + (home / "local").string(),
                                               "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (const auto& setting : settings) envp.push_back(const_cast<char*>(setting.c_str()));
    envp.push_back(nullptr);
    const std::string path = exe.string();
    std::vector<std::string> argv_text = {path, "--invoke", "start_measurement_command", args, "--events"};
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    const auto began = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }
    InvokedRun run;
    std::string pending;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const double at = Seconds(std::chrono::steady_clock::now() - began).count();
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            auto value = kelmo::json::parse(line);
            const auto* payload = value ? value->find("payload") : nullptr;
            const auto* phase = payload ? payload->find("phase") : nullptr;
            const auto* message = payload ? payload->find("message") : nullptr;
            if (!phase || !message || !phase->as_string() || !message->as_string()) continue;
            run.events.push_back({at, *phase->as_string(), *message->as_string()});
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.ended_s = Seconds(std::chrono::steady_clock::now() - began).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Where one run's time went, in seconds, by the events that bound each part.
std::optional<std::map<std::string, double>> split_of(const InvokedRun& run,
                                                      const kelmo::hw::MeasurementRunRequest& c,
                                                      double capture_s, double fixed_waits_s) {
    std::map<std::string, double> split;
    const auto& events = run.events;
    const auto first = [&](std::string_view prefix) -> std::optional<double> {
        for (const auto& e : events)
            if (e.message.starts_with(prefix)) return e.at_s;
        return std::nullopt;
    };
    const auto setup = first("Preparing measurement settings");
    const auto moving = first("Moving to position");
    const auto aligning = first("Aligning captured signals");
    const auto spectra = first("Computing spectra");
    const auto reference = first("Checking reference");
    const auto room = first("Computing room");
    const auto saving = first("Saving");
    const auto complete = first("Measurement saved");
    if (!setup || !moving || !aligning || !spectra || !reference || !room || !saving || !complete)
        return std::nullopt;
    split["startup_s"] = *setup;
    split["preparation_s"] = *moving - *setup;
    // Each move: from its event to its capture's; each capture: from its event to the count after it.
    double travel_s = 0.0, moves_s = 0.0, captures_s = 0.0, between_s = 0.0;
    double position = c.measurement_z_mm.back() - kTargetOffsetMm;
    std::optional<double> move_at, capture_at, captured_at;
    std::size_t next_height = 0;
    for (const auto& e : events) {
        if (e.message.starts_with("Moving to position")) {
            if (captured_at) between_s += e.at_s - *captured_at;
            move_at = e.at_s;
            const double target = c.measurement_z_mm.at(next_height++) - kTargetOffsetMm;
            travel_s += std::abs(target - position) / kStageSpeedMmPerS;
            position = target;
        } else if (e.message.starts_with("Capturing position")) {
            if (move_at) moves_s += e.at_s - *std::exchange(move_at, std::nullopt);
            capture_at = e.at_s;
        } else if (e.message.starts_with("Captured ")) {
            if (capture_at) captures_s += e.at_s - *std::exchange(capture_at, std::nullopt);
            captured_at = e.at_s;
        }
    }
    const double captures = static_cast<double>(c.measurement_z_mm.size());
    split["travel_beyond_s"] = moves_s - travel_s;
    split["captures_beyond_s"] = captures_s - captures * (capture_s + fixed_waits_s / captures);
    split["between_captures_s"] = between_s;
    split["align_and_preview_s"] = *spectra - *aligning;
    split["spectra_s"] = *reference - *spectra;
    split["reference_s"] = *room - *reference;
    split["room_s"] = *saving - *room;
    split["writing_s"] = *complete - *saving;
    split["exit_s"] = run.ended_s - *complete;
    split["captures_to_aligning_s"] = *aligning - captured_at.value_or(*aligning);
    return split;
}

void BM_InvokeBatchRealTime(benchmark::State& state) {
    const auto exe = desktop_executable();
    if (!exe) {
        state.SkipWithError("no kelmo-desktop beside the bench (set KELMO_DESKTOP)");
        return;
    }
    kelmo::hw::MeasurementRunRequest c;
    c.measurement_z_mm = {20.0, 50.0};
    c.stimulus_duration_s = 5.0;
    c.post_recording_silence_s = 1.0;
    c.demo_index_start = c.demo_index_end = c.repeats_per_pos = 1;
    const double capture_s =
        std::round(c.stimulus_duration_s * 24000.0) / 24000.0 + c.post_recording_silence_s;
    const BatchFloor prescribed = batch_floor(c, c.measurement_z_mm.back() - kTargetOffsetMm, 24000.0);
    constexpr double kConnectionSettleS = 0.2;
    const double floor_s = prescribed.total_s() + kConnectionSettleS;

    const char* before_exe = std::getenv("KELMO_DESKTOP_BEFORE");
    std::map<std::string, double> totals, before_totals;
    double wall_s = 0.0, before_wall_s = 0.0;
    const auto run_in_fresh_folder = [&](const fs::path& executable) -> std::optional<InvokedRun> {
        TempDir home;
        const std::string args = fmt::format(
            R"({{"request":{{"profile":"4x4_18mic","serialSuffix":"1611","measurementZMm":[20.0,50.0],)"
            R"("archiveDir":"Bench","filePrefix":"Seat","demoIndexStart":1,"demoIndexEnd":1,"repeatsPerPos":1,)"
            R"("systemVolumePercent":75,"stimulusType":"sweep","frequencyMinHz":200.0,"frequencyMaxHz":4000.0,)"
            R"("stimulusDurationS":5,"postRecordingSilenceS":1,"outputDeviceName":"","outputRoot":{},)"
            R"("calibrationCacheDir":""}}}})",
            kelmo::json::quote((home.path() / "out").string()));
        auto run = invoke_batch(executable, home.path(), args);
        if (!run || run->status != 0) return std::nullopt;
        return run;
    };
    for (auto _ : state) {
        if (before_exe && *before_exe) {
            const auto before = run_in_fresh_folder(before_exe);
            if (!before) {
                state.SkipWithError("the batch of the build before did not run to its end");
                return;
            }
            before_wall_s += before->ended_s;
            if (const auto split = split_of(*before, c, capture_s, prescribed.fixed_waits_s))
                for (const auto& [part, seconds] : *split) before_totals[part] += seconds;
        }
        const auto run = run_in_fresh_folder(*exe);
        if (!run) {
            state.SkipWithError("the batch did not run to its end");
            return;
        }
        const auto split = split_of(*run, c, capture_s, prescribed.fixed_waits_s);
        if (!split) {
            state.SkipWithError("the batch's events were not all seen");
            return;
        }
        for (const auto& [part, seconds] : *split) totals[part] += seconds;
        wall_s += run->ended_s;
    }
    const double iterations = static_cast<double>(state.iterations());
    for (const auto& [part, seconds] : totals) state.counters[part] = seconds / iterations;
    state.counters["floor_s"] = floor_s;
    state.counters["wall_s"] = wall_s / iterations;
    state.counters["beyond_floor_pct"] = 100.0 * (wall_s / iterations - floor_s) / floor_s;
    state.counters["target_pct"] = 10.0;
    if (before_exe && *before_exe) {
        state.counters["before_wall_s"] = before_wall_s / iterations;
        state.counters["before_beyond_floor_pct"] = 100.0 * (before_wall_s / iterations - floor_s) / floor_s;
        for (const auto& [part, seconds] : before_totals)
            state.counters["before_" + part] = seconds / iterations;
    }
}

}  // namespace

BENCHMARK(BM_BatchRealTime)->Name("batch_real_time")->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AnalysisAndWritingPerFile)
    ->Name("analysis_and_writing_per_file")
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_InvokeBatchRealTime)
    ->Name("invoke_batch_real_time")
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();

BENCHMARK_MAIN();
