#include "kelmo/core/acoustics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "analysis_helpers.hpp"
#include "analysis_internal.hpp"
#include "analysis_workspace.hpp"
#include "band_spectrum.hpp"
#include "fft_kernels.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/core/stimulus.hpp"
#include "room_decay.hpp"

namespace kelmo {

using analysis_detail::BandSplitter;
using analysis_detail::centred_real_spectrum;
using analysis_detail::folded_frequency;
using analysis_detail::kInf;
using analysis_detail::kNaN;
using analysis_detail::real_inverse_unscaled;
using analysis_detail::real_spectrum;

namespace {

// Weight of bin k (0..n/2) of a real signal's half spectrum under a selection of bins by folded frequency:
// the average of the selection of k and of its mirror n - k, so the real inverse of the weighted half
// spectrum is exactly the real part of the inverse of the selected full spectrum.
template <class Selected>
double mirror_weight(std::size_t k, std::size_t n, double fs, Selected&& selected) {
    const bool lower = selected(folded_frequency(k, n, fs));
    const std::size_t mirror = (n - k) % n;
    const bool upper = mirror == k ? lower : selected(folded_frequency(mirror, n, fs));
    return (lower ? 0.5 : 0.0) + (upper ? 0.5 : 0.0);
}

}  // namespace

namespace analysis_detail {

// Deconvolves many recordings against one stimulus: the stimulus spectrum, the band and the regularised
// inverse filter are prepared once per transform length and then shared by every worker, each bringing its
// own transform buffers.
class SweepDeconvolver {
  public:
    using Scratch = TransformBuffers;

    SweepDeconvolver(const std::vector<double>& stimulus, const SweepSettings& sweep)
        : stimulus_(stimulus), fs_(sweep.sample_rate_hz) {
        remove_mean(stimulus_);
        lo_ = std::fmax(0.9 * sweep.fmin_hz, 1.0);
        hi_ = std::fmin(1.1 * sweep.fmax_hz, 0.98 * fs_ * 0.5);
    }

    // The response of `recorded` (count samples, whose mean is `mean`) into `out` (count samples); false
    // when there is none.
    bool run(const double* recorded, std::size_t count, double mean, std::vector<double>& out,
             Scratch& scratch) {
        const std::size_t n = response_spectrum(recorded, count, mean, scratch);
        if (n == 0) return false;
        real_inverse_unscaled(scratch.half, scratch.output, n);
        out.assign(scratch.output.begin(), scratch.output.begin() + static_cast<std::ptrdiff_t>(count));
        return true;
    }

    // The mean response of several recordings over the shortest of them. The deconvolution is linear, so
    // the recordings' response spectra are summed in order and inverted once: once per transform length,
    // when the recordings differ so much in length that they need different ones.
    class Mean {
      public:
        void clear() {
            used_ = kept_ = 0;
            count_ = 0;
        }
        // Adds the response of `recorded` (count samples); false when it has none.
        bool add(SweepDeconvolver& deconvolver, const double* recorded, std::size_t count, double mean,
                 Scratch& scratch) {
            const Filter* filter =
                deconvolver.recording_spectrum(recorded, count, mean, scratch.input, scratch.half);
            if (filter == nullptr) return false;
            const std::size_t n = filter->n;
            count_ = kept_ == 0 ? count : std::min(count_, count);
            ++kept_;
            // The response's spectrum goes straight into its sum, in one pass.
            const Complex* bins = filter->bins.data();
            const Complex* half = scratch.half.data();
            for (std::size_t i = 0; i < used_; ++i)
                if (sums_[i].n == n) {
                    analysis_detail::multiply_add_bins(sums_[i].half.data(), half, bins, n / 2 + 1);
                    return true;
                }
            if (used_ == sums_.size()) sums_.emplace_back();
            Sum& sum = sums_[used_++];
            sum.n = n;
            sum.half.resize(n / 2 + 1);
            analysis_detail::multiply_bins(sum.half.data(), half, bins, n / 2 + 1);
            return true;
        }
        // The mean of the responses added since `clear` into `out`; false when none was.
        bool take(std::vector<double>& out, Scratch& scratch) {
            if (kept_ == 0) return false;
            // Summed in the order the lengths came, divided in the last pass.
            const double kept = static_cast<double>(kept_);
            // Locals the stores cannot alias, so that the loops are vectorised.
            const std::size_t count = count_;
            out.resize(count);
            double* __restrict o = out.data();
            for (std::size_t i = 0; i < used_; ++i) {
                real_inverse_unscaled(sums_[i].half, scratch.output, sums_[i].n);
                const double* __restrict r = scratch.output.data();
                const bool last = i + 1 == used_;
                if (i == 0 && last)
                    for (std::size_t k = 0; k < count; ++k) o[k] = r[k] / kept;
                else if (i == 0)
                    std::copy(r, r + count, o);
                else if (last)
                    for (std::size_t k = 0; k < count; ++k) o[k] = (o[k] + r[k]) / kept;
                else
                    for (std::size_t k = 0; k < count; ++k) o[k] += r[k];
            }
            return true;
        }

