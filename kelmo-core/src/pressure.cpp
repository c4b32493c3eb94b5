/*
 * Maps a frequency grid onto transform bins and turns aligned captures into one complex pressure
 * per position, channel and bin: a channel is centred, transformed, divided by its sensitivity at
 * the bin and averaged over the repeats. Two numberings run through all of it: capture p + r * P
 * holds repeat r of position p, and result row p * C + c holds channel c of position p. The public
 * calls check their inputs first, because the row loop indexes captures, bins and sensitivities
 * directly.
 */
#include "kelmo/core/pressure.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "analysis_helpers.hpp"
#include "analysis_internal.hpp"
#include "analysis_workspace.hpp"
#include "fft_kernels.hpp"

namespace kelmo {

namespace {

// Shared by the estimate made before the loop and the count kept inside it, so both refusals read
// the same.
std::unexpected<Error> too_many_points(double fmin_hz, double fmax_hz, double step_hz) {
    return fail(fmt::format("frequency grid from {} to {} Hz in steps of {} Hz has more than {} points",
                            shortest_decimal(fmin_hz), shortest_decimal(fmax_hz), shortest_decimal(step_hz),
                            kMaxFrequencyGridPoints));
}

// What compute_pressure_spectrum checks before its work, in either form: `first_frames` the frames of the
// first capture, `too_narrow(i)` whether some frame of capture i holds fewer than C values.
template <class TooNarrow>
Status check_pressure_inputs(std::size_t captures, std::size_t first_frames, TooNarrow too_narrow,
                             const CaptureLayout& layout, const std::vector<std::uint64_t>& bins,
                             const std::vector<std::vector<Complex>>& sensitivity) {
    const auto [positions, repeats, channels] = layout;
    if (captures == 0) return fail("aligned data is empty");
    const std::uint64_t n = next_pow2(first_frames);
    const std::size_t P = static_cast<std::size_t>(positions);
    const std::size_t R = static_cast<std::size_t>(repeats);
    const std::size_t C = static_cast<std::size_t>(channels);
    // Dividing avoids the overflow positions * repeats could have, and the answer is the same: 11
    // captures for 4 positions x 3 repeats give 11 / 4 = 2 < 3 and are refused. A zero count needs
    // no captures and must skip the division.
    if (positions != 0 && repeats != 0 && captures / positions < repeats)
        return fail(fmt::format("{} captures do not cover {} positions x {} repeats", captures, P, R));
    // Extra rows are accepted; only the first bins.size() are read.
    if (sensitivity.size() < bins.size())
        return fail(fmt::format("{} sensitivity rows do not cover {} bins", sensitivity.size(), bins.size()));
    for (std::size_t j = 0; j < bins.size(); ++j) {
        // The bound is n rather than n / 2, so bins of the upper half pass as well; pressure_rows
        // hands them to full_bin together with n.
        if (bins[j] >= n) return fail(fmt::format("bin {} lies beyond a transform of {} points", bins[j], n));
        if (sensitivity[j].size() < C)
            return fail(fmt::format("sensitivity row {} holds {} values for {} channels", j,
                                    sensitivity[j].size(), C));
    }
    // The cover test above keeps p + r * P within the captures; captures beyond P x R are not
    // looked at. too_narrow gives the width it found rather than a flag, for the message.
    for (std::size_t p = 0; p < P; ++p)
        for (std::size_t r = 0; r < R; ++r)
            if (auto narrow = too_narrow(p + r * P, C))
                return fail(fmt::format("a frame holds {} values for {} array channels", *narrow, C));
    return {};
}

}  // namespace

Status check_frequency_grid(const FrequencyGrid& grid) {
    const auto [fmin_hz, fmax_hz, step_hz] = grid;
    // The allowance keeps the end point when repeated additions overshoot it by rounding: 0.1 +
    // 0.1 + 0.1 lands just above 0.3 and still counts. target_frequency_axis must use the same
    // limit, or the two would disagree on which points exist.
    const double limit = fmax_hz + 1e-9;
    if (!(fmin_hz <= limit)) return {};  // empty range (or a NaN end): no grid point
    // Tested after the empty range, which is accepted whatever its step.
    if (!(step_hz > 0.0) || !std::isfinite(step_hz))
        return fail("frequency grid step must be positive and finite, got " + shortest_decimal(step_hz));
    if (!std::isfinite(fmin_hz) || !std::isfinite(fmax_hz))
        return fail(fmt::format("frequency range {} to {} Hz is not bounded", shortest_decimal(fmin_hz),
                                shortest_decimal(fmax_hz)));
    // A step too small to move f would never end the loop; such a grid is far beyond the limit.
    const double span_points = std::floor((limit - fmin_hz) / step_hz) + 1.0;
    // Compared as doubles, since a tiny step can give a count too large for an integer. From 100
    // to 200 Hz in steps of 25 Hz the count is floor(4.00...) + 1 = 5.
    if (span_points > static_cast<double>(kMaxFrequencyGridPoints))
        return too_many_points(fmin_hz, fmax_hz, step_hz);
    return {};
}

// Gives each grid point the first bin at or above it, or bin n / 2 when the point lies beyond
// that. The axis has one entry per grid point, so a bin can appear more than once: with a
// transform of 8 points at 800 Hz the bins lie 100 Hz apart, and grid points of 120 and 150 Hz
// both give bin 2.
Result<FrequencyAxis> target_frequency_axis(std::uint64_t frame_count, double sample_rate_hz,
                                            const FrequencyGrid& grid) {
    TRY(check_frequency_grid(grid));
    const auto [fmin_hz, fmax_hz, step_hz] = grid;
    FrequencyAxis axis;
    const double limit = fmax_hz + 1e-9;
    if (!(fmin_hz <= limit)) return axis;

    const std::uint64_t n = next_pow2(frame_count);
    const std::uint64_t half = n / 2;
    std::vector<double> bin_hz(half + 1);
    for (std::uint64_t k = 0; k <= half; ++k)
        bin_hz[k] = (static_cast<double>(k) * sample_rate_hz) / static_cast<double>(n);

    std::uint64_t k = 0;  // grid points ascend, so the search goes on from the last bin found
    for (double f = fmin_hz; f <= limit; f += step_hz) {
        // The estimate alone does not bound this loop. Beside a large f the step can be lost to
        // rounding: with both ends at 1e20 and a step of 1 the estimate is one point, yet f never
        // moves.
        if (axis.bins.size() >= kMaxFrequencyGridPoints) return too_many_points(fmin_hz, fmax_hz, step_hz);
        while (k < half && !(bin_hz[k] >= f)) ++k;
        // The bin's own frequency is reported, not the f that was asked for.
        axis.frequencies_hz.push_back(bin_hz[k]);
        axis.bins.push_back(k);
    }
    return axis;
}

Result<std::vector<std::vector<Complex>>> compute_pressure_spectrum(
    const std::vector<Capture>& aligned, const CaptureLayout& layout, double sample_rate_hz,
    const std::vector<std::uint64_t>& bins, const std::vector<std::vector<Complex>>& sensitivity,
    WorkerPool& pool) {
    AnalysisWorkspace workspace;
    return compute_pressure_spectrum(aligned, layout, sample_rate_hz, bins, sensitivity, pool, workspace);
}

Result<std::vector<std::vector<Complex>>> compute_pressure_spectrum(
    const std::vector<Capture>& aligned, const CaptureLayout& layout, double /*sample_rate_hz*/,
    const std::vector<std::uint64_t>& bins, const std::vector<std::vector<Complex>>& sensitivity,
    WorkerPool& pool, AnalysisWorkspace& workspace) {
    const auto too_narrow = [&](std::size_t i, std::size_t C) -> std::optional<std::size_t> {
        for (const auto& frame : aligned[i])
            if (frame.size() < C) return frame.size();
        return std::nullopt;
    };
    // aligned[0] is touched only when it exists; the check then refuses the empty list itself.
    TRY(check_pressure_inputs(aligned.size(), aligned.empty() ? 0 : aligned[0].size(), too_narrow, layout,
                              bins, sensitivity));
    const analysis_detail::CaptureChannels channels_of(aligned, 0, static_cast<std::size_t>(layout.channels));
    return analysis_detail::pressure_spectrum(channels_of, layout, bins, sensitivity, pool,
                                              workspace.buffers());
}

Result<std::vector<std::vector<Complex>>> compute_pressure_spectrum(
    const ChannelAlignment& aligned, const CaptureLayout& layout, const std::vector<std::uint64_t>& bins,
    const std::vector<std::vector<Complex>>& sensitivity, WorkerPool& pool, AnalysisWorkspace& workspace) {
    TRY(analysis_detail::check_pressure_inputs(aligned, layout, bins, sensitivity));
    const analysis_detail::CaptureChannels channels_of(aligned.aligned().captures);
    return analysis_detail::pressure_spectrum(channels_of, layout, bins, sensitivity, pool,
                                              workspace.buffers());
}

namespace analysis_detail {

namespace {

// One worker's copy of a frame-form channel.
struct ChannelBuffer {
    std::vector<double> values;
};

}  // namespace

// Fills the rows of the given positions and leaves the others alone, so one matrix can be
// completed position by position. result must already hold P * C rows. Each task writes its own
// row without a lock, so positions must hold no duplicates.
void pressure_rows(const CaptureChannels& captures, const CaptureLayout& layout,
                   std::span<const std::size_t> positions, const std::vector<std::uint64_t>& bins,
                   const std::vector<std::vector<Complex>>& sensitivity, WorkerPool& pool,
                   Workspace& workspace, std::vector<std::vector<Complex>>& result) {
    const std::size_t P = static_cast<std::size_t>(layout.positions);
    const std::size_t R = static_cast<std::size_t>(layout.repeats);
    const std::size_t C = static_cast<std::size_t>(layout.channels);
    // The first capture sets the transform length for all of them, so a bin means the same
    // frequency in every repeat.
    const std::size_t n = static_cast<std::size_t>(next_pow2(captures.frames(0)));
    std::vector<ChannelBuffer>& channels = workspace.per_worker<ChannelBuffer>(pool.size());
    std::vector<TransformBuffers>& transforms = workspace.per_worker<TransformBuffers>(pool.size());
    // One task per row (position p, channel c): its repeats are summed in repeat order, as one loop would.
    pool.for_each(positions.size() * C, [&](std::size_t task, std::size_t worker) {
        // Tasks run through the channels of one position before the next: with C = 16, task 35 is
        // channel 3 of positions[2].
        const std::size_t p = positions[task / C];
        const std::size_t c = task % C;
        TransformBuffers& s = transforms[worker];
        std::vector<Complex>& acc = result[p * C + c];
        acc.assign(bins.size(), Complex());
        for (std::size_t r = 0; r < R; ++r) {
            const std::size_t index = p + r * P;
            // values may point into this worker's buffer, so it has to be used up before the next
            // repeat is fetched.
            const double* values = captures.channel(index, c, channels[worker].values);
            centred_real_spectrum(s.input, s.half, values, captures.frames(index),
                                  captures.mean(index, c, values), n);
            for (std::size_t j = 0; j < bins.size(); ++j) {
                const Complex X = full_bin(s.half, n, static_cast<std::size_t>(bins[j]));
                const Complex sens = sensitivity[j][c];
                // X / sens written out as X * conj(sens) / |sens|^2. For X = 3 + 4i and sens = 2i:
                // mag2 = 4, re = 8 / 4 = 2, im = -6 / 4 = -1.5.
                const double mag2 = sens.real() * sens.real() + sens.imag() * sens.imag();
                const double re = (X.real() * sens.real() + X.imag() * sens.imag()) / mag2;
                const double im = (X.imag() * sens.real() - X.real() * sens.imag()) / mag2;
                acc[j] = Complex(acc[j].real() + re, acc[j].imag() + im);
            }
        }
        const double rd = static_cast<double>(R);
        for (auto& v : acc) v = Complex(v.real() / rd, v.imag() / rd);
    });
}

std::vector<std::vector<Complex>> pressure_spectrum(const CaptureChannels& captures,
                                                    const CaptureLayout& layout,
                                                    const std::vector<std::uint64_t>& bins,
                                                    const std::vector<std::vector<Complex>>& sensitivity,
                                                    WorkerPool& pool, Workspace& workspace) {
    const std::size_t P = static_cast<std::size_t>(layout.positions);
    const std::size_t C = static_cast<std::size_t>(layout.channels);
    // Sized in full before the tasks start, as they write into the rows in parallel.
    std::vector<std::vector<Complex>> result(P * C, std::vector<Complex>(bins.size()));
    std::vector<std::size_t> positions(P);
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    pressure_rows(captures, layout, positions, bins, sensitivity, pool, workspace, result);
    return result;
}

// Captures stored by channel have one width each, so no frame has to be walked; the tests and
// messages are those of the frame form.
Status check_pressure_inputs(const ChannelAlignment& aligned, const CaptureLayout& layout,
                             const std::vector<std::uint64_t>& bins,
                             const std::vector<std::vector<Complex>>& sensitivity) {
    const auto too_narrow = [&](std::size_t i, std::size_t C) -> std::optional<std::size_t> {
        if (aligned.channels(i) < C) return aligned.channels(i);
        return std::nullopt;
    };
    // The qualified name is needed: unqualified, the lookup would stop at this function, which
    // takes other parameters.
    return kelmo::check_pressure_inputs(aligned.captures(), aligned.captures() == 0 ? 0 : aligned.frames(0),
                                        too_narrow, layout, bins, sensitivity);
}

// The bin and sensitivity tests of check_pressure_inputs as a plain yes or no, for rows made
// early. The number of captures and their widths are left to the caller. The two must stay in
// step, or rows would be made early from a grid that is refused later.
bool pressure_grid_fits(std::size_t first_frames, const CaptureLayout& layout,
                        const std::vector<std::uint64_t>& bins,
                        const std::vector<std::vector<Complex>>& sensitivity) {
    const std::uint64_t n = next_pow2(first_frames);
    if (sensitivity.size() < bins.size()) return false;
    for (std::size_t j = 0; j < bins.size(); ++j)
        if (bins[j] >= n || sensitivity[j].size() < layout.channels) return false;
    return true;
}

}  // namespace analysis_detail

// Splits the matrix into its real and imaginary parts, two tables of the same shape as the input.
PressureExpected pressure_payload(const std::vector<std::vector<Complex>>& matrix) {
    PressureExpected out;
    out.real.reserve(matrix.size());
    out.imag.reserve(matrix.size());
    for (const auto& row : matrix) {
        Row re(row.size()), im(row.size());
        for (std::size_t j = 0; j < row.size(); ++j) {
            re[j] = row[j].real();
            im[j] = row[j].imag();
        }
        out.real.push_back(std::move(re));
        out.imag.push_back(std::move(im));
    }
    return out;
}

}  // namespace kelmo
