// The reference channel's rating: the signal-to-noise ratio of its response in every one-third-octave band.

#include "kelmo/core/acoustics.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <span>
#include <utility>

#include "analysis_helpers.hpp"
#include "analysis_workspace.hpp"
#include "sweep_deconvolver.hpp"

namespace kelmo {

using analysis_detail::BandSplitter;
using analysis_detail::is_sweep;
using analysis_detail::kInf;
using analysis_detail::kNaN;
using analysis_detail::peak_index;
using analysis_detail::ResponseScratch;
using analysis_detail::SweepDeconvolver;

namespace {

// The reference's band SNRs; `mean` is the reference's mean_of.
std::vector<double> reference_snr_row(SweepDeconvolver& deconvolver, ResponseScratch& scratch,
                                      SweepDeconvolver::Scratch& transform, const double* reference,
                                      std::size_t count, double mean, double fs,
                                      const std::vector<double>& centers) {
    // NaN marks a band without a rating, and stays where no response is found or the band lies too
    // high.
    std::vector<double> row(centers.size(), kNaN);
    std::vector<double>& h = scratch.h;
    if (!deconvolver.run(reference, count, mean, h, transform)) return row;
    BandSplitter& splitter = scratch.splitter;
    const std::size_t limit = static_cast<std::size_t>(std::max<std::uint64_t>(rounded_count(fs), 1));
    // The peak comes from the response before it is split, so every band is judged around the same
    // instant.
    const std::size_t peak = peak_index(h, limit);
    splitter.load(h, fs);
    for (std::size_t j = 0; j < centers.size(); ++j) {
        const double fc = centers[j];
        // The band's upper edge must stay below 98 % of half the sample rate: below 11760 Hz at
        // 24000 Hz. Higher bands keep their NaN.
        if (fc * kThirdOctaveBandFactor >= fs * 0.98 * 0.5) continue;
        const std::span<const double> band =
            splitter.band_view(fc / kThirdOctaveBandFactor, fc * kThirdOctaveBandFactor);
        row[j] = estimate_band_ir_snr(band, peak, fs, fc);
    }
    return row;
}

}  // namespace

// Rates a single signal with a deconvolver and buffers of its own, one band after the other. A
// stimulus that is no sweep gives a row of NaN.
std::vector<double> estimate_reference_quality_snr(const std::vector<double>& reference,
                                                   const std::vector<double>& stimulus,
                                                   const SweepSettings& sweep,
                                                   const std::vector<double>& centers_hz) {
    if (!is_sweep(sweep.stimulus_type)) return std::vector<double>(centers_hz.size(), kNaN);
    SweepDeconvolver deconvolver(stimulus, sweep);
    ResponseScratch scratch;
    SweepDeconvolver::Scratch transform;
    return reference_snr_row(deconvolver, scratch, transform, reference.data(), reference.size(),
                             analysis_detail::mean_of(reference.data(), reference.size()),
                             sweep.sample_rate_hz, centers_hz);
}

// Compares the RMS around the peak with the median RMS of equally long windows before it, or after
// it when there is too little before. The result is in dB, or NaN when the peak lies outside b or
// either level is zero or missing.
double estimate_band_ir_snr(std::span<const double> b, std::uint64_t peak, double fs, double fc) {
    const std::uint64_t len = b.size();
    if (peak >= len) return kNaN;
    // Three periods of the centre frequency, held between 6 and 40 ms. At 48 kHz, 100 Hz gives 30
    // ms or 1440 samples; 1000 Hz gives 3 ms, raised to 6 ms or 288 samples.
    const double w = std::clamp(3.0 / std::fmax(fc, 1.0), 0.006, 0.04);
    std::uint64_t L = rounded_count(w * fs);
    if (L < 16) L = 16;
    // Made even so that L / 2 is exactly half, both for centring here and for the half-overlapping
    // noise windows.
    if (L % 2 == 1) ++L;

    // The window is centred on the peak, then moved inside the response. With len = 1000, L = 288
    // and peak = 950: left = 806, end = 1000, start = 712. Only a response shorter than L gives a
    // shorter window. The comparisons keep the unsigned differences from wrapping.
    const std::uint64_t left = peak > L / 2 ? peak - L / 2 : 0;
    const std::uint64_t end = std::min(len, left + L);
    const std::uint64_t start = end > L ? end - L : 0;
    double energy = 0.0;
    for (std::uint64_t i = start; i < end; ++i) energy += b[i] * b[i];
    const double signal = std::sqrt(energy / static_cast<double>(end - start));

    // Noise is read up to a guard distance before the peak: 2 ms or half a window, whichever is
    // longer, plus one sample. At 48 kHz with L = 288 that is max(96, 144) + 1 = 145.
    const std::uint64_t guard = std::max<std::uint64_t>(rounded_count(0.002 * fs), L / 2) + 1;
    const std::uint64_t noise_end = peak > guard ? peak - guard : 0;
    double noise = kNaN;
    if (noise_end >= L) noise = windowed_rms_median(b.first(noise_end), L);
    // Without a full window before the guard, the noise comes from the tail, starting 50 ms or one
    // window after the peak. The cap at len keeps the subspan valid, and a tail shorter than L
    // gives NaN again. A noise of exactly 0 is finite and does not lead here.
    if (!std::isfinite(noise)) {
        const std::uint64_t tail = std::min(len, peak + std::max<std::uint64_t>(rounded_count(0.05 * fs), L));
        noise = windowed_rms_median(b.subspan(tail), L);
    }
    // NaN fails these comparisons as well. A signal of 0.1 over a noise of 0.001 gives 40 dB.
    if (signal > 0.0 && noise > 0.0) return 20.0 * std::log10(signal / noise);
    return kNaN;
}

// Takes the median of the windows' levels, so a few loud windows do not lift the result. Gives NaN
// when not one whole window fits; samples after the last whole window are not used.
double windowed_rms_median(std::span<const double> x, std::uint64_t window) {
    if (window == 0 || window > x.size()) return kNaN;
    const std::size_t L = static_cast<std::size_t>(window);
    const std::size_t hop = std::max<std::size_t>(L / 2, 1);
    // The size test above keeps the difference from wrapping. 1000 samples with L = 288 give hop =
    // 144 and 712 / 144 + 1 = 5 windows.
    const std::size_t count = (x.size() - L) / hop + 1;
    std::vector<double> levels(count);
    // Each window's mean removed as remove_mean does it (summed in order from -0.0). Eight windows are summed
    // side by side, two to a vector of doubles: each lane keeps its own window's order, the four chains of
    // additions overlap in time and each vector operation does two windows' arithmetic.
    using DoublePair = double __attribute__((vector_size(16)));
    constexpr std::size_t kPairs = 4;
    const double length = static_cast<double>(L);
    const DoublePair lengths = {length, length};
    std::size_t w = 0;
    // Takes full groups of eight and leaves the rest to the scalar loop: of 21 windows, 16 are
    // done here and 5 below.
    for (; w + 2 * kPairs <= count; w += 2 * kPairs) {
        const double* v[2 * kPairs];
        for (std::size_t i = 0; i < 2 * kPairs; ++i) v[i] = x.data() + (w + i) * hop;
        DoublePair total[kPairs], mean[kPairs], sum[kPairs];
        for (std::size_t p = 0; p < kPairs; ++p) {
            // Adding to -0.0 leaves the first value as it is, even a -0.0, which 0.0 would turn
            // positive. A square is never -0.0, so the second sum can start from 0.0.
            total[p] = DoublePair{-0.0, -0.0};
            sum[p] = DoublePair{0.0, 0.0};
        }
        // Unrolled: at -O2 GCC leaves the short loop over the pairs rolled, and the sums then live in
        // memory, each addition waiting on a store (three times slower).
        for (std::size_t k = 0; k < L; ++k)
#pragma GCC unroll 4
            for (std::size_t p = 0; p < kPairs; ++p) total[p] += DoublePair{v[2 * p][k], v[2 * p + 1][k]};
        for (std::size_t p = 0; p < kPairs; ++p) mean[p] = total[p] / lengths;
        // A second pass over the same samples, as the mean is known only after the first.
        for (std::size_t k = 0; k < L; ++k)
#pragma GCC unroll 4
            for (std::size_t p = 0; p < kPairs; ++p) {
                const DoublePair centred = DoublePair{v[2 * p][k], v[2 * p + 1][k]} - mean[p];
                sum[p] += centred * centred;
            }
        for (std::size_t p = 0; p < kPairs; ++p) {
            // Lane 0 of pair p holds window w + 2p and lane 1 the one after it, as they were
            // loaded.
            levels[w + 2 * p] = std::sqrt(sum[p][0] / length);
            levels[w + 2 * p + 1] = std::sqrt(sum[p][1] / length);
        }
    }
    // The same steps in the same order as the grouped loop, so a level does not depend on which
    // loop makes it. Change both together.
    for (; w < count; ++w) {
        const double* v = x.data() + w * hop;
        double total = -0.0;
        for (std::size_t k = 0; k < L; ++k) total += v[k];
        const double mean = total / length;
        double sum = 0.0;
        for (std::size_t k = 0; k < L; ++k) {
            const double centred = v[k] - mean;
            sum += centred * centred;
        }
        levels[w] = std::sqrt(sum / length);
    }
    return median(std::move(levels));
}

// Gives kInf when no value is finite.
double finite_min(const std::vector<double>& values) {
    double best = kInf;
    for (double v : values)
        if (std::isfinite(v) && v < best) best = v;
    return best;
}

// Unrated bands are NaN and must not take a place in the ordering, so they are dropped first.
double finite_median(const std::vector<double>& values) {
    std::vector<double> finite;
    for (double v : values)
        if (std::isfinite(v)) finite.push_back(v);
    return median(std::move(finite));
}

namespace analysis_detail {

// What rating one row's reference keeps between its two kinds of task: the response's spectrum and peak.
struct RatedResponse {
    // False when the deconvolver gave no response; the other fields may then still hold an earlier
    // call's values.
    bool found = false;
    std::size_t peak = 0;
    BandSpectrum spectrum;
};

struct ReferenceRating::State {
    ReferenceQuality quality;
    std::vector<double> centers;
    CaptureLayout layout;
    double fs = 0.0;
    bool sweep = false;
    // Set only for a sweep when the caller lends no deconvolver. The pointer below names the one
    // in use, lent or own.
    std::shared_ptr<SweepDeconvolver> own;
    SweepDeconvolver* deconvolver = nullptr;
};

// One table per transform length of the responses, read by every band task; kept by the workspace, as they
// depend on the length and the rate only.
struct BinTables {
    std::map<std::size_t, BinFrequencies> by_length;
};

// A lent deconvolver is used but not owned, so it must outlive this object.
ReferenceRating::ReferenceRating(const std::vector<double>& stimulus, const SweepSettings& sweep,
                                 const std::vector<double>& centers_hz, const CaptureLayout& layout,
                                 SweepDeconvolver* shared)
    : state_(std::make_unique<State>()) {
    State& st = *state_;
    st.quality.method = "reference_ir_snr_at_one_third_octave_centers";
    st.quality.frequencies_hz = centers_hz;
    st.centers = centers_hz;
    st.layout = layout;
    st.fs = sweep.sample_rate_hz;
    st.sweep = is_sweep(sweep.stimulus_type);
    if (st.sweep && shared == nullptr) st.own = make_sweep_deconvolver(stimulus, sweep);
    st.deconvolver = shared != nullptr ? shared : st.own.get();
    const std::size_t P = static_cast<std::size_t>(layout.positions);
    const std::size_t R = static_cast<std::size_t>(layout.repeats);
    for (std::size_t p = 0; p < P; ++p) {
        for (std::size_t r = 0; r < R; ++r) {
            // Positions and repeats are reported from 1, repeats running fastest: with R = 3, row
            // 4 is position 2, repeat 2.
            st.quality.position_index.push_back(p + 1);
            st.quality.repeat_index.push_back(r + 1);
        }
    }
    // Starts as NaN, so rows never rated and bands left out read as unrated.
    st.quality.snr_db.assign(P * R, std::vector<double>(centers_hz.size(), kNaN));
}

ReferenceRating::~ReferenceRating() = default;

// Works in two rounds: a task per row makes the response and its spectrum, then a task per row and
// band writes one cell of the table. It can be called again for further rows. The rows of one call
// must differ, since tasks write without a lock.
void ReferenceRating::rate(const CaptureChannels& captures, std::size_t ref_index,
                           std::span<const std::size_t> rows, WorkerPool& pool, Workspace& workspace) {
    State& st = *state_;
    if (!st.sweep || rows.empty()) return;
    const std::size_t P = static_cast<std::size_t>(st.layout.positions);
    const std::size_t R = static_cast<std::size_t>(st.layout.repeats);
    const double fs = st.fs;
    std::vector<ResponseScratch>& scratch = workspace.per_worker<ResponseScratch>(pool.size());
    std::vector<TransformBuffers>& transforms = workspace.per_worker<TransformBuffers>(pool.size());
    std::vector<RatedResponse>& responses = workspace.kept<std::vector<RatedResponse>>();
    // Never shrunk, so a smaller call does not throw away the buffers of a larger one.
    responses.resize(std::max(responses.size(), rows.size()));
    // The responses' spectra are the step spectra the alignment's ramps were, lent for this call. Should a
    // task throw, the workspace keeps whichever vectors it holds then: every step overwrites what it reads.
    const std::span<ComplexVector> lent = workspace.kept<StepSpectra>().first(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) std::swap(responses[k].spectrum.half, lent[k]);
    const std::size_t limit = static_cast<std::size_t>(std::max<std::uint64_t>(rounded_count(fs), 1));
    // The responses first, one task per row.
    pool.for_each(rows.size(), [&](std::size_t k, std::size_t worker) {
        const std::size_t row = rows[k];
        // Result rows run repeat by repeat within a position, captures position by position within
        // a repeat. With P = 5 and R = 3, row 4 is position 1, repeat 1 counted from 0, and
        // capture 1 + 1 * 5 = 6.
        const std::size_t index = row / R + (row % R) * P;
        ResponseScratch& s = scratch[worker];
        RatedResponse& out = responses[k];
        const double* reference = captures.channel(index, ref_index, s.channel);
        out.found = st.deconvolver->run(reference, captures.frames(index),
                                        captures.mean(index, ref_index, reference), s.h, transforms[worker]);
        if (!out.found) return;
        // The worker's response is overwritten by its next task, so what the second round needs is
        // stored in the row's own entry.
        out.peak = peak_index(s.h, limit);
        load_band_spectrum(out.spectrum, s.h.data(), s.h.size(), transforms[worker].input);
    });
    // Then every band of every row that has a response, one task each.
    std::map<std::size_t, BinFrequencies>& tables = workspace.kept<BinTables>().by_length;
    std::vector<std::pair<std::size_t, std::size_t>> bands;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (!responses[k].found) continue;
        // Tables are prepared before the band tasks start, so those tasks only read the map.
        tables[responses[k].spectrum.n].prepare(responses[k].spectrum.n, fs);
        for (std::size_t j = 0; j < st.centers.size(); ++j)
            if (st.centers[j] * kThirdOctaveBandFactor < fs * 0.98 * 0.5) bands.emplace_back(k, j);
    }
    pool.for_each(bands.size(), [&](std::size_t task, std::size_t worker) {
        const auto [k, j] = bands[task];
        const RatedResponse& response = responses[k];
        const double fc = st.centers[j];
        TransformBuffers& buffers = transforms[worker];
        const std::span<const double> band =
            band_view(response.spectrum, tables.at(response.spectrum.n), fc / kThirdOctaveBandFactor,
                      fc * kThirdOctaveBandFactor, buffers.half, buffers.output);
        st.quality.snr_db[rows[k]][j] = estimate_band_ir_snr(band, response.peak, fs, fc);
    });
    // The same swap again returns the spectra to the workspace.
    for (std::size_t k = 0; k < rows.size(); ++k) std::swap(responses[k].spectrum.half, lent[k]);
}

// Moves the table out, so it is to be called once, after the last rate(). A row without a finite
// band gets kInf as its minimum.
ReferenceQuality ReferenceRating::finish() {
    ReferenceQuality quality = std::move(state_->quality);
    for (const auto& row : quality.snr_db) {
        quality.snr_min_db.push_back(finite_min(row));
        quality.snr_median_db.push_back(finite_median(row));
    }
    return quality;
}

// Rates all rows in a single call, with buffers of its own when no workspace is lent.
ReferenceQuality reference_quality(const CaptureChannels& aligned, std::size_t ref_index,
                                   const std::vector<double>& stimulus, const SweepSettings& sweep,
                                   const std::vector<double>& centers_hz, const CaptureLayout& layout,
                                   WorkerPool& pool, SweepDeconvolver* shared, Workspace* workspace) {
    ReferenceRating rating(stimulus, sweep, centers_hz, layout, shared);
    Workspace own_buffers;
    std::vector<std::size_t> rows(static_cast<std::size_t>(layout.positions * layout.repeats));
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    rating.rate(aligned, ref_index, rows, pool, workspace_or(workspace, own_buffers));
    return rating.finish();
}

}  // namespace analysis_detail

}  // namespace kelmo