      private:
        struct Sum {
            std::size_t n = 0;
            ComplexVector half;
        };
        std::vector<Sum> sums_;  // the first used_ are in use, in the order their lengths first came
        std::size_t used_ = 0;
        std::size_t kept_ = 0;
        std::size_t count_ = 0;
    };

  private:
    // The response's half spectrum of `recorded` (count samples) into scratch.half; its transform length,
    // 0 when there is no response.
    std::size_t response_spectrum(const double* recorded, std::size_t count, double mean, Scratch& scratch) {
        const Filter* filter = recording_spectrum(recorded, count, mean, scratch.input, scratch.half);
        if (filter == nullptr) return 0;
        analysis_detail::multiply_bins(scratch.half.data(), scratch.half.data(), filter->bins.data(),
                                       filter->n / 2 + 1);
        return filter->n;
    }

    // bins[k] = weight x conj(S) / (|S|^2 + eps) / n: the regularised division by the stimulus in band, with
    // the inverse transform's scaling (an exact power of two) folded in.
    struct Filter {
        std::size_t n = 0;
        std::vector<Complex> bins;
        double peak_power = 0.0;
    };

    // The recording's own half spectrum (its mean, `mean`, removed) into `half` and the filter that turns it
    // into the response's; null when there is no response.
    const Filter* recording_spectrum(const double* recorded, std::size_t count, double mean,
                                     analysis_detail::PaddedInput& signal, ComplexVector& half) {
        if (count < 8 || stimulus_.size() < 8) return nullptr;
        const std::size_t n = static_cast<std::size_t>(next_pow2(count + stimulus_.size() - 1));
        const Filter& filter = filter_for(n);
        if (!(filter.peak_power > 0.0)) return nullptr;
        centred_real_spectrum(signal, half, recorded, count, mean, n);
        return &filter;
    }

    // Made by the first worker that needs the length; the others wait for it rather than make it again.
    const Filter& filter_for(std::size_t n) {
        std::lock_guard lock(mutex_);
        auto& filter = filters_[n];
        if (!filter) filter = std::make_unique<const Filter>(prepare(n));
        return *filter;
    }

    Filter prepare(std::size_t n) const {
        Filter out;
        out.n = n;
        analysis_detail::PaddedInput signal;
        ComplexVector spectrum;
        centred_real_spectrum(signal, spectrum, stimulus_.data(), stimulus_.size(), n);
        std::vector<double> weight(n / 2 + 1, 0.0);
        auto in_band = [this](double f) { return lo_ <= f && f <= hi_; };
        for (std::size_t k = 0; k <= n / 2; ++k) {
            weight[k] = mirror_weight(k, n, fs_, in_band);
            if (weight[k] == 0.0) continue;
            const Complex S = spectrum[k];
            const double power = S.real() * S.real() + S.imag() * S.imag();
            if (power > out.peak_power) out.peak_power = power;
        }
        const double epsilon = 1e-6 * out.peak_power;
        out.bins.assign(n / 2 + 1, Complex(0.0, 0.0));
        for (std::size_t k = 0; k <= n / 2; ++k) {
            if (weight[k] == 0.0) continue;
            const Complex S = spectrum[k];
            const double scale =
                weight[k] / (S.real() * S.real() + S.imag() * S.imag() + epsilon) / static_cast<double>(n);
            out.bins[k] = Complex(S.real() * scale, -S.imag() * scale);
        }
        return out;
    }

