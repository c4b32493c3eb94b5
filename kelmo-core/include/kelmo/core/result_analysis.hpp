#pragma once
// One result's analysis made position by position while its batch goes on measuring. Once a position's
// repeats are captured they are aligned onto the result's first capture, and that position's rows of the
// pressure spectra, the reference rating and the room figures are made, so that after the last capture only
// the last position's share is left. Each row reads only its own position's captures (and capture 0, the
// reference of every alignment), so every number is the one the whole-result steps give: align_by_channel,
// compute_pressure_spectrum, SweepAnalysis::reference_quality and room_acoustics, bit for bit.
//
// The calls come from one thread at a time, in order: positions from 0 up, each aligned once and then its
// rows made; the whole result once every position is aligned.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/analysis_settings.hpp"
#include "kelmo/core/analysis_workspace.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/core/types.hpp"
#include "kelmo/core/worker_pool.hpp"

namespace kelmo {

// What is fixed for one result: its captures' layout (P positions x R repeats, capture r x P + p, C array
// channels), the reference channel (from 1), the sweep and the reference rating's band centres.
struct ResultAnalysisSettings {
    CaptureLayout layout;
    std::uint64_t ref_channel = 0;
    SweepSettings sweep;  // its stimulus type is copied
    std::vector<double> centers_hz;
};

class ResultAnalysis {
  public:
    // `stimulus`, `pool` and `workspace` outlive this; the workspace's aligned captures are this result's
    // until it is destroyed.
    ResultAnalysis(const ResultAnalysisSettings& settings, const std::vector<double>& stimulus,
                   WorkerPool& pool, AnalysisWorkspace& workspace);
    ~ResultAnalysis();
    ResultAnalysis(const ResultAnalysis&) = delete;
    ResultAnalysis& operator=(const ResultAnalysis&) = delete;

    // Lays out and aligns position p's captures, `repeats[r]` its repeat r (capture p + r x P), read during
    // the call only. Position 0 comes first. Broken invariants throw as align_by_channel throws.
    void align_position(std::size_t p, std::span<const Capture* const> repeats);
    // The captures aligned so far, those not yet aligned without frames; valid while this lives.
    ChannelAlignment aligned() const;

    // The bins and sensitivity the pressure rows are made with, set once before any of them.
    void set_pressure_grid(std::vector<std::uint64_t> bins, std::vector<std::vector<Complex>> sensitivity);
    // Position p's rows of each step. A pressure row is made only once the grid is set and fits the result's
    // captures; what is not made here is made when the whole result is asked for.
    void pressure_rows(std::size_t p);
    void reference_rows(std::size_t p);
    void room_rows(std::size_t p);

    // The whole result, every position aligned: compute_pressure_spectrum's checks and failures, then its
    // rows, the ones not made yet made now; likewise the reference rating and the room figures. Each once.
    Result<std::vector<std::vector<Complex>>> pressure();
    ReferenceQuality reference_quality();
    RoomAcousticsAnalysis room_acoustics();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kelmo
