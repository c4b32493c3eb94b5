// The estimate over many rooms of the simulated rig, as a user's job meets it: a batch measured by the runner
// in virtual time (the rig's own room: its reverberant reflections drawn from KELMO_SIM_ROOM_SEED's seed,
// heard at each microphone's place), the result file read by the service's node with the room kept out, the
// estimate made, and each band held against the layer's own normal-incidence absorption (Miki's model on a
// rigid backing). Per room, layer, setting and loudspeaker place it prints the bands reported, the largest
// error among them, how many hold the truth within their stated uncertainty, the node's processor time and
// the longest stretch between two looks at the stop request; then the totals.
//
//
// With "cancel" it times cancels instead: each room's file is estimated by the service's compute node as a
// job, several times, each job cancelled as the cancel route does it (the request in the database, then the
// node told, from a thread of its own) once the job's progress reaches a point of the estimate: in the search
// for the source's first place, in its fit, in its check, early and late in the frequencies' fits. It prints
// the time from the cancel to the job's end (CANCELLED published), each and over all.
//
//   kelmo-bench-impedance-rooms [rooms] [loudspeaker] [cancel]
// rooms: how many seeds (default 10: the rig's default room and seeds 1 to 9) or a range of them ("11-30");
// KELMO_BENCH_ROOMS_KEEP=<folder> keeps each measured batch there and reads it back on the next run;
// loudspeaker: "low" (today's
// 0.9:0.6:0.35, 1.13 m at 16 degrees), "near" (0.2:0.15:0.43, 0.5 m at about 60 degrees) or "both".

#include <fmt/format.h>
#include <stdlib.h>

#include <time.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "compute_node.hpp"
#include "core_estimator.hpp"
#include "instant_stage.hpp"
#include "job_input.hpp"
#include "job_store.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/clock.hpp"
#include "kelmo/core/estimate/surface_impedance.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/porous_absorber.hpp"
#include "kelmo/hw/audio_host.hpp"
#include "kelmo/hw/measurement.hpp"
#include "kelmo/hw/output_volume.hpp"
#include "kelmo/hw/sim_audio.hpp"
#include "kelmo/hw/sim_room.hpp"
#include "kelmo/service/server.hpp"

namespace {

namespace fs = std::filesystem;

struct Setting {
    const char* name;
    double low_hz, high_hz;
    std::vector<double> heights_mm;
};

struct Layer {
    const char* name;
    kelmo::PorousLayer layer;
};

struct Place {
    const char* name;
    double x, y, z;
};

struct Tally {
    int jobs = 0, failed = 0, reported = 0, within = 0, withheld = 0, withheld_right = 0;
    double worst = 0.0, slowest_s = 0.0, longest_gap_s = 0.0;
};

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string measure(const kelmo::hw::SimRoom& room, const Setting& setting, const fs::path& dir) {
    kelmo::VirtualClock clock;
    kelmo::hw::SimWorld world;
    auto host = kelmo::hw::make_sim_host(kelmo::hw::standard_sim_rig(), clock, world);
    host->config().room = room;
    kelmo::hw::ScopedAudioHost scope(host);
    InstantStage stage{world};
    kelmo::hw::MeasurementRunEnvironment environment;
    environment.clock = &clock;
    environment.temp_dir = dir / "tmp";
    environment.hardware_log = [](std::string_view) {};
    environment.set_volume = [&](double percent, std::string_view pattern, std::vector<std::string>& log) {
        kelmo::hw::set_simulated_volume(percent, pattern, world, log);
    };
    // The form's defaults but for the band and the heights.
    kelmo::hw::MeasurementRunRequest c;
    c.profile = "4x4_18mic";
    c.serial_suffix = "1607";
    c.measurement_z_mm = setting.heights_mm;
    c.archive_dir = "Rooms";
    c.file_prefix = "Air";
    c.demo_index_start = 1;
    c.demo_index_end = 1;
    c.repeats_per_pos = 1;
    c.system_volume_percent = 75.0;
    c.stimulus_type = "sweep";
    c.frequency_min_hz = setting.low_hz;
    c.frequency_max_hz = setting.high_hz;
    c.stimulus_duration_s = 5.0;
    c.post_recording_silence_s = 1.0;
    c.output_root = (dir / "out").string();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto report = kelmo::hw::run_measurement(
        std::move(c), [](kelmo::hw::MeasurementProgressEvent) {}, &stage, cancel, environment);
    if (!report || !report->success || report->saved_files.empty()) return {};
    return file_text(report->saved_files.front());
}

// The processor time of this thread: the node's own work, whatever else the machine runs.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double truth(const kelmo::hw::SimRoom& room, double centre) {
    double sum = 0.0;
    int n = 0;
    for (double f = std::ceil(centre / kelmo::kThirdOctaveBandFactor / 10.0) * 10.0;
         f <= centre * kelmo::kThirdOctaveBandFactor; f += 10.0, ++n)
        sum += kelmo::normal_incidence_absorption(
            kelmo::porous_layer_impedance(room.absorber, f, room.speed_of_sound_m_s));
    return n > 0 ? sum / n : NAN;
}

