#pragma once
// The sweep's deconvolution shared by the reference rating and the room figures: the regularised inverse
// filter of one stimulus per transform length, and what a worker keeps from one capture to the next.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "analysis_internal.hpp"
#include "band_spectrum.hpp"
#include "fft_kernels.hpp"
#include "kelmo/core/stimulus.hpp"

namespace kelmo::analysis_detail {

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
        const Filter& filter = filter_for(n, signal, half);
        if (!(filter.peak_power > 0.0)) return nullptr;
        centred_real_spectrum(signal, half, recorded, count, mean, n);
        return &filter;
    }

    // Made by the first worker that needs the length; the others wait for it rather than make it again.
    // The stimulus's spectrum passes through the worker's own buffers, which the recording's overwrites next:
    // fresh ones would be faulted in for every result.
    const Filter& filter_for(std::size_t n, analysis_detail::PaddedInput& signal, ComplexVector& spectrum) {
        std::lock_guard lock(mutex_);
        auto& filter = filters_[n];
        if (!filter) filter = std::make_unique<const Filter>(prepare(n, signal, spectrum));
        return *filter;
    }

    Filter prepare(std::size_t n, analysis_detail::PaddedInput& signal, ComplexVector& spectrum) const {
        Filter out;
        out.n = n;
        centred_real_spectrum(signal, spectrum, stimulus_.data(), stimulus_.size(), n);
        auto in_band = [this](double f) { return lo_ <= f && f <= hi_; };
        // The weights are asked for again in the second pass rather than kept: a few comparisons a bin
        // against another buffer of the transform's length.
        const auto weight = [&](std::size_t k) { return mirror_weight(k, n, fs_, in_band); };
        for (std::size_t k = 0; k <= n / 2; ++k) {
            if (weight(k) == 0.0) continue;
            const Complex S = spectrum[k];
            const double power = S.real() * S.real() + S.imag() * S.imag();
            if (power > out.peak_power) out.peak_power = power;
        }
        const double epsilon = 1e-6 * out.peak_power;
        out.bins.assign(n / 2 + 1, Complex(0.0, 0.0));
        for (std::size_t k = 0; k <= n / 2; ++k) {
            const double w = weight(k);
            if (w == 0.0) continue;
            const Complex S = spectrum[k];
            const double scale =
                w / (S.real() * S.real() + S.imag() * S.imag() + epsilon) / static_cast<double>(n);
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

// Index of the largest magnitude among the first `span` values; the later index wins a tie.
std::size_t peak_index(const std::vector<double>& values, std::size_t span);

bool is_sweep(std::string_view stimulus_type);

// What one worker keeps from one capture to the next.
struct ResponseScratch {
    std::vector<double> channel;
    std::vector<double> h;
    std::vector<double> a;
    std::vector<std::vector<double>> bands;  // one per lane of the band filter
    BandSplitter splitter;
    SweepDeconvolver::Mean mean;
};

}  // namespace kelmo::analysis_detail
