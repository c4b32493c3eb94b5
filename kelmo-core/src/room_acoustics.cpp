// The room figures of one result: DRR, direct-peak time and the one-third-octave decay times of every
// position and array channel, and the block they are packaged in.

#include "kelmo/core/acoustics.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "analysis_helpers.hpp"
#include "analysis_workspace.hpp"
#include "room_decay.hpp"
#include "sweep_deconvolver.hpp"

namespace kelmo {

using analysis_detail::is_sweep;
using analysis_detail::kNaN;
using analysis_detail::peak_index;
using analysis_detail::ResponseScratch;
using analysis_detail::SweepDeconvolver;

namespace {

// Fixed lengths in samples at a sample rate.
struct RoomLengths {
    std::size_t peak_span;    // 1 s
    std::size_t direct_half;  // 2.5 ms
    std::size_t noise;        // 100 ms
    std::size_t shortest;     // 50 ms
};

RoomLengths room_lengths(double fs) {
    auto at_least = [](std::uint64_t v, std::uint64_t floor) {
        return static_cast<std::size_t>(std::max(v, floor));
    };
    return {at_least(rounded_count(fs), 1), at_least(rounded_count(0.0025 * fs), 1),
            at_least(rounded_count(0.1 * fs), 32), at_least(rounded_count(0.05 * fs), 64)};
}

// Mean of the finite values, NaN when there is none.
double finite_mean(const std::vector<double>& values) {
    double sum = 0.0;
    std::size_t count = 0;
    for (double v : values)
        if (std::isfinite(v)) {
            sum += v;
            ++count;
        }
    return count == 0 ? kNaN : sum / static_cast<double>(count);
}

// Per column of the first row: the mean of the finite values of the rows that reach that column.
std::vector<double> column_means(const Matrix& rows) {
    std::vector<double> out;
    if (rows.empty()) return out;
    for (std::size_t j = 0; j < rows[0].size(); ++j) {
        std::vector<double> column;
        for (const auto& row : rows)
            if (j < row.size()) column.push_back(row[j]);
        out.push_back(finite_mean(column));
    }
    return out;
}

}  // namespace

std::string room_acoustics_summary(const RoomAcousticsAnalysis& analysis) {
    if (analysis.noise_limited_decay_times == 0) return analysis.room.method;
    return fmt::format("{}; {} decay time(s) left out: fit range ends less than 10 dB above the band noise",
                       analysis.room.method, analysis.noise_limited_decay_times);
}

RoomAcoustics package_room_acoustics(std::string_view method, std::string_view stimulus_type,
                                     RoomFigures figures) {
    RoomAcoustics room;
    room.method = std::string(method);
    room.stimulus_type = std::string(stimulus_type);
    room.direct_half_window_ms = 2.5;
    room.direct_total_window_ms = 5.0;
    room.drr_mean_db = finite_mean(figures.drr_db);
    room.drr_db = std::move(figures.drr_db);
    room.direct_peak_time_ms = std::move(figures.peak_time_ms);
    auto& rt = room.one_third_octave_rt;
    rt.mean_edt_s = column_means(figures.edt_s);
    rt.mean_t20_s = column_means(figures.t20_s);
    rt.mean_t30_s = column_means(figures.t30_s);
    rt.center_frequencies_hz = std::move(figures.centers_hz);
    rt.edt_s = std::move(figures.edt_s);
    rt.t20_s = std::move(figures.t20_s);
    rt.t30_s = std::move(figures.t30_s);
    return room;
}
namespace analysis_detail {

namespace {

// The figures' whole shape with every value NaN, which a row keeps where it has no response.
RoomFigures unmeasured_figures(std::vector<double> centers_hz, std::size_t rows) {
    RoomFigures figures;
    figures.drr_db.assign(rows, kNaN);
    figures.peak_time_ms.assign(rows, kNaN);
    figures.edt_s.assign(rows, Row(centers_hz.size(), kNaN));
    figures.t20_s = figures.edt_s;
    figures.t30_s = figures.edt_s;
    figures.centers_hz = std::move(centers_hz);
    return figures;
}

// Whether the decay times' work, samples x bands x positions x channels, is over the limit (or too large to
// count at all).
bool decay_over_limit(std::uint64_t samples, std::uint64_t bands, const CaptureLayout& layout,
                      std::uint64_t limit) {
    std::optional<std::uint64_t> size = samples;
    for (std::uint64_t factor : {bands, layout.positions, layout.channels})
        if (size) size = checked_mul(*size, factor);
    return !size || *size > limit;
}

// What every row of one result's room figures shares.
struct RoomRows {
    const CaptureChannels& captures;
    const CaptureLayout& layout;
    SweepDeconvolver& deconvolver;
    RoomLengths lengths;
    bool decay;                                     // whether the decay times are computed
    std::span<const ThirdOctaveBand> band_filters;  // one per band centre when they are
    std::size_t stimulus_size;
    double fs;
};

// The mean of the repeats' responses of position p and array channel c over the shortest one, into w.a;
// false when no repeat has one.
bool mean_response(const RoomRows& room, std::size_t p, std::size_t c, ResponseScratch& w,
                   TransformBuffers& transform) {
    const std::size_t P = static_cast<std::size_t>(room.layout.positions);
    w.mean.clear();
    for (std::size_t r = 0; r < static_cast<std::size_t>(room.layout.repeats); ++r) {
        const std::size_t index = p + r * P;
        const double* recorded = room.captures.channel(index, c, w.channel);
        w.mean.add(room.deconvolver, recorded, room.captures.frames(index),
                   room.captures.mean(index, c, recorded), transform);
    }
    return w.mean.take(w.a, transform);
}

struct DirectSound {
    std::size_t peak;  // the response's sample of the direct sound
    double drr_db;
    double peak_time_ms;
};

// The direct sound of a response: its peak within the first second, and the energy within 2.5 ms of the
// peak against the energy after it, each with the noise's share (the median energy per sample of the last
// 100 ms) taken out.
DirectSound direct_sound(const std::vector<double>& a, const RoomLengths& lengths, double fs) {
    const std::size_t m = a.size();
    const std::size_t kp = peak_index(a, lengths.peak_span);
    const std::size_t s = kp > lengths.direct_half ? kp - lengths.direct_half : 0;
    const std::size_t e = std::min(kp + lengths.direct_half + 1, m);
    const std::size_t noise_count = std::min(lengths.noise, m);
    std::vector<double> noise(noise_count);
    for (std::size_t i = 0; i < noise_count; ++i) {
        const double v = a[m - noise_count + i];
        noise[i] = v * v;
    }
    const double noise_per_sample = median(std::move(noise));
    double direct = 0.0;
    for (std::size_t k = s; k < e; ++k) direct += a[k] * a[k];
    direct -= static_cast<double>(e - s) * noise_per_sample;
    double late = 0.0;
    for (std::size_t k = e; k < m; ++k) late += a[k] * a[k];
    late -= static_cast<double>(m - e) * noise_per_sample;
    return {kp, (direct > 0.0 && late > 0.0) ? 10.0 * std::log10(direct / late) : kNaN,
            static_cast<double>(kp) * 1000.0 / fs};
}

// The decay times of one row's mean response `a`, whose direct sound is at `peak`, into the figures' row;
// how many of them the noise rule left out.
std::uint64_t decay_row(const RoomRows& room, const std::vector<double>& a, std::size_t peak, std::size_t row,
                        ResponseScratch& w, RoomFigures& figures) {
    const std::size_t m = a.size();
    // Response sample k holds the whole stimulus's response only while k + stimulus length fits into the
    // shortest capture.
    const std::size_t usable = m + 1 > room.stimulus_size ? m + 1 - room.stimulus_size : 0;
    const DecayRange range{.peak = peak,
                           .usable = usable,
                           .sample_rate_hz = room.fs,
                           .lengths = {.noise = room.lengths.noise, .shortest = room.lengths.shortest}};
    // As many bands per pass through the response as the processor's vectors hold.
    const std::size_t lanes = band_lanes();
    const std::size_t bands = room.band_filters.size();
    w.bands.resize(lanes);
    DecayTimes times[kMaxBandLanes];
    std::uint64_t noise_limited = 0;
    for (std::size_t j = 0; j < bands; j += lanes) {
        const std::size_t count = std::min(lanes, bands - j);
        band_group_decay_times(room.band_filters.subspan(j, count), a, range, w.bands,
                               std::span(times, count));
        for (std::size_t l = 0; l < count; ++l) {
            figures.edt_s[row][j + l] = times[l].edt;
            figures.t20_s[row][j + l] = times[l].t20;
            figures.t30_s[row][j + l] = times[l].t30;
            noise_limited += times[l].noise_limited;
        }
    }
    return noise_limited;
}

// Row (position p, array channel c) of the figures; how many of its decay times the noise rule left out.
std::uint64_t room_row(const RoomRows& room, std::size_t row, ResponseScratch& w, TransformBuffers& transform,
                       RoomFigures& figures) {
    const std::size_t C = static_cast<std::size_t>(room.layout.channels);
    if (!mean_response(room, row / C, row % C, w, transform)) return 0;
    const DirectSound direct = direct_sound(w.a, room.lengths, room.fs);
    figures.drr_db[row] = direct.drr_db;
    figures.peak_time_ms[row] = direct.peak_time_ms;
    if (!room.decay) return 0;
    return decay_row(room, w.a, direct.peak, row, w, figures);
}

}  // namespace

struct RoomFigureRows::State {
    CaptureLayout layout;
    double fs = 0.0;
    std::string stimulus_type;
    bool sweep = false;
    bool skip_decay = false;
    std::size_t stimulus_size = 0;
    std::vector<ThirdOctaveBand> band_filters;  // one per band centre when the decay times are made
    std::shared_ptr<SweepDeconvolver> own;
    SweepDeconvolver* deconvolver = nullptr;
    RoomFigures figures;
    // Counted per row and summed at the end, so the count does not depend on how rows were shared out.
    std::vector<std::uint64_t> noise_limited;
};

RoomFigureRows::RoomFigureRows(const std::vector<double>& stimulus, const SweepSettings& sweep,
                               const CaptureLayout& layout, std::uint64_t first_frames,
                               std::uint64_t decay_size_limit, SweepDeconvolver* shared)
    : state_(std::make_unique<State>()) {
    State& st = *state_;
    st.layout = layout;
    st.fs = sweep.sample_rate_hz;
    st.stimulus_type = std::string(sweep.stimulus_type);
    st.sweep = is_sweep(sweep.stimulus_type);
    st.stimulus_size = stimulus.size();
    std::vector<double> centers = one_third_octave_centers(sweep);
    st.skip_decay = decay_over_limit(std::max<std::uint64_t>(first_frames, stimulus.size()), centers.size(),
                                     layout, decay_size_limit);
    const std::size_t rows =
        static_cast<std::size_t>(layout.positions) * static_cast<std::size_t>(layout.channels);
    st.figures = unmeasured_figures(std::move(centers), rows);
    st.noise_limited.assign(rows, 0);
    if (!st.sweep || layout.positions == 0 || layout.channels == 0 || layout.repeats == 0) return;
    if (!st.skip_decay)
        for (double fc : st.figures.centers_hz) st.band_filters.push_back(third_octave_band(st.fs, fc));
    if (shared == nullptr) st.own = make_sweep_deconvolver(stimulus, sweep);
    st.deconvolver = shared != nullptr ? shared : st.own.get();
}

RoomFigureRows::~RoomFigureRows() = default;

void RoomFigureRows::make(const CaptureChannels& captures, std::span<const std::size_t> rows,
                          WorkerPool& pool, Workspace& workspace) {
    State& st = *state_;
    if (st.deconvolver == nullptr || rows.empty()) return;
    const RoomRows room{.captures = captures,
                        .layout = st.layout,
                        .deconvolver = *st.deconvolver,
                        .lengths = room_lengths(st.fs),
                        .decay = !st.skip_decay,
                        .band_filters = st.band_filters,
                        .stimulus_size = st.stimulus_size,
                        .fs = st.fs};
    std::vector<ResponseScratch>& scratch = workspace.per_worker<ResponseScratch>(pool.size());
    std::vector<TransformBuffers>& transforms = workspace.per_worker<TransformBuffers>(pool.size());
    pool.for_each(rows.size(), [&](std::size_t k, std::size_t worker) {
        const std::size_t row = rows[k];
        st.noise_limited[row] = room_row(room, row, scratch[worker], transforms[worker], st.figures);
    });
}

RoomAcousticsAnalysis RoomFigureRows::finish() {
    State& st = *state_;
    if (!st.sweep)
        return {package_room_acoustics(kRoomMethodNotSweep, st.stimulus_type, std::move(st.figures)), 0};
    std::uint64_t noise_limited = 0;
    for (const std::uint64_t count : st.noise_limited) noise_limited += count;
    return {package_room_acoustics(st.skip_decay ? kRoomMethodSweepRtSkipped : kRoomMethodSweep,
                                   st.stimulus_type, std::move(st.figures)),
            noise_limited};
}

RoomAcousticsAnalysis room_acoustics(const CaptureChannels& aligned, const std::vector<double>& stimulus,
                                     const SweepSettings& sweep, const CaptureLayout& layout,
                                     WorkerPool& pool, std::uint64_t decay_size_limit,
                                     SweepDeconvolver* shared, Workspace* workspace) {
    const std::uint64_t frames = aligned.size() == 0 ? 0 : aligned.frames(0);
    RoomFigureRows figures(stimulus, sweep, layout, frames, decay_size_limit, shared);
    Workspace own_buffers;
    std::vector<std::size_t> rows(static_cast<std::size_t>(layout.positions * layout.channels));
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    figures.make(aligned, rows, pool, workspace_or(workspace, own_buffers));
    return figures.finish();
}

}  // namespace analysis_detail

}  // namespace kelmo