// The batch's result file, measured once per room and setting: with KELMO_BENCH_ROOMS_KEEP naming a folder,
// a file measured before is read from it, so that a change of the estimate alone is judged on the same rooms
// in a fraction of the time.
std::string measured(const kelmo::hw::SimRoom& room, const Setting& setting, const std::string& key,
                     const fs::path& dir) {
    const char* keep = std::getenv("KELMO_BENCH_ROOMS_KEEP");
    if (!keep || !*keep) return measure(room, setting, dir);
    const fs::path kept = fs::path(keep) / (key + ".json");
    if (fs::exists(kept)) return file_text(kept);
    std::string file = measure(room, setting, dir);
    fs::create_directories(kept.parent_path());
    if (!file.empty()) std::ofstream{kept} << file;
    return file;
}

void run_case(const kelmo::hw::SimRoom& room, const Setting& setting, const std::string& label,
              const std::string& key, const fs::path& dir, Tally& tally) {
    const std::string file = measured(room, setting, key, dir);
    if (file.empty()) {
        std::printf("%s: the batch failed\n", label.c_str());
        return;
    }
    kelmo::service::Job job;
    job.id = 1;
    job.measurement_id = 1;
    // The bounds the rooms road and the survey ask the service for.
    job.freq_min = 200.0;
    job.freq_max = 4500.0;
    job.epochs = 2500;
    double last = thread_seconds(), gap = 0.0;
    const auto look = [&] {
        const double now = thread_seconds();
        gap = std::max(gap, now - last);
        last = now;
        return false;
    };
    const double start = thread_seconds();
    const auto prepared = kelmo::service::prepare_job(job, {"", file}, look);
    const double prepared_s = thread_seconds() - start;
    auto estimate = prepared ? kelmo::estimate_surface_bands(prepared->input, {look, {}})
                             : kelmo::Result<kelmo::ImpedanceEstimate>(std::unexpected(prepared.error()));
    const double node_s = thread_seconds() - start;
    std::printf("%s: room kept out in %.2f s\n", label.c_str(), prepared_s);
    ++tally.jobs;
    tally.slowest_s = std::max(tally.slowest_s, node_s);
    tally.longest_gap_s = std::max(tally.longest_gap_s, gap);
    if (!estimate) {
        ++tally.failed;
        std::printf("%s: failed in %.2f s: %s\n", label.c_str(), node_s, estimate.error().message().c_str());
        return;
    }
    const auto& e = *estimate;
    std::string bands;
    double worst = 0.0;
    int within = 0;
    for (std::size_t b = 0; b < e.third_octave_freq.size(); ++b) {
        const double error = e.third_octave_absorption[b] - truth(room, e.third_octave_freq[b]);
        worst = std::max(worst, std::abs(error));
        if (std::abs(error) <= e.third_octave_uncertainty[b]) ++within;
        bands +=
            fmt::format(" {:g}:{:+.3f}/{:.3f}", e.third_octave_freq[b], error, e.third_octave_uncertainty[b]);
    }
    int right = 0, held = 0;
    for (const auto& w : e.excluded) {
        if (!std::isfinite(w.value)) continue;
        ++held;
        if (std::abs(w.value - truth(room, w.centre_hz)) <= 0.05) ++right;
    }
    tally.reported += static_cast<int>(e.third_octave_freq.size());
    tally.within += within;
    tally.withheld += held;
    tally.withheld_right += right;
    tally.worst = std::max(tally.worst, worst);
    if (e.third_octave_freq.empty()) ++tally.failed;
    const auto& s = e.source;
    std::printf(
        "%s: %zu bands, worst %.3f, %d within U, %d/%d withheld right, %.2f s, gap %.0f ms, source "
        "[%.2f %.2f %.2f]%s%s\n",
        label.c_str(), e.third_octave_freq.size(), worst, within, right, held, node_s, gap * 1e3, s[0], s[1],
        s[2], bands.c_str(),
        e.third_octave_freq.empty() ? (" | " + *kelmo::nothing_reported(e)).c_str() : "");
    std::fflush(stdout);
}

