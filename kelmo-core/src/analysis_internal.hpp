#pragma once
// The analysis steps on captures laid out by channel: the golden-case pipeline keeps the aligned captures
// in that form from the alignment to the last step; the public operations lay frame-form captures out
// themselves and call these. Each spreads its independent tasks (channels, rows) over a worker pool; the
// numbers do not depend on the pool's size.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "analysis_workspace.hpp"
#include "fft_kernels.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/analysis_settings.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/core/types.hpp"
#include "kelmo/core/worker_pool.hpp"

namespace kelmo::analysis_detail {

struct AlignedChannels {
    std::vector<ChannelMajor> captures;  // every channel of every capture; capture 0 as given
    std::vector<double> lags;
};

// signal_align with its result laid out by channel, keeping only the first `channels` channels (the later
// steps read no others; the reference channel must be among them). Every frame of a capture must be as wide
// as the part taken of its first. The result is the workspace's, valid until its next alignment.
const AlignedChannels& align_channels(const std::vector<Capture>& captures, std::uint64_t ref_channel,
                                      std::size_t channels, WorkerPool& pool, Workspace& workspace);

// A result's first capture as every alignment reads it: its reference channel with the mean removed, and that
// signal's spectrum at every correlation length asked for so far (each made once and read by every worker).
struct Reference {
    // A frame of `first` narrower than the reference channel is a broken invariant (std::out_of_range).
    Reference(const Capture& first, std::size_t ref_index);
    // Makes the spectrum at the length a capture of `frames` frames is correlated at, if it is not there,
    // passing through `scratch`.
    void add_length(std::size_t frames, PaddedInput& scratch);

    std::vector<double> signal;
    std::map<std::size_t, ComplexVector> spectra;
};

// A result's captures aligned a few at a time (each position's repeats once they are in) into `out`, sized
// for every capture of the result, with the numbers align_channels gives them all at once. The first call
// must hold capture 0, the reference of all.
class ChannelAligner {
  public:
    ChannelAligner(std::uint64_t ref_channel, std::size_t channels, std::size_t total, AlignedChannels& out);

    // Captures `indices`, captures[k] being capture indices[k]: laid out, delayed, their channel means set.
    // Broken invariants throw as align_channels throws.
    void align(std::span<const Capture* const> captures, std::span<const std::size_t> indices,
               WorkerPool& pool, Workspace& workspace);
    // Once capture 0 is aligned: makes what the captures still to come will need if they are as long as
    // capture 0 (their storage, its pages touched, the reference's spectrum at their length and the phase
    // ramps of calls of `per_call` captures), so that aligning them later does only the arithmetic. Changes
    // no number.
    void prepare_remaining(std::size_t per_call, WorkerPool& pool, Workspace& workspace);

  private:
    std::uint64_t ref_channel_;
    std::size_t channels_;
    AlignedChannels& out_;
    std::optional<Reference> reference_;
};

// The rows of positions `positions` (each with all its C channels) into `result`, P x C rows; the others are
// left as they are. The inputs must pass compute_pressure_spectrum's checks for those positions.
void pressure_rows(const CaptureChannels& captures, const CaptureLayout& layout,
                   std::span<const std::size_t> positions, const std::vector<std::uint64_t>& bins,
                   const std::vector<std::vector<Complex>>& sensitivity, WorkerPool& pool,
                   Workspace& workspace, std::vector<std::vector<Complex>>& result);

// compute_pressure_spectrum's checks of captures aligned by channel.
Status check_pressure_inputs(const ChannelAlignment& aligned, const CaptureLayout& layout,
                             const std::vector<std::uint64_t>& bins,
                             const std::vector<std::vector<Complex>>& sensitivity);

// Whether the bins and the sensitivity pass compute_pressure_spectrum's checks of them: every bin within the
// transform of the first capture's frames, and a sensitivity row for each with a value for every channel.
bool pressure_grid_fits(std::size_t first_frames, const CaptureLayout& layout,
                        const std::vector<std::uint64_t>& bins,
                        const std::vector<std::vector<Complex>>& sensitivity);

// compute_pressure_spectrum after its checks.
std::vector<std::vector<Complex>> pressure_spectrum(const CaptureChannels& captures,
                                                    const CaptureLayout& layout,
                                                    const std::vector<std::uint64_t>& bins,
                                                    const std::vector<std::vector<Complex>>& sensitivity,
                                                    WorkerPool& pool, Workspace& workspace);

// Deconvolves recordings against one sweep: the stimulus's transform and regularised inverse filter are
// made once per transform length and shared by every worker, and by both steps below when they are given the
// same one (each makes its own otherwise). Likewise their workers' buffers are a given workspace's, else
// their own.
class SweepDeconvolver;
std::shared_ptr<SweepDeconvolver> make_sweep_deconvolver(const std::vector<double>& stimulus,
                                                         const SweepSettings& sweep);

// One result's reference rating made row by row, the rows in any grouping and order, each once: row p x R + r
// rates the reference channel of capture p + r x P. `finish` gives what reference_quality gives once every
// row is made (a row not made is left NaN). Within a call, each row's response is deconvolved as one task and
// each of its bands cut and rated as another.
class ReferenceRating {
  public:
    // `shared` (else one of its own) outlives this.
    ReferenceRating(const std::vector<double>& stimulus, const SweepSettings& sweep,
                    const std::vector<double>& centers_hz, const CaptureLayout& layout,
                    SweepDeconvolver* shared);
    ~ReferenceRating();
    ReferenceRating(const ReferenceRating&) = delete;
    ReferenceRating& operator=(const ReferenceRating&) = delete;

    void rate(const CaptureChannels& captures, std::size_t ref_index, std::span<const std::size_t> rows,
              WorkerPool& pool, Workspace& workspace);
    ReferenceQuality finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// One result's room figures made row by row, the rows in any grouping and order, each once: row p x C + c
// from array channel c of position p's repeats, all of which must be among the captures given. `first_frames`
// is the frames of the result's first capture, which decide with the stimulus whether the decay times are
// made. `finish` gives what room_acoustics gives once every row is made.
class RoomFigureRows {
  public:
    RoomFigureRows(const std::vector<double>& stimulus, const SweepSettings& sweep,
                   const CaptureLayout& layout, std::uint64_t first_frames, std::uint64_t decay_size_limit,
                   SweepDeconvolver* shared);
    ~RoomFigureRows();
    RoomFigureRows(const RoomFigureRows&) = delete;
    RoomFigureRows& operator=(const RoomFigureRows&) = delete;

    void make(const CaptureChannels& captures, std::span<const std::size_t> rows, WorkerPool& pool,
              Workspace& workspace);
    RoomAcousticsAnalysis finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

ReferenceQuality reference_quality(const CaptureChannels& captures, std::size_t ref_index,
                                   const std::vector<double>& stimulus, const SweepSettings& sweep,
                                   const std::vector<double>& centers_hz, const CaptureLayout& layout,
                                   WorkerPool& pool, SweepDeconvolver* shared = nullptr,
                                   Workspace* workspace = nullptr);

// The decay times are left out above `decay_size_limit` (kRoomDecaySizeLimit for every caller but the
// benchmark that times what the limit bounds).
RoomAcousticsAnalysis room_acoustics(const CaptureChannels& captures, const std::vector<double>& stimulus,
                                     const SweepSettings& sweep, const CaptureLayout& layout,
                                     WorkerPool& pool, std::uint64_t decay_size_limit = kRoomDecaySizeLimit,
                                     SweepDeconvolver* shared = nullptr, Workspace* workspace = nullptr);

}  // namespace kelmo::analysis_detail
