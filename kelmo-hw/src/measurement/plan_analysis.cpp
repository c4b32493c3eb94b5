/*
 * Works through a measurement one position at a time on a background thread while the calling side
 * hands captures in and collects finished parts. add_position stores captures and raises added_;
 * run wakes and gives each position in turn to analyse_position, which feeds result_ and puts
 * finished parts into made_ through publish. The getters block in wait_for until their part is
 * there or made_.stopped is set. One mutex and one condition variable serve both directions, so
 * waiters with different conditions share changed_ and notify_all is used. After construction only
 * the thread touches result_, grid_set_ and preview_, so they need no lock.
 */
#include "measurement/plan_analysis.hpp"

#include <algorithm>
#include <utility>

#include "kelmo/core/calibration.hpp"
#include "kelmo/hw/measurement.hpp"
#include "kelmo/hw/thread_name.hpp"

namespace kelmo::hw::detail {
namespace {

ResultAnalysisSettings result_settings(const PlanAnalysisInputs& inputs) {
    return {.layout = inputs.layout,
            .ref_channel = inputs.profile.ref_channel,
            .sweep = inputs.sweep,
            .centers_hz = one_third_octave_centers(inputs.sweep)};
}

}  // namespace

Result<PressureGrid> pressure_grid(std::uint64_t frames, const PlanAnalysisInputs& inputs) {
    PressureGrid grid;
    grid.axis = TRY(target_frequency_axis(frames, inputs.sweep.sample_rate_hz, inputs.grid));
    grid.sensitivity = TRY(interpolate_scomplex(inputs.calibration_frequencies, inputs.sensitivity,
                                                grid.axis.frequencies_hz, inputs.layout.channels));
    return grid;
}

PlanAnalysis::PlanAnalysis(const PlanAnalysisInputs& inputs)
    : inputs_(inputs),
      positions_(static_cast<std::size_t>(inputs.layout.positions)),
      result_(result_settings(inputs), inputs.stimulus, inputs.pool, inputs.workspace),
      captures_(positions_),
      thread_([this] { run(); }) {}

PlanAnalysis::~PlanAnalysis() {
    {
        // Setting the flag under the lock keeps the wakeup from falling between run's check of it
        // and its wait, which would leave join blocked.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void PlanAnalysis::add_position(std::size_t p, std::vector<AudioCapture> repeats) {
    {
        std::lock_guard lock(mutex_);
        captures_.at(p) = std::move(repeats);
        // run takes position p once added_ > p, so adding position 2 first would set added_ to 3
        // and let it read 0 and 1 while still empty.
        added_ = std::max(added_, p + 1);
    }
    changed_.notify_all();
}

template <class Publish>
bool PlanAnalysis::publish(Publish publish) {
    bool go_on = false;
    {
        std::lock_guard lock(mutex_);
        publish(made_);
        go_on = !stopping_;
    }
    changed_.notify_all();
    return go_on;
}

template <class Ready>
bool PlanAnalysis::wait_for(Ready ready) {
    std::unique_lock lock(mutex_);
    // A part made before the stop still counts: ready is tested again after the wait, so stopped
    // alone gives false.
    changed_.wait(lock, [&] { return ready(made_) || made_.stopped; });
    return ready(made_);
}

void PlanAnalysis::run() {
    name_this_thread_or_report("kelmo-analysis");
    for (std::size_t p = 0; p < positions_; ++p) {
        std::vector<const Capture*> repeats;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || added_ > p; });
            if (stopping_) break;
            // These pointers are used after the lock is released. They hold because captures_ got
            // its full size in the constructor and a position is filled once; adding the same
            // position again would leave them dangling.
            for (const auto& capture : captures_[p]) repeats.push_back(&capture);
        }
        // An exception leaving the thread's function would end the process, so it stops here and
        // the loop ends.
        try {
            analyse_position(p, repeats);
        } catch (...) {
            // Whatever is missing the batch makes itself, and meets the same failure there.
            break;
        }
        std::lock_guard lock(mutex_);
        if (stopping_) break;
    }
    // Reached from every way out of the loop, so a getter whose part was never made wakes and
    // returns none.
    publish([](Made& made) { made.stopped = true; });
}

void PlanAnalysis::analyse_position(std::size_t p, const std::vector<const Capture*>& repeats) {
    const bool last = p + 1 == positions_;
    result_.align_position(p, repeats);
    const ChannelAlignment aligned = result_.aligned();
    if (!publish([&](Made& made) {
            made.aligned = p + 1;
            made.view = aligned;
        }))
        return;

    // The grid depends on the frame count of capture 0, so it is made once, with the first
    // position, before any pressure rows.
    if (p == 0) {
        auto grid = pressure_grid(aligned.frames(0), inputs_);
        grid_set_ = grid.has_value();
        // Has to come before the publish below, which moves the grid away; grid_set_ remembers the
        // outcome for the last position.
        if (grid) result_.set_pressure_grid(grid->axis.bins, grid->sensitivity);
        if (!publish([&](Made& made) { made.grid = std::move(grid); })) return;
    }

    auto lags = repeat_residual_lags(aligned, p, inputs_.layout.positions, inputs_.layout.repeats,
                                     inputs_.profile.ref_channel);
    if (!publish([&](Made& made) {
            made.residual_lags.push_back(std::move(lags));
            made.residual = p + 1;
        }))
        return;

    if (!render_previews_of(p, aligned)) return;

    // The last position's rows complete each step, which then gives the whole result.
    result_.pressure_rows(p);
    if (last) {
        std::optional<Result<std::vector<std::vector<Complex>>>> pressure;
        // With a failed grid this stays empty, so pressure() returns none once the thread has
        // stopped, while grid() hands over the failure itself.
        if (grid_set_) pressure = result_.pressure();
        if (!publish([&](Made& made) { made.pressure = std::move(pressure); })) return;
    }
    result_.reference_rows(p);
    if (last && !publish([&](Made& made) { made.quality = result_.reference_quality(); })) return;
    result_.room_rows(p);
    if (!last) return;
    if (!publish([&](Made& made) { made.room = result_.room_acoustics(); })) return;
    // Every capture is aligned: the batch never asks for their frames, which go here rather than on its
    // way to the end.
    for (auto& position : captures_) std::vector<AudioCapture>().swap(position);
}

