/*
 * Analyses a measurement while its captures come in: once a position is aligned, its pressure,
 * reference and room rows can be made without waiting for the other positions. The closing calls
 * make the rows still missing and hand out the whole results. All stages share the workspace's
 * buffers and one deconvolver, and flags per position keep rows from being made twice. Rows of a
 * position need its captures aligned, and pressure rows need the grid set as well.
 */
#include "kelmo/core/result_analysis.hpp"

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "analysis_internal.hpp"
#include "analysis_workspace.hpp"

namespace kelmo {

using analysis_detail::CaptureChannels;

// Members are initialised in the order they are declared, and that order matters: settings and
// stimulus_type come first because sweep(), positions() and captures() read them, and deconvolver
// precedes rating, which borrows it. The stimulus, pool and workspace are held by reference and
// must outlive this object.
struct ResultAnalysis::State {
    State(const ResultAnalysisSettings& given, const std::vector<double>& stimulus, WorkerPool& pool,
          AnalysisWorkspace& workspace)
        : settings(given),
          stimulus_type(given.sweep.stimulus_type),
          stimulus(stimulus),
          pool(pool),
          buffers(workspace.buffers()),
          aligned(buffers.kept<analysis_detail::AlignedChannels>()),
          aligner(given.ref_channel, std::numeric_limits<std::size_t>::max(), captures(), aligned),
          deconvolver(analysis_detail::make_sweep_deconvolver(stimulus, sweep())),
          rating(stimulus, sweep(), given.centers_hz, given.layout, deconvolver.get()),
          made_pressure(positions(), false),
          made_reference(positions(), false),
          made_room(positions(), false) {}

    std::size_t positions() const { return static_cast<std::size_t>(settings.layout.positions); }
    std::size_t repeats() const { return static_cast<std::size_t>(settings.layout.repeats); }
    std::size_t channels() const { return static_cast<std::size_t>(settings.layout.channels); }
    std::size_t captures() const { return positions() * repeats(); }
    SweepSettings sweep() const {
        SweepSettings out = settings.sweep;
        out.stimulus_type = stimulus_type;
        return out;
    }
    // Settings count channels from 1, indices from 0: channel 17 gives 16. A channel of 0 gives
    // index 0 instead of wrapping below zero.
    std::size_t ref_index() const {
        return settings.ref_channel == 0 ? 0 : static_cast<std::size_t>(settings.ref_channel - 1);
    }
    CaptureChannels channels_of() const { return CaptureChannels(aligned.captures); }

    // The rows of position p among `rows_per_position` rows each: p x count + 0 .. count - 1.
    static std::vector<std::size_t> rows_of(std::size_t p, std::size_t count) {
        std::vector<std::size_t> rows(count);
        for (std::size_t k = 0; k < count; ++k) rows[k] = p * count + k;
        return rows;
    }
    // The rows of every position not yet made, marking them made.
    static std::vector<std::size_t> rows_left(std::vector<bool>& made, std::size_t count) {
        std::vector<std::size_t> rows;
        for (std::size_t p = 0; p < made.size(); ++p) {
            if (made[p]) continue;
            // Marked before the rows exist, so the caller has to make every row returned; a second
            // call does not name them again.
            made[p] = true;
            for (std::size_t k = 0; k < count; ++k) rows.push_back(p * count + k);
        }
        return rows;
    }

    ResultAnalysisSettings settings;
    std::string stimulus_type;
    const std::vector<double>& stimulus;
    WorkerPool& pool;
    analysis_detail::Workspace& buffers;
    analysis_detail::AlignedChannels& aligned;
    analysis_detail::ChannelAligner aligner;
    std::shared_ptr<analysis_detail::SweepDeconvolver> deconvolver;
    analysis_detail::ReferenceRating rating;
    // Made once the first capture is aligned: whether the decay times are made depends on its frames.
    std::optional<analysis_detail::RoomFigureRows> room;

