#pragma once
// What a batch leaves behind besides its result files: "run-log.txt" in the run folder, written line by line
// as the run goes (so a run that dies leaves what happened until then), one line in the hardware log when
// the batch ends, and no run folder at all when the batch saved no result file.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/hw/types.hpp"

namespace kelmo::hw::detail {

inline constexpr const char* kRunLogFileName = "run-log.txt";

class RunRecord {
  public:
    using HardwareLog = std::function<void(std::string_view)>;

    // Nothing is written until the run folder exists; what is noted before waits for it.
    RunRecord(Clock& clock, HardwareLog hardware_log);

    // Creates the run folder with its missing parents, and the run log in it with what was noted so far.
    Status create_folder(const std::filesystem::path& run_dir);

    void request(const MeasurementRunRequest& request);
    void calibration(const CalibrationCacheStatus& status);
    // The run log's lines from `log[written]` on, then the event with its local time.
    void progress(const std::vector<std::string>& log, const MeasurementProgressEvent& event);
    // `count` lines put into the run's log at `at`, where lines already written may follow them.
    void inserted(const std::vector<std::string>& log, std::size_t at, std::size_t count);
    void entry(const MeasurementRunEntry& entry);

    // The rest of the log and the batch's line in the hardware log; removes the run folder, with the
    // parents it created, when no result file was saved.
    void finish(const Result<MeasurementRunReport>& outcome);

  private:
    void write(std::string text);
    void flush(const std::vector<std::string>& log);
    std::string local_now() const;

    Clock& clock_;
    HardwareLog hardware_log_;
    std::string started_;
    std::string pending_;
    std::optional<std::filesystem::path> run_dir_;
    // The folders create_folder made, innermost first.
    std::vector<std::filesystem::path> created_;
    int fd_ = -1;
    std::size_t written_ = 0;
    std::string last_phase_;
};

}  // namespace kelmo::hw::detail
