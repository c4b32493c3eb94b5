// The one-third-octave bands, the sweep's impulse response and a band of it.

#include "kelmo/core/acoustics.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "kelmo/core/ascii.hpp"
#include "sweep_deconvolver.hpp"

namespace kelmo {

namespace analysis_detail {

// The deconvolver copies the stimulus and removes the mean from its copy, so the caller's vector
// may change or go away afterwards.
std::shared_ptr<SweepDeconvolver> make_sweep_deconvolver(const std::vector<double>& stimulus,
                                                         const SweepSettings& sweep) {
    return std::make_shared<SweepDeconvolver>(stimulus, sweep);
}

std::size_t peak_index(const std::vector<double>& values, std::size_t span) {
    // A span beyond the end is clipped. Empty input gives 0, which is then not a valid index, so
    // callers must check for that themselves.
    const std::size_t end = std::min(span, values.size());
    std::size_t best = 0;
    double best_value = end > 0 ? std::fabs(values[0]) : 0.0;
    for (std::size_t i = 1; i < end; ++i) {
        const double v = std::fabs(values[i]);
        // The >= is what lets the later index win: 1, -3, 3 gives 2.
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

}  // namespace analysis_detail

using analysis_detail::BandSplitter;
using analysis_detail::SweepDeconvolver;

std::vector<double> one_third_octave_centers(const SweepSettings& sweep) {
    std::vector<double> out;
    for (double fc : kNominalThirdOctaveCenters) {
        const double lower = fc / kThirdOctaveBandFactor;
        const double upper = fc * kThirdOctaveBandFactor;
        // The whole band must lie inside the sweep, not just its centre, and end below 95 % of
        // half the sample rate: 22800 Hz at 48000 Hz.
        if (lower >= sweep.fmin_hz && upper <= sweep.fmax_hz && upper < sweep.sample_rate_hz * 0.95 * 0.5)
            out.push_back(fc);
    }
    return out;
}

// The response has as many samples as the recording. It is empty when either signal has fewer than
// 8 samples or the stimulus has no power in band. The filter is made anew on each call, so many
// recordings of one stimulus are better served by a shared SweepDeconvolver.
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

}  // namespace kelmo