    // Empty until set_pressure_grid is called, which is not the same as a grid with no bins.
    std::optional<std::vector<std::uint64_t>> bins;
    std::vector<std::vector<Complex>> sensitivity;
    std::vector<std::vector<Complex>> pressure;
    std::vector<bool> made_pressure;
    std::vector<bool> made_reference;
    std::vector<bool> made_room;
};

ResultAnalysis::ResultAnalysis(const ResultAnalysisSettings& settings, const std::vector<double>& stimulus,
                               WorkerPool& pool, AnalysisWorkspace& workspace)
    : state_(std::make_unique<State>(settings, stimulus, pool, workspace)) {}

ResultAnalysis::~ResultAnalysis() = default;

// Aligns all repeats of one position together. Position 0 should come first, since the room
// figures take their frame count from capture 0.
void ResultAnalysis::align_position(std::size_t p, std::span<const Capture* const> repeats) {
    State& st = *state_;
    if (p >= st.positions() || repeats.size() != st.repeats())
        throw std::out_of_range("position or repeats outside the result's layout");
    std::vector<std::size_t> indices(repeats.size());
    // With 5 positions, the repeats of position 2 are captures 2, 7 and 12.
    for (std::size_t r = 0; r < repeats.size(); ++r) indices[r] = p + r * st.positions();
    st.aligner.align(repeats, indices, st.pool, st.buffers);
    if (p == 0) st.aligner.prepare_remaining(repeats.size(), st.pool, st.buffers);
    if (!st.room)
        st.room.emplace(st.stimulus, st.sweep(), st.settings.layout, st.aligned.captures.at(0).frames,
                        kRoomDecaySizeLimit, st.deconvolver.get());
}

ChannelAlignment ResultAnalysis::aligned() const {
    return ChannelAlignment(state_->aligned);
}

// Call this before any pressure rows are made: the matrix starts anew from zeros, while the flags
// of positions already made are not cleared.
void ResultAnalysis::set_pressure_grid(std::vector<std::uint64_t> bins,
                                       std::vector<std::vector<Complex>> sensitivity) {
    State& st = *state_;
    st.bins = std::move(bins);
    st.sensitivity = std::move(sensitivity);
    st.pressure.assign(st.positions() * st.channels(), std::vector<Complex>(st.bins->size()));
}

// Does nothing when no grid is set, the rows exist already or the inputs would be refused. In the
// last case the position stays unmade, and pressure() gives the reason.
void ResultAnalysis::pressure_rows(std::size_t p) {
    State& st = *state_;
    if (!st.bins || st.made_pressure.at(p)) return;
    // Rows made early only where compute_pressure_spectrum's checks would pass for them; whatever they
    // refuse is refused, with their words, when the whole result is asked for.
    const auto& captures = st.aligned.captures;
    if (!analysis_detail::pressure_grid_fits(captures.at(0).frames, st.settings.layout, *st.bins,
                                             st.sensitivity))
        return;
    // pressure_grid_fits does not look at widths, so this position's captures are tested here.
    for (std::size_t r = 0; r < st.repeats(); ++r)
        if (captures.at(p + r * st.positions()).channels < st.channels()) return;
    const std::size_t positions[] = {p};
    analysis_detail::pressure_rows(st.channels_of(), st.settings.layout, positions, *st.bins, st.sensitivity,
                                   st.pool, st.buffers, st.pressure);
    st.made_pressure[p] = true;
}

void ResultAnalysis::reference_rows(std::size_t p) {
    State& st = *state_;
    if (st.made_reference.at(p)) return;
    st.rating.rate(st.channels_of(), st.ref_index(), State::rows_of(p, st.repeats()), st.pool, st.buffers);
    // Marked only after rate() returns; should it throw, the position is still left for
    // reference_quality().
    st.made_reference[p] = true;
}

// Before the first align_position there are no room figures to fill, so the call does nothing and
// room_acoustics() makes the rows later. A position has one row per channel here, not one per
// repeat.
void ResultAnalysis::room_rows(std::size_t p) {
    State& st = *state_;
    if (!st.room || st.made_room.at(p)) return;
    st.room->make(st.channels_of(), State::rows_of(p, st.channels()), st.pool, st.buffers);
    st.made_room[p] = true;
}

// A missing grid is a caller's mistake and throws, while unsuitable inputs come back as an error.
// The matrix is moved out, so ask for it once, at the end.
Result<std::vector<std::vector<Complex>>> ResultAnalysis::pressure() {
    State& st = *state_;
    if (!st.bins) throw std::logic_error("the pressure grid is not set");
    // Checked before rows_left marks anything, so a refusal leaves the flags as they were.
    TRY(analysis_detail::check_pressure_inputs(aligned(), st.settings.layout, *st.bins, st.sensitivity));
    // With a count of 1 the rows are the position numbers themselves, which is what pressure_rows
    // takes.
    const std::vector<std::size_t> left = State::rows_left(st.made_pressure, 1);
    analysis_detail::pressure_rows(st.channels_of(), st.settings.layout, left, *st.bins, st.sensitivity,
                                   st.pool, st.buffers, st.pressure);
    return std::move(st.pressure);
}

// Rates what is left and closes the rating; finish() moves the result out, so this too is for one
// call.
ReferenceQuality ResultAnalysis::reference_quality() {
    State& st = *state_;
    const std::vector<std::size_t> left = State::rows_left(st.made_reference, st.repeats());
    st.rating.rate(st.channels_of(), st.ref_index(), left, st.pool, st.buffers);
    return st.rating.finish();
}

RoomAcousticsAnalysis ResultAnalysis::room_acoustics() {
    State& st = *state_;
    // Reached only when no position has been aligned; without any captures the frame count is
    // taken as 0.
    if (!st.room)
        st.room.emplace(st.stimulus, st.sweep(), st.settings.layout,
                        st.aligned.captures.empty() ? 0 : st.aligned.captures[0].frames, kRoomDecaySizeLimit,
                        st.deconvolver.get());
    const std::vector<std::size_t> left = State::rows_left(st.made_room, st.channels());
    st.room->make(st.channels_of(), left, st.pool, st.buffers);
    return st.room->finish();
}

}  // namespace kelmo