// The service's compute node over a database of its own, running the product's estimate on the file of the
// job at hand; the bench waits on what the node publishes, as the job's event stream would.
class CancelBench {
  public:
    explicit CancelBench(std::unique_ptr<kelmo::service::Server> server)
        : server_(std::move(server)),
          node_(
              server_->state().db, kelmo::real_clock(), {},
              kelmo::service::estimate_surface_impedance_artifact,
              [this](kelmo::service::Db&, const kelmo::service::Job&) -> kelmo::Result<std::string> {
                  std::lock_guard lock(mutex_);
                  return file_;
              },
              [this](const kelmo::service::Job& job) { published(job); }) {}

    bool start() { return node_.start().has_value(); }
    void stop() { node_.stop(); }

    struct Ended {
        std::string status;
        double progress = 0.0;  // the job's, when the cancel was asked for
        std::optional<double>
            after_cancel_s;  // from the cancel to the job's end; nothing when it ended first
    };

    // One job on `file`, cancelled once its progress reaches `percent`.
    std::optional<Ended> run(const std::string& file, double percent) {
        using namespace kelmo::service;
        {
            std::lock_guard lock(mutex_);
            file_ = file;
        }
        NewJob queued;
        queued.job_name = "cancelled";
        queued.compute_server_id = 1;
        queued.epochs = 2500;
        queued.freq_min = 125.0;
        queued.freq_max = 4000.0;
        auto& db = server_->state().db;
        const auto job = db.transaction([&](Connection& sql) { return insert_job(sql, 1, queued, kNow); });
        if (!job) return std::nullopt;
        const std::int64_t id = job->id;
        node_.wake();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            const auto it = jobs_.find(id);
            return it != jobs_.end() && (!is_waiting(it->second.status) ||
                                         (it->second.status == "RUNNING" && it->second.progress >= percent));
        });
        Ended out{jobs_[id].status, jobs_[id].progress, std::nullopt};
        if (!is_waiting(out.status)) return out;
        lock.unlock();
        // As the cancel route does it: the request in the database, then the node told.
        const auto asked = std::chrono::steady_clock::now();
        JobChange change;
        change.cancel_requested_at = kNow;
        if (!db.transaction([&](Connection& sql) { return change_job(sql, id, change, kNow); }))
            return std::nullopt;
        node_.cancel(id);
        lock.lock();
        changed_.wait(lock, [&] { return !is_waiting(jobs_[id].status); });
        out.status = jobs_[id].status;
        out.after_cancel_s = std::chrono::duration<double>(ended_[id] - asked).count();
        return out;
    }

  private:
    static constexpr const char* kNow = "2026-12-18T03:00:00.000Z";

    void published(const kelmo::service::Job& job) {
        std::lock_guard lock(mutex_);
        jobs_[job.id] = job;
        if (!kelmo::service::is_waiting(job.status)) ended_[job.id] = std::chrono::steady_clock::now();
        changed_.notify_all();
    }

    std::unique_ptr<kelmo::service::Server> server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string file_;
    std::map<std::int64_t, kelmo::service::Job> jobs_;
    std::map<std::int64_t, std::chrono::steady_clock::time_point> ended_;
    kelmo::service::ComputeNode node_;
};

