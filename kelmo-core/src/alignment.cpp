#include "kelmo/core/alignment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "analysis_internal.hpp"
#include "fft_kernels.hpp"
#include "kelmo/core/stimulus.hpp"

namespace kelmo {

using analysis_detail::real_inverse;
using analysis_detail::real_inverse_unscaled;
using analysis_detail::real_spectrum;

namespace {

constexpr double kEps = 2.220446049250313e-16;

}  // namespace

double gcc_phat_frac(const std::vector<double>& a, const std::vector<double>& b, std::uint64_t factor) {
    const std::uint64_t total = static_cast<std::uint64_t>(a.size()) + b.size();
    if (total == 0) return 0.0;
    const std::uint64_t base = next_pow2(total - 1);
    const std::uint64_t u = std::max<std::uint64_t>(factor, 1);
    if (base > std::numeric_limits<std::uint64_t>::max() / u)
        throw std::length_error(fmt::format("correlation length {} x {} is too large", u, base));
    const std::size_t n = static_cast<std::size_t>(u * base);

    // Buffers of a few megabytes, kept per thread: fresh ones would cost their page faults on every call.
    thread_local RealVector scratch;
    thread_local ComplexVector spec_a;
    thread_local ComplexVector spec_b;
    thread_local RealVector r;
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

namespace analysis_detail {

namespace {

// Aligns captures 1.. onto capture 0 by the reference channel, each result laid out by channel.
std::vector<double> align_into(const std::vector<Capture>& captures, std::uint64_t ref_channel,
                               std::vector<ChannelMajor>& aligned) {
    std::vector<double> lags(captures.size(), 0.0);
    if (captures.empty()) return lags;
    if (ref_channel == 0)
        throw std::out_of_range("index out of range: reference channel 0 (channels count from 1)");
    const std::size_t ref_index = static_cast<std::size_t>(ref_channel - 1);
    std::vector<double> ref = take_column(captures[0], ref_index);
    remove_mean(ref);

    RealVector scratch;
    RealVector shifted;
    ComplexVector half;
    std::vector<double> cos_t;
    std::vector<double> sin_t;
    ChannelMajor input;
    for (std::size_t c = 1; c < captures.size(); ++c) {
        const Capture& capture = captures[c];
        std::vector<double> sig = take_column(capture, ref_index);
        remove_mean(sig);
        const double lag = gcc_phat_frac(ref, sig, 1);
        lags[c] = lag;

        const std::size_t frames = capture.size();
        if (frames == 0) continue;
        const std::size_t m_len = static_cast<std::size_t>(next_pow2(2 * static_cast<std::uint64_t>(frames)));
        const std::size_t channels = capture[0].size();
        channel_major_into(capture, channels, input);
        // The phase ramp of the delay, shared by every channel, on the bins the real inverse reads, with the
        // inverse's 1/m folded in (a power of two: the products round as before).
        const std::size_t half_len = m_len / 2;
        cos_t.resize(half_len + 1);
        sin_t.resize(half_len + 1);
        const double md = static_cast<double>(m_len);
        for (std::size_t m = 0; m <= half_len; ++m) {
            const double t = ((static_cast<double>(m) * -6.283185307179586) * lag) / md;
            cos_t[m] = std::cos(t) / md;
            sin_t[m] = std::sin(t) / md;
        }
        ChannelMajor& out = aligned[c];
        out.frames = frames;
        out.channels = channels;
        out.data.resize(channels * frames);
        for (std::size_t j = 0; j < channels; ++j) {
            real_spectrum(scratch, half, input.channel(j), frames, m_len);
            for (std::size_t m = 0; m <= half_len; ++m) {
                const double re = half[m].real(), im = half[m].imag();
                half[m] = Complex(cos_t[m] * re - sin_t[m] * im, cos_t[m] * im + sin_t[m] * re);
            }
            real_inverse_unscaled(half, shifted, m_len);
            std::copy(shifted.begin(), shifted.begin() + static_cast<std::ptrdiff_t>(frames),
                      out.data.begin() + static_cast<std::ptrdiff_t>(j * frames));
        }
    }
    return lags;
}

}  // namespace

AlignedChannels align_channels(const std::vector<Capture>& captures, std::uint64_t ref_channel) {
    AlignedChannels out;
    out.captures.resize(captures.size());
    out.lags = align_into(captures, ref_channel, out.captures);
    if (!captures.empty() && !captures[0].empty())
        channel_major_into(captures[0], captures[0][0].size(), out.captures[0]);
    return out;
}

}  // namespace analysis_detail

AlignedCaptures signal_align(const std::vector<Capture>& captures, std::uint64_t ref_channel) {
    std::vector<analysis_detail::ChannelMajor> aligned(captures.size());
    AlignedCaptures out;
    out.lags = analysis_detail::align_into(captures, ref_channel, aligned);
    out.captures.resize(captures.size());
    if (captures.empty()) return out;
    out.captures[0] = captures[0];
    for (std::size_t c = 1; c < captures.size(); ++c) {
        const auto& channels = aligned[c];
        Capture& capture = out.captures[c];
        capture.assign(channels.frames, Frame(channels.channels));
        for (std::size_t k = 0; k < channels.frames; ++k)
            for (std::size_t j = 0; j < channels.channels; ++j)
                capture[k][j] = channels.data[j * channels.frames + k];
    }
    return out;
}

}  // namespace kelmo