    std::vector<double> stimulus_;  // mean removed
    double fs_;
    double lo_ = 0.0;
    double hi_ = 0.0;
    std::mutex mutex_;
    std::map<std::size_t, std::unique_ptr<const Filter>> filters_;
};

std::shared_ptr<SweepDeconvolver> make_sweep_deconvolver(const std::vector<double>& stimulus,
                                                         const SweepSettings& sweep) {
    return std::make_shared<SweepDeconvolver>(stimulus, sweep);
}

}  // namespace analysis_detail

namespace {

using analysis_detail::SweepDeconvolver;

// Index of the largest magnitude among the first `span` values; the later index wins a tie.
std::size_t peak_index(const std::vector<double>& values, std::size_t span) {
    const std::size_t end = std::min(span, values.size());
    std::size_t best = 0;
    double best_value = end > 0 ? std::fabs(values[0]) : 0.0;
    for (std::size_t i = 1; i < end; ++i) {
        const double v = std::fabs(values[i]);
        if (v >= best_value) {
            best_value = v;
            best = i;
        }
    }
    return best;
}

bool is_sweep(std::string_view stimulus_type) {
    return ascii_lower(stimulus_type) == "sweep";
}

// What one worker keeps from one capture to the next.
struct ResponseScratch {
    std::vector<double> channel;
    std::vector<double> h;
    std::vector<double> a;
    std::vector<std::vector<double>> bands;  // one per lane of the band filter
    BandSplitter splitter;
    SweepDeconvolver::Mean mean;
};

// The reference's band SNRs; `mean` is the reference's mean_of.
std::vector<double> reference_snr_row(SweepDeconvolver& deconvolver, ResponseScratch& scratch,
                                      SweepDeconvolver::Scratch& transform, const double* reference,
                                      std::size_t count, double mean, double fs,
                                      const std::vector<double>& centers) {
    std::vector<double> row(centers.size(), kNaN);
    std::vector<double>& h = scratch.h;
    if (!deconvolver.run(reference, count, mean, h, transform)) return row;
    BandSplitter& splitter = scratch.splitter;
    const std::size_t limit = static_cast<std::size_t>(std::max<std::uint64_t>(rounded_count(fs), 1));
    const std::size_t peak = peak_index(h, limit);
    splitter.load(h, fs);
    for (std::size_t j = 0; j < centers.size(); ++j) {
        const double fc = centers[j];
        if (fc * kThirdOctaveBandFactor >= fs * 0.98 * 0.5) continue;
        const std::span<const double> band =
            splitter.band_view(fc / kThirdOctaveBandFactor, fc * kThirdOctaveBandFactor);
        row[j] = estimate_band_ir_snr(band, peak, fs, fc);
    }
    return row;
}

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

std::vector<double> one_third_octave_centers(const SweepSettings& sweep) {
    std::vector<double> out;
    for (double fc : kNominalThirdOctaveCenters) {
        const double lower = fc / kThirdOctaveBandFactor;
        const double upper = fc * kThirdOctaveBandFactor;
        if (lower >= sweep.fmin_hz && upper <= sweep.fmax_hz && upper < sweep.sample_rate_hz * 0.95 * 0.5)
            out.push_back(fc);
    }
    return out;
}

std::vector<double> deconvolve_sweep_impulse_response(const std::vector<double>& recorded,
                                                      const std::vector<double>& stimulus,
                                                      const SweepSettings& sweep) {
    SweepDeconvolver deconvolver(stimulus, sweep);
    SweepDeconvolver::Scratch scratch;
    std::vector<double> h;
    if (!deconvolver.run(recorded.data(), recorded.size(),
                         analysis_detail::mean_of(recorded.data(), recorded.size()), h, scratch))
        h.clear();
    return h;
}

std::vector<double> bandpass_impulse_response(const std::vector<double>& response, double sample_rate_hz,
                                              const FrequencyBand& band) {
    BandSplitter splitter(response, sample_rate_hz);
    return splitter.band(band.lower_hz, band.upper_hz);
}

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

double estimate_band_ir_snr(std::span<const double> b, std::uint64_t peak, double fs, double fc) {
    const std::uint64_t len = b.size();
    if (peak >= len) return kNaN;
    const double w = std::clamp(3.0 / std::fmax(fc, 1.0), 0.006, 0.04);
    std::uint64_t L = rounded_count(w * fs);
    if (L < 16) L = 16;
    if (L % 2 == 1) ++L;

    const std::uint64_t left = peak > L / 2 ? peak - L / 2 : 0;
    const std::uint64_t end = std::min(len, left + L);
    const std::uint64_t start = end > L ? end - L : 0;
    double energy = 0.0;
    for (std::uint64_t i = start; i < end; ++i) energy += b[i] * b[i];
    const double signal = std::sqrt(energy / static_cast<double>(end - start));

    const std::uint64_t guard = std::max<std::uint64_t>(rounded_count(0.002 * fs), L / 2) + 1;
    const std::uint64_t noise_end = peak > guard ? peak - guard : 0;
    double noise = kNaN;
    if (noise_end >= L) noise = windowed_rms_median(b.first(noise_end), L);
    if (!std::isfinite(noise)) {
        const std::uint64_t tail = std::min(len, peak + std::max<std::uint64_t>(rounded_count(0.05 * fs), L));
        noise = windowed_rms_median(b.subspan(tail), L);
    }
    if (signal > 0.0 && noise > 0.0) return 20.0 * std::log10(signal / noise);
    return kNaN;
}

double windowed_rms_median(std::span<const double> x, std::uint64_t window) {
    if (window == 0 || window > x.size()) return kNaN;
    const std::size_t L = static_cast<std::size_t>(window);
    const std::size_t hop = std::max<std::size_t>(L / 2, 1);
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
    for (; w + 2 * kPairs <= count; w += 2 * kPairs) {
        const double* v[2 * kPairs];
        for (std::size_t i = 0; i < 2 * kPairs; ++i) v[i] = x.data() + (w + i) * hop;
        DoublePair total[kPairs], mean[kPairs], sum[kPairs];
        for (std::size_t p = 0; p < kPairs; ++p) {
            total[p] = DoublePair{-0.0, -0.0};
            sum[p] = DoublePair{0.0, 0.0};
        }
        // Unrolled: at -O2 GCC leaves the short loop over the pairs rolled, and the sums then live in
        // memory, each addition waiting on a store (three times slower).
        for (std::size_t k = 0; k < L; ++k)
#pragma GCC unroll 4
            for (std::size_t p = 0; p < kPairs; ++p) total[p] += DoublePair{v[2 * p][k], v[2 * p + 1][k]};
        for (std::size_t p = 0; p < kPairs; ++p) mean[p] = total[p] / lengths;
        for (std::size_t k = 0; k < L; ++k)
#pragma GCC unroll 4
            for (std::size_t p = 0; p < kPairs; ++p) {
                const DoublePair centred = DoublePair{v[2 * p][k], v[2 * p + 1][k]} - mean[p];
                sum[p] += centred * centred;
            }
        for (std::size_t p = 0; p < kPairs; ++p) {
            levels[w + 2 * p] = std::sqrt(sum[p][0] / length);
            levels[w + 2 * p + 1] = std::sqrt(sum[p][1] / length);
        }
    }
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

double finite_min(const std::vector<double>& values) {
    double best = kInf;
    for (double v : values)
        if (std::isfinite(v) && v < best) best = v;
    return best;
}

double finite_median(const std::vector<double>& values) {
    std::vector<double> finite;
    for (double v : values)
        if (std::isfinite(v)) finite.push_back(v);
    return median(std::move(finite));
}

ReferenceQuality compute_reference_quality(const std::vector<Capture>& aligned, std::uint64_t ref_channel,
                                           const std::vector<double>& stimulus, const SweepSettings& sweep,
                                           const std::vector<double>& centers_hz,
                                           const CaptureLayout& layout) {
    WorkerPool serial(1);
    return compute_reference_quality(aligned, ref_channel, stimulus, sweep, centers_hz, layout, serial);
}

ReferenceQuality compute_reference_quality(const std::vector<Capture>& aligned, std::uint64_t ref_channel,
                                           const std::vector<double>& stimulus, const SweepSettings& sweep,
                                           const std::vector<double>& centers_hz, const CaptureLayout& layout,
                                           WorkerPool& pool) {
    return SweepAnalysis(stimulus, sweep).reference_quality(aligned, ref_channel, centers_hz, layout, pool);
}

RoomAcousticsAnalysis analyse_room_acoustics(const std::vector<Capture>& aligned,
                                             const std::vector<double>& stimulus, const SweepSettings& sweep,
                                             const CaptureLayout& layout) {
    WorkerPool serial(1);
    return analyse_room_acoustics(aligned, stimulus, sweep, layout, serial);
}

RoomAcousticsAnalysis analyse_room_acoustics(const std::vector<Capture>& aligned,
                                             const std::vector<double>& stimulus, const SweepSettings& sweep,
                                             const CaptureLayout& layout, WorkerPool& pool) {
    return SweepAnalysis(stimulus, sweep).room_acoustics(aligned, layout, pool);
}

SweepAnalysis::SweepAnalysis(const std::vector<double>& stimulus, const SweepSettings& sweep,
                             AnalysisWorkspace* workspace)
    : stimulus_(stimulus),
      stimulus_type_(sweep.stimulus_type),
      sweep_(sweep),
      // Cheap until a step asks for a transform length: the filters are made on first use.
      deconvolver_(analysis_detail::make_sweep_deconvolver(stimulus, sweep)),
      workspace_(workspace) {
    sweep_.stimulus_type = stimulus_type_;
}

SweepAnalysis::~SweepAnalysis() = default;

namespace {

std::size_t reference_index(std::uint64_t ref_channel, const CaptureLayout& layout) {
    if (layout.positions > 0 && layout.repeats > 0 && ref_channel == 0)
        throw std::out_of_range("index out of range: reference channel 0 (channels count from 1)");
    return ref_channel == 0 ? 0 : static_cast<std::size_t>(ref_channel - 1);
}

}  // namespace

ReferenceQuality SweepAnalysis::reference_quality(const analysis_detail::CaptureChannels& captures,
                                                  std::size_t ref_index,
                                                  const std::vector<double>& centers_hz,
                                                  const CaptureLayout& layout, WorkerPool& pool) {
    return analysis_detail::reference_quality(captures, ref_index, stimulus_, sweep_, centers_hz, layout,
                                              pool, deconvolver_.get(),
                                              workspace_ ? &workspace_->buffers() : nullptr);
}

RoomAcousticsAnalysis SweepAnalysis::room_acoustics(const analysis_detail::CaptureChannels& captures,
                                                    const CaptureLayout& layout, WorkerPool& pool) {
    return analysis_detail::room_acoustics(captures, stimulus_, sweep_, layout, pool, kRoomDecaySizeLimit,
                                           deconvolver_.get(), workspace_ ? &workspace_->buffers() : nullptr);
}

ReferenceQuality SweepAnalysis::reference_quality(const std::vector<Capture>& aligned,
                                                  std::uint64_t ref_channel,
                                                  const std::vector<double>& centers_hz,
                                                  const CaptureLayout& layout, WorkerPool& pool) {
    const std::size_t ref_index = reference_index(ref_channel, layout);
    return reference_quality(analysis_detail::CaptureChannels(aligned, ref_index, 1), ref_index, centers_hz,
                             layout, pool);
}

RoomAcousticsAnalysis SweepAnalysis::room_acoustics(const std::vector<Capture>& aligned,
                                                    const CaptureLayout& layout, WorkerPool& pool) {
    return room_acoustics(
        analysis_detail::CaptureChannels(aligned, 0, static_cast<std::size_t>(layout.channels)), layout,
        pool);
}

ReferenceQuality SweepAnalysis::reference_quality(const ChannelAlignment& aligned, std::uint64_t ref_channel,
                                                  const std::vector<double>& centers_hz,
                                                  const CaptureLayout& layout, WorkerPool& pool) {
    return reference_quality(analysis_detail::CaptureChannels(aligned.aligned().captures),
                             reference_index(ref_channel, layout), centers_hz, layout, pool);
}

RoomAcousticsAnalysis SweepAnalysis::room_acoustics(const ChannelAlignment& aligned,
                                                    const CaptureLayout& layout, WorkerPool& pool) {
    return room_acoustics(analysis_detail::CaptureChannels(aligned.aligned().captures), layout, pool);
}

RoomAcoustics compute_room_acoustics(const std::vector<Capture>& aligned, const std::vector<double>& stimulus,
                                     const SweepSettings& sweep, const CaptureLayout& layout) {
    WorkerPool serial(1);
    return compute_room_acoustics(aligned, stimulus, sweep, layout, serial);
}

RoomAcoustics compute_room_acoustics(const std::vector<Capture>& aligned, const std::vector<double>& stimulus,
                                     const SweepSettings& sweep, const CaptureLayout& layout,
                                     WorkerPool& pool) {
    return analyse_room_acoustics(aligned, stimulus, sweep, layout, pool).room;
}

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

// What rating one row's reference keeps between its two kinds of task: the response's spectrum and peak.
struct RatedResponse {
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
    std::shared_ptr<SweepDeconvolver> own;
    SweepDeconvolver* deconvolver = nullptr;
    // One table per transform length of the responses, read by every band task.
    std::map<std::size_t, BinFrequencies> bins;
};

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
            st.quality.position_index.push_back(p + 1);
            st.quality.repeat_index.push_back(r + 1);
        }
    }
    st.quality.snr_db.assign(P * R, std::vector<double>(centers_hz.size(), kNaN));
}

