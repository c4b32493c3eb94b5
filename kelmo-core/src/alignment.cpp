#include "kelmo/core/alignment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "analysis_internal.hpp"
#include "fft_kernels.hpp"
#include "kelmo/core/stimulus.hpp"
#include "kelmo/core/worker_pool.hpp"

namespace kelmo {

using analysis_detail::real_inverse;
using analysis_detail::real_inverse_unscaled;
using analysis_detail::real_spectrum;

namespace {

constexpr double kEps = 2.220446049250313e-16;

struct CorrelationScratch {
    RealVector scratch;
    ComplexVector spec_a;
    ComplexVector spec_b;
    RealVector r;
};

double gcc_phat_frac(const std::vector<double>& a, const std::vector<double>& b, std::uint64_t factor,
                     CorrelationScratch& buffers) {
    const std::uint64_t total = static_cast<std::uint64_t>(a.size()) + b.size();
    if (total == 0) return 0.0;
    const std::uint64_t base = next_pow2(total - 1);
    const std::uint64_t u = std::max<std::uint64_t>(factor, 1);
    if (base > std::numeric_limits<std::uint64_t>::max() / u)
        throw std::length_error(fmt::format("correlation length {} x {} is too large", u, base));
    const std::size_t n = static_cast<std::size_t>(u * base);

    auto& [scratch, spec_a, spec_b, r] = buffers;
    real_spectrum(scratch, spec_a, a.data(), a.size(), n);
    real_spectrum(scratch, spec_b, b.data(), b.size(), n);
    // Cross spectrum with phase transform on bins 0..n/2, all the real inverse reads.
    for (std::size_t m = 0; m <= n / 2; ++m) {
        const double ar = spec_a[m].real(), ai = spec_a[m].imag();
        const double br = spec_b[m].real(), bi = spec_b[m].imag();
        double re = ar * br + ai * bi;
        double im = ai * br - ar * bi;
        const double mag = std::hypot(re, im);
        if (mag > kEps) {
            re /= mag;
            im /= mag;
        }
        spec_a[m] = Complex(re, im);
    }
    real_inverse(spec_a, r, n);

    std::size_t k = 0;
    double best = std::fabs(r[0]);
    for (std::size_t i = 1; i < n; ++i) {
        const double v = std::fabs(r[i]);
        if (v >= best) {
            best = v;
            k = i;
        }
    }
    const double lag = k < n / 2 ? static_cast<double>(k) : -static_cast<double>(n - k);
    const double ym = std::fabs(r[(k + n - 1) % n]);
    const double y0 = std::fabs(r[k]);
    const double yp = std::fabs(r[(k + 1) % n]);
    const double den = (ym - (y0 + y0)) + yp;
    const double delta = std::fabs(den) > kEps ? ((ym - yp) * 0.5) / den : 0.0;
    return lag + delta;
}

}  // namespace

double gcc_phat_frac(const std::vector<double>& a, const std::vector<double>& b, std::uint64_t factor) {
    // Buffers of a few megabytes, kept per thread: fresh ones would cost their page faults on every call.
    thread_local CorrelationScratch buffers;
    return gcc_phat_frac(a, b, factor, buffers);
}

namespace analysis_detail {

namespace {

// The delay of one capture: its lag and the phase ramp that applies it, shared by all its channels, on the
// bins the real inverse reads, with the inverse's 1/m folded in (a power of two: the products round as
// before).
struct CaptureShift {
    double lag = 0.0;
    std::size_t m_len = 0;
    std::vector<double> cos_t;
    std::vector<double> sin_t;
};

// The reference channel of a capture with its mean removed.
std::vector<double> centred_reference(const Capture& capture, std::size_t ref_index) {
    std::vector<double> signal = take_column(capture, ref_index);
    remove_mean(signal);
    return signal;
}

// Every frame must be as wide as the first: the shift reads that many channels of each.
void check_frame_widths(const Capture& capture) {
    const std::size_t width = capture.empty() ? 0 : capture[0].size();
    for (const Frame& frame : capture)
        if (frame.size() < width)
            throw std::out_of_range(fmt::format(
                "index out of range: the index is {} but the row length is {}", width - 1, frame.size()));
}

CaptureShift capture_shift(const std::vector<double>& ref, const Capture& capture, std::size_t ref_index,
                           CorrelationScratch& buffers) {
    CaptureShift shift;
    shift.lag = gcc_phat_frac(ref, centred_reference(capture, ref_index), 1, buffers);
    const std::size_t frames = capture.size();
    if (frames == 0) return shift;
    check_frame_widths(capture);
    shift.m_len = static_cast<std::size_t>(next_pow2(2 * static_cast<std::uint64_t>(frames)));
    const std::size_t half_len = shift.m_len / 2;
    shift.cos_t.resize(half_len + 1);
    shift.sin_t.resize(half_len + 1);
    const double md = static_cast<double>(shift.m_len);
    for (std::size_t m = 0; m <= half_len; ++m) {
        const double t = ((static_cast<double>(m) * -6.283185307179586) * shift.lag) / md;
        shift.cos_t[m] = std::cos(t) / md;
        shift.sin_t[m] = std::sin(t) / md;
    }
    return shift;
}

// One worker's transform buffers; the signal buffer takes the shifted signal back.
struct ShiftScratch {
    RealVector signal;
    ComplexVector half;
};

// Channel j of `capture` delayed by the shift, into `out` (frames values).
void shift_channel(const Capture& capture, std::size_t j, const CaptureShift& shift, ShiftScratch& scratch,
                   double* out) {
    const std::size_t frames = capture.size();
    const std::size_t m_len = shift.m_len;
    // The channel goes straight from the frames into the zero-padded transform input.
    scratch.signal.resize(m_len);
    for (std::size_t k = 0; k < frames; ++k) scratch.signal[k] = capture[k][j];
    std::fill(scratch.signal.begin() + static_cast<std::ptrdiff_t>(frames), scratch.signal.end(), 0.0);
    scratch.half.resize(m_len / 2 + 1);
    real_fft_plan(m_len, false)->forward(scratch.signal.data(), scratch.half.data());
    auto& half = scratch.half;
    for (std::size_t m = 0; m <= m_len / 2; ++m) {
        const double re = half[m].real(), im = half[m].imag();
        half[m] =
            Complex(shift.cos_t[m] * re - shift.sin_t[m] * im, shift.cos_t[m] * im + shift.sin_t[m] * re);
    }
    real_inverse_unscaled(half, scratch.signal, m_len);
    std::copy(scratch.signal.begin(), scratch.signal.begin() + static_cast<std::ptrdiff_t>(frames), out);
}

// Aligns captures 1.. onto capture 0 by the reference channel, each result laid out by channel: first the
// lag of every capture, then every channel of every capture, each a task of its own.
std::vector<double> align_into(const std::vector<Capture>& captures, std::uint64_t ref_channel,
                               std::vector<ChannelMajor>& aligned, WorkerPool& pool) {
    std::vector<double> lags(captures.size(), 0.0);
    if (captures.empty()) return lags;
    if (ref_channel == 0)
        throw std::out_of_range("index out of range: reference channel 0 (channels count from 1)");
    const std::size_t ref_index = static_cast<std::size_t>(ref_channel - 1);
    const std::vector<double> ref = centred_reference(captures[0], ref_index);

    std::vector<CaptureShift> shifts(captures.size());
    {
        // The workers' correlation buffers last for this step only, not for the life of the pool's threads.
        std::vector<CorrelationScratch> correlation(pool.size());
        pool.for_each(captures.size() - 1, [&](std::size_t task, std::size_t worker) {
            const std::size_t c = task + 1;
            const Capture& capture = captures[c];
            shifts[c] = capture_shift(ref, capture, ref_index, correlation[worker]);
            lags[c] = shifts[c].lag;
            // The room for the result, here so that its pages are first touched in parallel too.
            ChannelMajor& out = aligned[c];
            out.frames = capture.size();
            out.channels = capture.empty() ? 0 : capture[0].size();
            out.data.resize(out.frames * out.channels);
        });
    }

    // One task per channel of every capture after the first.
    std::vector<std::pair<std::size_t, std::size_t>> tasks;
    for (std::size_t c = 1; c < captures.size(); ++c)
        for (std::size_t j = 0; j < aligned[c].channels; ++j) tasks.emplace_back(c, j);
    std::vector<ShiftScratch> scratch(pool.size());
    pool.for_each(tasks.size(), [&](std::size_t task, std::size_t worker) {
        const auto [c, j] = tasks[task];
        ChannelMajor& out = aligned[c];
        shift_channel(captures[c], j, shifts[c], scratch[worker], out.data.data() + j * out.frames);
    });
    return lags;
}

}  // namespace

AlignedChannels align_channels(const std::vector<Capture>& captures, std::uint64_t ref_channel,
                               WorkerPool& pool) {
    AlignedChannels out;
    out.captures.resize(captures.size());
    out.lags = align_into(captures, ref_channel, out.captures, pool);
    if (!captures.empty() && !captures[0].empty())
        channel_major_into(captures[0], captures[0][0].size(), out.captures[0]);
    return out;
}

}  // namespace analysis_detail

AlignedCaptures signal_align(const std::vector<Capture>& captures, std::uint64_t ref_channel) {
    WorkerPool serial(1);
    return signal_align(captures, ref_channel, serial);
}

AlignedCaptures signal_align(const std::vector<Capture>& captures, std::uint64_t ref_channel,
                             WorkerPool& pool) {
    std::vector<analysis_detail::ChannelMajor> aligned(captures.size());
    AlignedCaptures out;
    out.lags = analysis_detail::align_into(captures, ref_channel, aligned, pool);
    out.captures.resize(captures.size());
    if (captures.empty()) return out;
    out.captures[0] = captures[0];
    // Back to frames, one capture per task.
    pool.for_each(captures.size() - 1, [&](std::size_t task, std::size_t) {
        const std::size_t c = task + 1;
        auto& channels = aligned[c];
        Capture& capture = out.captures[c];
        capture.assign(channels.frames, Frame(channels.channels));
        for (std::size_t k = 0; k < channels.frames; ++k)
            for (std::size_t j = 0; j < channels.channels; ++j)
                capture[k][j] = channels.data[j * channels.frames + k];
        channels = {};
    });
    return out;
}

}  // namespace kelmo