bool PlanAnalysis::render_previews_of(std::size_t p, const ChannelAlignment& aligned) {
    if (p == 0) {
        preview_ = preview_shape(inputs_.profile, aligned, inputs_.sweep.sample_rate_hz, positions_);
        // The texts of the runs still to come get their room now, its pages touched while the batch waits,
        // for captures as long as the first.
        std::vector<std::string*> later;
        for (std::size_t k = 0; k < preview_->channels.size(); ++k)
            if (k % positions_ != 0)
                for (auto& text : preview_->channels[k]) later.push_back(&text);
        const std::size_t room = preview_channel_capacity(aligned.frames(0));
        // resize writes to the whole buffer and clear keeps its capacity; reserve alone would
        // leave the pages untouched.
        inputs_.pool.for_each(later.size(), [&](std::size_t i, std::size_t) {
            later[i]->resize(room);
            later[i]->clear();
        });
    }
    // Run k shows capture k, which is position k % P's.
    const std::size_t runs = preview_->channels.size();
    // With 3 positions and 6 runs, position 1 renders runs 1 and 4.
    for (std::size_t k = 0; k < runs; ++k)
        if (k % positions_ == p) render_preview_run(*preview_, k, aligned, inputs_.pool);
    // There may be fewer runs than positions: with 4 positions and 2 runs the highest position
    // shown is 1, so the preview is published after position 1 and later positions just return
    // true.
    std::size_t last_position = 0;
    for (std::size_t k = 0; k < runs; ++k) last_position = std::max(last_position, k % positions_);
    if (p != last_position) return true;
    return publish([&](Made& made) {
        made.preview = std::move(preview_);
        made.preview_ready = true;
    });
}

std::optional<ChannelAlignment> PlanAnalysis::aligned() {
    // The view is replaced after each position, so its presence is not enough; only the full count
    // means that it covers them all.
    if (!wait_for([&](const Made& made) { return made.aligned == positions_; })) return std::nullopt;
    std::lock_guard lock(mutex_);
    return made_.view;
}

std::optional<std::vector<std::vector<double>>> PlanAnalysis::residual_lags() {
    if (!wait_for([&](const Made& made) { return made.residual == positions_; })) return std::nullopt;
    std::lock_guard lock(mutex_);
    return std::move(made_.residual_lags);
}

std::optional<RenderedPreview> PlanAnalysis::take_preview() {
    if (!wait_for([](const Made& made) { return made.preview_ready; })) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Moving out leaves the optional engaged, so a second call would return a moved-from value;
    // the same goes for the other getters that move.
    return std::move(made_.preview);
}

std::optional<Result<PressureGrid>> PlanAnalysis::grid() {
    if (!wait_for([](const Made& made) { return made.grid.has_value(); })) return std::nullopt;
    std::lock_guard lock(mutex_);
    return std::move(made_.grid);
}

std::optional<Result<std::vector<std::vector<Complex>>>> PlanAnalysis::pressure() {
    if (!wait_for([](const Made& made) { return made.pressure.has_value(); })) return std::nullopt;
    std::lock_guard lock(mutex_);
    return std::move(made_.pressure);
}

std::optional<ReferenceQuality> PlanAnalysis::reference_quality() {
    if (!wait_for([](const Made& made) { return made.quality.has_value(); })) return std::nullopt;
    std::lock_guard lock(mutex_);
    return std::move(made_.quality);
}

std::optional<RoomAcousticsAnalysis> PlanAnalysis::room_acoustics() {
    if (!wait_for([](const Made& made) { return made.room.has_value(); })) return std::nullopt;
    std::lock_guard lock(mutex_);
    return std::move(made_.room);
}

// Waits for the thread to end, since it reads the captures without the lock. After a complete run
// they have been emptied, and at(r) would throw.
std::vector<Capture> PlanAnalysis::take_captures() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return made_.stopped; });
    std::vector<Capture> flat;
    const std::size_t repeats = static_cast<std::size_t>(inputs_.layout.repeats);
    // Repeats form the outer loop: with 3 positions, repeat 1 of position 1 lands at index 4.
    for (std::size_t r = 0; r < repeats; ++r)
        for (std::size_t p = 0; p < positions_; ++p) flat.push_back(std::move(captures_.at(p).at(r)));
    return flat;
}

}  // namespace kelmo::hw::detail