ReferenceRating::~ReferenceRating() = default;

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
    responses.resize(std::max(responses.size(), rows.size()));
    const std::size_t limit = static_cast<std::size_t>(std::max<std::uint64_t>(rounded_count(fs), 1));
    // The responses first, one task per row.
    pool.for_each(rows.size(), [&](std::size_t k, std::size_t worker) {
        const std::size_t row = rows[k];
        const std::size_t index = row / R + (row % R) * P;
        ResponseScratch& s = scratch[worker];
        RatedResponse& out = responses[k];
        const double* reference = captures.channel(index, ref_index, s.channel);
        out.found = st.deconvolver->run(reference, captures.frames(index),
                                        captures.mean(index, ref_index, reference), s.h, transforms[worker]);
        if (!out.found) return;
        out.peak = peak_index(s.h, limit);
        load_band_spectrum(out.spectrum, s.h.data(), s.h.size(), transforms[worker].input);
    });
    // Then every band of every row that has a response, one task each.
    std::vector<std::pair<std::size_t, std::size_t>> bands;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (!responses[k].found) continue;
        st.bins[responses[k].spectrum.n].prepare(responses[k].spectrum.n, fs);
        for (std::size_t j = 0; j < st.centers.size(); ++j)
            if (st.centers[j] * kThirdOctaveBandFactor < fs * 0.98 * 0.5) bands.emplace_back(k, j);
    }
    pool.for_each(bands.size(), [&](std::size_t task, std::size_t worker) {
        const auto [k, j] = bands[task];
        const RatedResponse& response = responses[k];
        const double fc = st.centers[j];
        TransformBuffers& buffers = transforms[worker];
        const std::span<const double> band =
            band_view(response.spectrum, st.bins.at(response.spectrum.n), fc / kThirdOctaveBandFactor,
                      fc * kThirdOctaveBandFactor, buffers.half, buffers.output);
        st.quality.snr_db[rows[k]][j] = estimate_band_ir_snr(band, response.peak, fs, fc);
    });
}

ReferenceQuality ReferenceRating::finish() {
    ReferenceQuality quality = std::move(state_->quality);
    for (const auto& row : quality.snr_db) {
        quality.snr_min_db.push_back(finite_min(row));
        quality.snr_median_db.push_back(finite_median(row));
    }
    return quality;
}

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
