#include "kelmo/core/alignment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "analysis_internal.hpp"
#include "analysis_workspace.hpp"
#include "fft_kernels.hpp"
#include "kelmo/core/analysis_workspace.hpp"
#include "kelmo/core/stimulus.hpp"
#include "kelmo/core/worker_pool.hpp"

namespace kelmo {

using analysis_detail::PaddedInput;
using analysis_detail::real_inverse;
using analysis_detail::real_inverse_unscaled;
using analysis_detail::real_spectrum;

namespace {

constexpr double kEps = 2.220446049250313e-16;

struct CorrelationScratch {
    analysis_detail::PaddedInput scratch;
    ComplexVector spec_a;
    ComplexVector spec_b;
    RealVector r;
};

// The transform length of a correlation of `a_size` and `b_size` samples zero-padded by `factor`.
std::size_t correlation_length(std::size_t a_size, std::size_t b_size, std::uint64_t factor) {
    const std::uint64_t total = static_cast<std::uint64_t>(a_size) + b_size;
    if (total == 0) return 0;
    const std::uint64_t base = next_pow2(total - 1);
    const std::uint64_t u = std::max<std::uint64_t>(factor, 1);
    if (base > std::numeric_limits<std::uint64_t>::max() / u)
        throw std::length_error(fmt::format("correlation length {} x {} is too large", u, base));
    return static_cast<std::size_t>(u * base);
}

// The lag of the correlation of two n-point half spectra: the cross spectrum with the phase transform, its
// inverse and the peak refined by a parabola through its neighbours. `spec_b` is overwritten.
double phat_lag(const ComplexVector& spec_a, ComplexVector& spec_b, std::size_t n, RealVector& r) {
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
        spec_b[m] = Complex(re, im);
    }
    real_inverse(spec_b, r, n);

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
    const std::size_t n = correlation_length(a.size(), b.size(), factor);
    if (n == 0) return 0.0;
    // Buffers of a few megabytes, kept per thread: fresh ones would cost their page faults on every call.
    thread_local CorrelationScratch buffers;
    auto& [scratch, spec_a, spec_b, r] = buffers;
    real_spectrum(scratch, spec_a, a.data(), a.size(), n);
    real_spectrum(scratch, spec_b, b.data(), b.size(), n);
    return phat_lag(spec_a, spec_b, n, r);
}

namespace analysis_detail {

namespace {

// The delay of one capture: its lag and the length of the transform that applies it. Its phase ramp, shared
// by all its channels, on the bins the real inverse reads, with the inverse's 1/m folded in (a power of two:
// the products round as before), is one of the workspace's step spectra: (cos, sin) / m_len per bin, side by
// side so the shift reads one stream.
struct CaptureShift {
    double lag = 0.0;
    std::size_t m_len = 0;
};

// The index of the reference channel, which counts from 1.
std::size_t reference_index(std::uint64_t ref_channel) {
    if (ref_channel == 0)
        throw std::out_of_range("index out of range: reference channel 0 (channels count from 1)");
    return static_cast<std::size_t>(ref_channel - 1);
}

// The first `channels` channels of a capture (all of them when it has fewer) laid out by channel. The
// reference channel must be among them, and every frame as wide as the part taken of the first.
void lay_out(const Capture& capture, std::size_t ref_index, std::size_t channels, ChannelMajor& out) {
    if (capture.empty()) {
        out = {};
        return;
    }
    const std::size_t width = capture[0].size();
    if (ref_index >= width)
        throw std::out_of_range(
            fmt::format("index out of range: the index is {} but the row length is {}", ref_index, width));
    channel_major_into(capture, std::min(width, channels), out);
}

// The lag of `capture` and the length of the transform that applies it, into `shift`.
void measure_shift(const Reference& ref, const ChannelMajor& capture, std::size_t ref_index,
                   TransformBuffers& buffers, CaptureShift& shift) {
    shift.lag = 0.0;
    shift.m_len = 0;
    const std::size_t frames = capture.frames;
    if (const std::size_t n = correlation_length(ref.signal.size(), frames, 1); n != 0) {
        const double* own = capture.channels == 0 ? nullptr : capture.channel(ref_index);
        centred_real_spectrum(buffers.input, buffers.half, own, frames, n);
        shift.lag = phat_lag(ref.spectra.at(n), buffers.half, n, buffers.output);
    }
    if (frames != 0)
        shift.m_len = static_cast<std::size_t>(next_pow2(2 * static_cast<std::uint64_t>(frames)));
}

// The phase ramp of `shift` into `ramp`, whose storage is reused.
void fill_ramp(const CaptureShift& shift, ComplexVector& ramp) {
    if (shift.m_len == 0) {
        ramp.clear();
        return;
    }
    const std::size_t half_len = shift.m_len / 2;
    ramp.resize(half_len + 1);
    // m_len is a power of two: multiplying by its reciprocal, which is exact, rounds as dividing does.
    const double per_md = 1.0 / static_cast<double>(shift.m_len);
    for (std::size_t m = 0; m <= half_len; ++m) {
        const double t = ((static_cast<double>(m) * -6.283185307179586) * shift.lag) * per_md;
        ramp[m] = Complex(std::cos(t) * per_md, std::sin(t) * per_md);
    }
}

// The `frames` values at `channel` delayed by the shift, in place.
void shift_channel(double* channel, std::size_t frames, const CaptureShift& shift, const ComplexVector& ramp,
                   TransformBuffers& scratch) {
    const std::size_t m_len = shift.m_len;
    double* in = scratch.input.prepare(m_len, frames);
    std::copy(channel, channel + frames, in);
    scratch.half.resize(m_len / 2 + 1);
    real_fft_plan(m_len, false)->forward(in, scratch.half.data());
    auto& half = scratch.half;
    analysis_detail::multiply_bins(half.data(), half.data(), ramp.data(), m_len / 2 + 1);
    real_inverse_unscaled(half, scratch.output, m_len);
    std::copy(scratch.output.begin(), scratch.output.begin() + static_cast<std::ptrdiff_t>(frames), channel);
}

// Captures[k] laid out as aligned[indices[k]], holding its first `channels` channels, and delayed by its lag
// against capture 0's reference: first every capture is laid out and its lag measured, then every channel of
// every capture is shifted, each a task of its own. Index 0 is capture 0 itself, laid out unshifted as a task
// beside the others. The ramps and the workers' transform buffers are the workspace's.
void align_some(const Reference& ref, std::span<const Capture* const> captures,
                std::span<const std::size_t> indices, std::size_t ref_index, std::size_t channels,
                std::vector<ChannelMajor>& aligned, std::vector<double>& lags, WorkerPool& pool,
                Workspace& workspace) {
    std::vector<CaptureShift>& shifts = workspace.kept<std::vector<CaptureShift>>();
    shifts.resize(std::max(shifts.size(), captures.size()));
    std::vector<TransformBuffers>& transforms = workspace.per_worker<TransformBuffers>(pool.size());
    pool.for_each(captures.size(), [&](std::size_t k, std::size_t worker) {
        const Capture& capture = *captures[k];
        const std::size_t c = indices[k];
        if (c == 0) {
            if (capture.empty())
                aligned[0] = {};
            else
                channel_major_into(capture, std::min(capture[0].size(), channels), aligned[0]);
            return;
        }
        // Laid out here, so that the result's pages are first touched in parallel too.
        lay_out(capture, ref_index, channels, aligned[c]);
        measure_shift(ref, aligned[c], ref_index, transforms[worker], shifts[k]);
        lags[c] = shifts[k].lag;
    });

    // The captures are shifted a group at a time, as many as the pool has workers: each capture's ramp is
    // made by one task and read by its channels' tasks, and more ramps at once, megabytes each, would give
    // the workers no more to share out.
    std::vector<std::size_t> shifted;
    for (std::size_t k = 0; k < captures.size(); ++k)
        if (indices[k] != 0) shifted.push_back(k);
    const std::size_t group = std::max<std::size_t>(pool.size(), 1);
    const std::span<ComplexVector> ramps =
        workspace.kept<StepSpectra>().first(std::min(group, shifted.size()));
    std::vector<std::pair<std::size_t, std::size_t>> tasks;  // (place in the group, channel)
    for (std::size_t first = 0; first < shifted.size(); first += group) {
        const std::size_t count = std::min(group, shifted.size() - first);
        pool.for_each(count,
                      [&](std::size_t g, std::size_t) { fill_ramp(shifts[shifted[first + g]], ramps[g]); });
        tasks.clear();
        for (std::size_t g = 0; g < count; ++g)
            for (std::size_t j = 0; j < aligned[indices[shifted[first + g]]].channels; ++j)
                tasks.emplace_back(g, j);
        pool.for_each(tasks.size(), [&](std::size_t task, std::size_t worker) {
            const auto [g, j] = tasks[task];
            const std::size_t k = shifted[first + g];
            ChannelMajor& out = aligned[indices[k]];
            shift_channel(out.data.data() + j * out.frames, out.frames, shifts[k], ramps[g],
                          transforms[worker]);
        });
    }
}

// A forward transform's input for work done between the pool's tasks: the first worker's, idle then.
PaddedInput& idle_input(Workspace& workspace) {
    return workspace.per_worker<TransformBuffers>(1)[0].input;
}

// The reference of captures[0] (its mean removed) with the spectra the other captures need.
Reference reference_of(const std::vector<Capture>& captures, std::size_t ref_index, Workspace& workspace) {
    Reference ref(captures[0], ref_index);
    for (std::size_t c = 1; c < captures.size(); ++c)
        ref.add_length(captures[c].size(), idle_input(workspace));
    return ref;
}

// Aligns captures 1.. onto capture 0 by the reference channel into `aligned` (a ChannelMajor per capture,
// whose storage is reused), each holding the first `channels` channels; with `with_first`, capture 0 is laid
// out too, unshifted.
std::vector<double> align_into(const std::vector<Capture>& captures, std::uint64_t ref_channel,
                               std::size_t channels, std::vector<ChannelMajor>& aligned, WorkerPool& pool,
                               Workspace& workspace, bool with_first) {
    std::vector<double> lags(captures.size(), 0.0);
    if (captures.empty()) return lags;
    const std::size_t ref_index = reference_index(ref_channel);
    const Reference ref = reference_of(captures, ref_index, workspace);
    std::vector<const Capture*> taken;
    std::vector<std::size_t> indices;
    for (std::size_t c = with_first ? 0 : 1; c < captures.size(); ++c) {
        taken.push_back(&captures[c]);
        indices.push_back(c);
    }
    align_some(ref, taken, indices, ref_index, channels, aligned, lags, pool, workspace);
    return lags;
}

}  // namespace

Reference::Reference(const Capture& first, std::size_t ref_index) : signal(take_column(first, ref_index)) {
    remove_mean(signal);
}

void Reference::add_length(std::size_t frames, PaddedInput& scratch) {
    const std::size_t n = correlation_length(signal.size(), frames, 1);
    if (n == 0 || spectra.contains(n)) return;
    real_spectrum(scratch, spectra[n], signal.data(), signal.size(), n);
}

ChannelAligner::ChannelAligner(std::uint64_t ref_channel, std::size_t channels, std::size_t total,
                               AlignedChannels& out)
    : ref_channel_(ref_channel), channels_(channels), out_(out) {
    out_.captures.resize(total);
    for (auto& capture : out_.captures) capture.frames = capture.channels = 0;
    out_.lags.assign(total, 0.0);
}

void ChannelAligner::align(std::span<const Capture* const> captures, std::span<const std::size_t> indices,
                           WorkerPool& pool, Workspace& workspace) {
    if (captures.empty()) return;
    const std::size_t ref_index = reference_index(ref_channel_);
    if (!reference_) {
        const auto first = std::find(indices.begin(), indices.end(), std::size_t{0});
        if (first == indices.end()) throw std::logic_error("the first capture aligned must be capture 0");
        reference_.emplace(*captures[static_cast<std::size_t>(first - indices.begin())], ref_index);
    }
    for (std::size_t k = 0; k < captures.size(); ++k)
        if (indices[k] != 0) reference_->add_length(captures[k]->size(), idle_input(workspace));
    align_some(*reference_, captures, indices, ref_index, channels_, out_.captures, out_.lags, pool,
               workspace);
    pool.for_each(captures.size(),
                  [&](std::size_t k, std::size_t) { set_channel_means(out_.captures[indices[k]]); });
}

void ChannelAligner::prepare_remaining(std::size_t per_call, WorkerPool& pool, Workspace& workspace) {
    if (!reference_) return;
    const ChannelMajor& first = out_.captures.at(0);
    reference_->add_length(first.frames, idle_input(workspace));
    const std::size_t size = first.frames * first.channels;
    std::vector<std::size_t> waiting;
    for (std::size_t c = 1; c < out_.captures.size(); ++c)
        if (out_.captures[c].frames == 0) waiting.push_back(c);
    // The phase ramps too, as many as a later call's group of captures takes: with one repeat the ramp's
    // megabytes would otherwise be first touched by that call's only task.
    const std::span<ComplexVector> ramps =
        workspace.kept<StepSpectra>().first(std::min(per_call, std::max<std::size_t>(pool.size(), 1)));
    const std::size_t ramp =
        first.frames == 0
            ? 0
            : static_cast<std::size_t>(next_pow2(2 * static_cast<std::uint64_t>(first.frames))) / 2 + 1;
    pool.for_each(waiting.size() + ramps.size(), [&](std::size_t k, std::size_t) {
        if (k >= waiting.size()) {
            ComplexVector& values = ramps[k - waiting.size()];
            if (values.size() < ramp) values.resize(ramp);
            return;
        }
        std::vector<double>& data = out_.captures[waiting[k]].data;
        if (data.size() < size) data.resize(size);
    });
}

const AlignedChannels& align_channels(const std::vector<Capture>& captures, std::uint64_t ref_channel,
                                      std::size_t channels, WorkerPool& pool, Workspace& workspace) {
    AlignedChannels& out = workspace.kept<AlignedChannels>();
    out.captures.resize(captures.size());
    out.lags = align_into(captures, ref_channel, channels, out.captures, pool, workspace, true);
    // The later steps each centre every channel they read: the means are summed once, here.
    pool.for_each(out.captures.size(),
                  [&](std::size_t c, std::size_t) { set_channel_means(out.captures[c]); });
    return out;
}

}  // namespace analysis_detail

std::size_t ChannelAlignment::captures() const {
    return aligned_->captures.size();
}

std::size_t ChannelAlignment::frames(std::size_t capture) const {
    return aligned_->captures.at(capture).frames;
}

std::size_t ChannelAlignment::channels(std::size_t capture) const {
    return aligned_->captures.at(capture).channels;
}

std::span<const double> ChannelAlignment::channel(std::size_t capture, std::size_t channel) const {
    const auto& laid_out = aligned_->captures.at(capture);
    if (channel >= laid_out.channels)
        throw std::out_of_range(fmt::format("index out of range: the index is {} but the row length is {}",
                                            channel, laid_out.channels));
    return {laid_out.channel(channel), laid_out.frames};
}

const std::vector<double>& ChannelAlignment::lags() const {
    return aligned_->lags;
}

ChannelAlignment align_by_channel(const std::vector<Capture>& captures, std::uint64_t ref_channel,
                                  WorkerPool& pool, AnalysisWorkspace& workspace) {
    return ChannelAlignment(analysis_detail::align_channels(
        captures, ref_channel, std::numeric_limits<std::size_t>::max(), pool, workspace.buffers()));
}

AlignedCaptures signal_align(const std::vector<Capture>& captures, std::uint64_t ref_channel,
                             WorkerPool& pool) {
    AnalysisWorkspace workspace;
    return signal_align(captures, ref_channel, pool, workspace);
}

AlignedCaptures signal_align(const std::vector<Capture>& captures, std::uint64_t ref_channel,
                             WorkerPool& pool, AnalysisWorkspace& workspace) {
    // The captures laid out by channel are the workspace's, as the golden-case pipeline keeps them.
    std::vector<analysis_detail::ChannelMajor>& aligned =
        workspace.buffers().kept<analysis_detail::AlignedChannels>().captures;
    aligned.resize(captures.size());
    AlignedCaptures out;
    out.lags = analysis_detail::align_into(captures, ref_channel, std::numeric_limits<std::size_t>::max(),
                                           aligned, pool, workspace.buffers(), false);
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
    });
    return out;
}

}  // namespace kelmo