double load_average() {
    std::ifstream in("/proc/loadavg");
    double load = NAN;
    in >> load;
    return load;
}

// Every room's file estimated as jobs cancelled at points of the estimate; the times from the cancel to the
// job's end.
int time_cancels(const std::vector<std::pair<std::string, std::string>>& files, const fs::path& dir) {
    // Where the job's progress stands (percent) in each part of the estimate, by the shares the estimate
    // reports its work in.
    const std::pair<const char*, double> points[] = {{"search for the source", 3.0},
                                                     {"source's fit", 10.0},
                                                     {"source's check", 25.0},
                                                     {"frequencies' fits, early", 50.0},
                                                     {"frequencies' fits, late", 90.0}};
    auto server = kelmo::service::Server::open(dir / "service", kelmo::real_clock());
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().message().c_str());
        return 1;
    }
    CancelBench bench(std::move(*server));
    if (!bench.start()) return 1;
    std::vector<double> times;
    int ended_first = 0, not_cancelled = 0;
    const double load_before = load_average();
    for (const auto& [label, file] : files)
        for (const auto& [where, percent] : points) {
            const auto ended = bench.run(file, percent);
            if (!ended) {
                std::printf("%s | %s: the job could not be queued or cancelled\n", label.c_str(), where);
                continue;
            }
            if (!ended->after_cancel_s) {
                ++ended_first;
                std::printf("%s | %s: %s before %.0f %%\n", label.c_str(), where, ended->status.c_str(),
                            percent);
                continue;
            }
            // A job whose estimate withholds every band for want of a source jumps from its check to its
            // end: a cancel that comes at its last report finds the work done, and the job ends with its
            // answer.
            if (ended->status == "CANCELLED")
                times.push_back(*ended->after_cancel_s);
            else
                ++not_cancelled;
            std::printf("%s | %s: cancelled at %.0f %%, %s %.1f ms later\n", label.c_str(), where,
                        ended->progress, ended->status.c_str(), *ended->after_cancel_s * 1e3);
            std::fflush(stdout);
        }
    bench.stop();
    std::sort(times.begin(), times.end());
    const auto at = [&](double share) {
        return times.empty() ? NAN
                             : times[static_cast<std::size_t>(share * static_cast<double>(times.size() - 1))];
    };
    std::printf(
        "== cancels: %zu jobs cancelled, %d ended with their answer after the cancel came, %d before their "
        "point; from the cancel to the job's end: median %.1f ms, 90th percentile %.1f ms, longest %.1f ms; "
        "load average %.1f to %.1f\n",
        times.size(), not_cancelled, ended_first, at(0.5) * 1e3, at(0.9) * 1e3, at(1.0) * 1e3, load_before,
        load_average());
    return 0;
}

// "n" takes the first n rooms, "a-b" the seeds a to b (0 the default room): a rule tuned on some rooms is
// judged on others.
std::pair<int, int> room_range(const std::string& rooms) {
    const auto dash = rooms.find('-');
    if (dash == std::string::npos) return {0, std::atoi(rooms.c_str()) - 1};
    return {std::atoi(rooms.substr(0, dash).c_str()), std::atoi(rooms.substr(dash + 1).c_str())};
}

