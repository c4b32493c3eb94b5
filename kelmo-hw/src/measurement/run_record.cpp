/*
 * Keeps a batch's run log in step with a growing list of log lines and closes it with a summary.
 * Text passes through write(), which holds it in memory until create_folder() has set the run
 * folder and then appends it to the open file. A count of the lines already taken from the
 * caller's log lets flush(), progress() and inserted() add each line once. finish() comes last: it
 * writes the ending, closes the file, clears away a run without results and reports to the
 * hardware log.
 */
#include "measurement/run_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/time.hpp"

namespace kelmo::hw::detail {

RunRecord::RunRecord(Clock& clock, HardwareLog hardware_log)
    : clock_(clock), hardware_log_(std::move(hardware_log)), started_(local_now()) {}

std::string RunRecord::local_now() const {
    return format_local(to_local(from_system_time(clock_.system_now())), "%Y-%m-%dT%H:%M:%S%.3f%:z");
}

Status RunRecord::create_folder(const std::filesystem::path& run_dir) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    // Only folders known to be missing count as made by this run.
    for (auto p = run_dir; !p.empty() && !std::filesystem::exists(p, ec) && !ec; p = p.parent_path()) {
        missing.push_back(p);
        // The root is its own parent, so without this the walk would never end.
        if (p == p.parent_path()) break;
    }
    ec.clear();
    std::filesystem::create_directories(run_dir, ec);
    if (ec) return fail(Error(ec.message()).context("creating " + line_text(run_dir.native())));
    run_dir_ = run_dir;
    created_ = std::move(missing);
    // A log that cannot be opened leaves the run without its record, not without its results.
    fd_ = ::open((run_dir / kRunLogFileName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                 0644);
    // Must follow the setting of run_dir_, or the text would go straight back into pending_.
    write(std::exchange(pending_, {}));
    return {};
}

void RunRecord::write(std::string text) {
    if (!run_dir_) {
        pending_ += text;
        return;
    }
    if (fd_ < 0 || text.empty()) return;
    // One write per piece: the kernel keeps it when the process dies right after.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        // A failed write drops the rest of the text without telling the caller, so the batch goes
        // on.
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void RunRecord::request(const MeasurementRunRequest& request) {
    write(fmt::format("Run started {}\nRequest: {}\n", started_, json::write_pretty(request)));
}

void RunRecord::calibration(const CalibrationCacheStatus& status) {
    write(fmt::format("Calibration status: {}\n", json::write_compact(status)));
}

void RunRecord::flush(const std::vector<std::string>& log) {
    std::string text;
    // With written_ at 3 and a log of 5 lines, this adds log[3] and log[4] and leaves written_ at
    // 5.
    for (; written_ < log.size(); ++written_) text += log[written_] + "\n";
    write(std::move(text));
}

void RunRecord::progress(const std::vector<std::string>& log, const MeasurementProgressEvent& event) {
    flush(log);
    last_phase_ = event.phase;
    write(fmt::format("{} [{}] {}\n", local_now(), event.phase, event.message));
}

void RunRecord::inserted(const std::vector<std::string>& log, std::size_t at, std::size_t count) {
    // Lines put in at or after this point are still to come, and the next flush takes them in
    // place.
    if (at >= written_) return;
    std::string text;
    for (std::size_t i = at; i < at + count && i < log.size(); ++i) text += log[i] + "\n";
    // The old lines have moved up by count. With written_ at 5 and 2 lines put in at 3, the file
    // gets log[3] and log[4] at its end, and written_ becomes 7 so that the moved lines are not
    // written twice.
    written_ += count;
    write(std::move(text));
}

void RunRecord::entry(const MeasurementRunEntry& entry) {
    if (entry.success) {
        write(fmt::format("Result {} {}: saved {}\n", entry.index, entry.display_name,
                          entry.path.value_or("")));
    } else {
        write(fmt::format("Result {} {}: failed: {}\n", entry.index, entry.display_name,
                          entry.error.value_or("")));
    }
}

void RunRecord::finish(const Result<MeasurementRunReport>& outcome) {
    std::string summary;
    bool saved = false;
    if (outcome) {
        // Only a report carries the log; on an error, the lines since the last flush stay out of
        // the record.
        flush(outcome->log);
        saved = !outcome->saved_files.empty();
        summary = fmt::format("{}, {} of {} result file(s) saved", last_phase_, outcome->saved_files.size(),
                              outcome->entries.size());
    } else {
        summary = "error: " + outcome.error().message();
    }
    write(fmt::format("Run ended {}: {}\n", local_now(), summary));
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));

    std::string folder = "no run folder";
    if (run_dir_) {
        folder = "folder " + run_dir_->string();
        if (!saved) {
            // Only what this run made goes: its log, then each folder it created while it is empty.
            std::error_code ec;
            std::filesystem::remove(*run_dir_ / kRunLogFileName, ec);
            // A folder that stays keeps its parents from being empty, so the first failure ends
            // the loop.
            for (const auto& dir : created_)
                if (!std::filesystem::remove(dir, ec)) break;
            if (!std::filesystem::exists(*run_dir_, ec)) folder += " (removed: no result file)";
        }
    }
    if (hardware_log_) {
        hardware_log_(fmt::format("Measurement batch started {} ended {}: {}; {}", started_, local_now(),
                                  summary, folder));
    }
}

}  // namespace kelmo::hw::detail
