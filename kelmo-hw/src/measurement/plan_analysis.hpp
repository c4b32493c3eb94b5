#pragma once
// One planned file's analysis on a thread of its own while the batch moves and captures on. Each position,
// once its repeats are captured and checked, is aligned and its share of the analysis made on the batch's
// worker pool: its pressure, reference and room rows, the preview's texts of its captures, its repeats'
// residual lags. After the last capture only the last position's share is left.
//
// The batch's own steps keep their order, events, log lines and cancel checks: each takes what this made,
// waiting for it if need be, or, where this stopped short (a step threw), makes it itself the way it always
// has, from the same captures. Nothing here writes to the log or the report.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kelmo/core/alignment.hpp"
#include "kelmo/core/analysis_settings.hpp"
#include "kelmo/core/analysis_workspace.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/core/pressure.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/result_analysis.hpp"
#include "kelmo/core/worker_pool.hpp"
#include "kelmo/hw/audio.hpp"
#include "measurement/rendered_preview.hpp"

namespace kelmo::hw::detail {

// What a planned file's analysis reads, all of it outliving the analysis.
struct PlanAnalysisInputs {
    const MeasurementProfile& profile;
    const std::vector<double>& stimulus;
    CaptureLayout layout;
    SweepSettings sweep;  // its stimulus type is copied
    FrequencyGrid grid;
    const std::vector<double>& calibration_frequencies;
    const std::vector<std::vector<Complex>>& sensitivity;
    WorkerPool& pool;
    AnalysisWorkspace& workspace;
};

// The pressure spectra's frequency axis and the sensitivity interpolated onto it.
struct PressureGrid {
    FrequencyAxis axis;
    std::vector<std::vector<Complex>> sensitivity;
};

// The grid of a result whose first capture has `frames` frames, with the failures of its two steps.
Result<PressureGrid> pressure_grid(std::uint64_t frames, const PlanAnalysisInputs& inputs);

class PlanAnalysis {
  public:
    explicit PlanAnalysis(const PlanAnalysisInputs& inputs);
    // Stops after the step under way and joins the thread.
    ~PlanAnalysis();
    PlanAnalysis(const PlanAnalysis&) = delete;
    PlanAnalysis& operator=(const PlanAnalysis&) = delete;

    // Position p's repeats, captured and checked, taken over; positions in order from 0.
    void add_position(std::size_t p, std::vector<AudioCapture> repeats);

    // Once every position is added, each waits for its part and gives it, or none when the analysis stopped
    // short of it.
    std::optional<ChannelAlignment> aligned();
    std::optional<std::vector<std::vector<double>>> residual_lags();  // per position, repeats 2..
    std::optional<RenderedPreview> take_preview();                    // lags as aligned at the time
    std::optional<Result<PressureGrid>> grid();
    std::optional<Result<std::vector<std::vector<Complex>>>> pressure();
    std::optional<ReferenceQuality> reference_quality();
    std::optional<RoomAcousticsAnalysis> room_acoustics();

    // Every capture in the batch's order (capture r x P + p), taken out once the analysis has stopped short
    // of the alignment, for the batch to align them itself.
    std::vector<Capture> take_captures();

  private:
    // What the thread has made so far, guarded by mutex_.
    struct Made {
        std::size_t aligned = 0;  // positions
        std::size_t residual = 0;
        std::optional<ChannelAlignment> view;
        std::vector<std::vector<double>> residual_lags;
        std::optional<RenderedPreview> preview;
        bool preview_ready = false;
        std::optional<Result<PressureGrid>> grid;
        std::optional<Result<std::vector<std::vector<Complex>>>> pressure;
        std::optional<ReferenceQuality> quality;
        std::optional<RoomAcousticsAnalysis> room;
        bool stopped = false;  // the thread is done, with all of it or short of it
    };

    void run();
    void analyse_position(std::size_t p, const std::vector<const Capture*>& repeats);
    // The preview's texts of position p's captures; false once the thread is asked to stop.
    bool render_previews_of(std::size_t p, const ChannelAlignment& aligned);
    // Runs `publish` under the lock and wakes the waiters; false once the thread is asked to stop.
    template <class Publish>
    bool publish(Publish publish);
    // Waits until `ready(made_)` holds or the thread has stopped.
    template <class Ready>
    bool wait_for(Ready ready);

    PlanAnalysisInputs inputs_;
    std::size_t positions_;
    ResultAnalysis result_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::size_t added_ = 0;
    std::vector<std::vector<AudioCapture>> captures_;  // per position; each the thread's once added
    Made made_;
    // The thread's own while it makes them.
    bool grid_set_ = false;
    std::optional<RenderedPreview> preview_;
    // Last, so that it starts once everything it reads is made.
    std::thread thread_;
};

}  // namespace kelmo::hw::detail