void print_tally(const std::string& label, const Tally& tally) {
    std::printf(
        "== %s: %d jobs, %d report nothing, %d bands reported, worst %.3f, %d within U, withheld %d of which "
        "%d within 0.05, slowest %.2f s, longest gap %.0f ms\n",
        label.c_str(), tally.jobs, tally.failed, tally.reported, tally.worst, tally.within, tally.withheld,
        tally.withheld_right, tally.slowest_s, tally.longest_gap_s * 1e3);
}

void add_tally(Tally& total, const Tally& tally) {
    total.jobs += tally.jobs;
    total.failed += tally.failed;
    total.reported += tally.reported;
    total.within += tally.within;
    total.withheld += tally.withheld;
    total.withheld_right += tally.withheld_right;
    total.worst = std::max(total.worst, tally.worst);
    total.slowest_s = std::max(total.slowest_s, tally.slowest_s);
    total.longest_gap_s = std::max(total.longest_gap_s, tally.longest_gap_s);
}

}  // namespace

int main(int argc, char** argv) {
    const auto [first, last] = argc > 1 ? room_range(argv[1]) : std::pair{0, 9};
    const std::string which = argc > 2 ? argv[2] : "low";
    const bool cancels = argc > 3 && std::string_view(argv[3]) == "cancel";
    std::vector<std::pair<std::string, std::string>> files;
    const Setting settings[] = {{"README 20-5000 Hz, 20/200 mm", 20.0, 5000.0, {20.0, 200.0}},
                                {"form 80-4050 Hz, 20/50 mm", 80.0, 4050.0, {20.0, 50.0}}};
    const Layer layers[] = {{"10 kPa s/m2 50 mm", {10000.0, 0.05}}, {"30 kPa s/m2 25 mm", {30000.0, 0.025}}};
    std::vector<Place> places;
    if (which == "low" || which == "both") places.push_back({"low 1.13 m 16 deg", 0.9, 0.6, 0.35});
    if (which == "near" || which == "both") places.push_back({"near 0.5 m 60 deg", 0.2, 0.15, 0.43});
    std::string pattern = (fs::temp_directory_path() / "kelmo-bench-rooms-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    Tally total;
    // The cancels take the absorber alone: what they time is the estimate's looks at the stop, which the
    // layer changes little.
    const std::span<const Layer> layered = cancels ? std::span(layers, 1) : std::span(layers);
    for (const auto& place : places)
        for (const auto& setting : settings)
            for (const auto& layer : layered) {
                Tally tally;
                for (int seed = first; seed <= last; ++seed) {
                    kelmo::hw::SimRoom room;
                    if (seed > 0) room.room_seed = static_cast<std::uint64_t>(seed);
                    room.floor = kelmo::hw::SimFloor::Absorber;
                    room.absorber = layer.layer;
                    room.speaker_x_m = place.x;
                    room.speaker_y_m = place.y;
                    room.speaker_z_m = place.z;
                    const std::string label =
                        fmt::format("{} | {} | {} | room {}", place.name, setting.name, layer.name, seed);
                    const std::string key = fmt::format(
                        "{}-{:g}-{:g}-{:g}-{:g}-{}", place.name[0], setting.low_hz, setting.heights_mm.back(),
                        layer.layer.flow_resistivity_pa_s_m2, layer.layer.thickness_m * 1e3, seed);
                    if (cancels) {
                        if (auto file = measured(room, setting, key, dir); !file.empty())
                            files.emplace_back(label, std::move(file));
                        continue;
                    }
                    run_case(room, setting, label, key, dir, tally);
                }
                if (cancels) continue;
                print_tally(fmt::format("{} | {} | {}", place.name, setting.name, layer.name), tally);
                add_tally(total, tally);
            }
    if (cancels) {
        const int status = time_cancels(files, dir);
        std::error_code ec;
        fs::remove_all(dir, ec);
        return status;
    }
    print_tally("all", total);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
