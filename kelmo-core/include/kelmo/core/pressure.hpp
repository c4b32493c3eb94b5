#pragma once
// Calibrated complex pressure spectra on a fixed grid of analysis frequencies.

#include <cstdint>
#include <vector>

#include "kelmo/core/alignment.hpp"
#include "kelmo/core/analysis_settings.hpp"
#include "kelmo/core/analysis_workspace.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/core/fft_utils.hpp"
#include "kelmo/core/types.hpp"
#include "kelmo/core/worker_pool.hpp"

namespace kelmo {

// Grid points and the FFT bins that stand for them; entry i of both belongs to grid point i.
struct FrequencyAxis {
    std::vector<double> frequencies_hz;
    std::vector<std::uint64_t> bins;
};

// The largest grid that target_frequency_axis builds.
inline constexpr std::uint64_t kMaxFrequencyGridPoints = 1'000'000;

// Refuses a grid that target_frequency_axis would not build (see there); an empty range passes.
Status check_frequency_grid(const FrequencyGrid& grid);

// For every grid point f = fmin, fmin + step, ... (repeated addition) up to fmax + 1e-9, the first bin of a
// transform of next_pow2(frame_count) points whose frequency reaches f, or the Nyquist bin. A lower frequency
// above the upper one gives an empty axis. Refused before any point is made: a step that is not positive and
// finite, a range with a non-finite end, and a grid of more than kMaxFrequencyGridPoints points.
Result<FrequencyAxis> target_frequency_axis(std::uint64_t frame_count, double sample_rate_hz,
                                            const FrequencyGrid& grid);

// P x C rows (position-major, array channel minor), one value per bin: every array channel of every capture
// (repeat-major: capture r x P + p) mean-removed, transformed at next_pow2(frames of capture 0) points
// without scaling, divided by its sensitivity at each bin and averaged over the R repeats. `sample_rate_hz`
// does not enter the computation. Fails for no capture, and for inputs that do not fit one another (fewer
// than P x R captures, a frame with fewer than C values, a bin beyond the transform, too few sensitivity rows
// or values). The rows are spread over the pool's workers; the numbers are those of one worker.
Result<std::vector<std::vector<Complex>>> compute_pressure_spectrum(
    const std::vector<Capture>& aligned, const CaptureLayout& layout, double sample_rate_hz,
    const std::vector<std::uint64_t>& bins, const std::vector<std::vector<Complex>>& sensitivity,
    WorkerPool& pool = serial_pool());
// The same with the buffers of a batch's workspace.
Result<std::vector<std::vector<Complex>>> compute_pressure_spectrum(
    const std::vector<Capture>& aligned, const CaptureLayout& layout, double sample_rate_hz,
    const std::vector<std::uint64_t>& bins, const std::vector<std::vector<Complex>>& sensitivity,
    WorkerPool& pool, AnalysisWorkspace& workspace);
// The same from captures aligned by channel (in `workspace`, whose buffers it uses); the same numbers.
Result<std::vector<std::vector<Complex>>> compute_pressure_spectrum(
    const ChannelAlignment& aligned, const CaptureLayout& layout, const std::vector<std::uint64_t>& bins,
    const std::vector<std::vector<Complex>>& sensitivity, WorkerPool& pool, AnalysisWorkspace& workspace);

// The matrix as a real and an imaginary matrix of the same rows.
PressureExpected pressure_payload(const std::vector<std::vector<Complex>>& matrix);

}  // namespace kelmo
