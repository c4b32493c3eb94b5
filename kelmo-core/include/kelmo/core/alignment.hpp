#pragma once
// Capture alignment: sub-sample delay estimates by GCC-PHAT with parabolic peak refinement, and fractional
// delays applied in the frequency domain.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kelmo/core/analysis_workspace.hpp"
#include "kelmo/core/fft_utils.hpp"
#include "kelmo/core/worker_pool.hpp"

namespace kelmo {

namespace analysis_detail {
struct AlignedChannels;
}

// Lag of `a` against `b` in samples (positive: a is later than b). The transform is zero-padded to
// max(factor, 1) x next_pow2(len(a) + len(b) - 1) points; the result stays in input samples. Two empty
// signals have no correlation to measure and give 0.0.
double gcc_phat_frac(const std::vector<double>& a, const std::vector<double>& b, std::uint64_t factor);

struct AlignedCaptures {
    std::vector<Capture> captures;
    std::vector<double> lags;  // one per capture, lags[0] = 0.0
};

// Measures every capture's reference channel (1-based) against capture 0's and delays all channels of that
// capture by its lag. Capture 0 is returned unchanged. A reference channel outside a frame, or a frame
// narrower than its capture's first frame, is a broken invariant (std::out_of_range). The captures and
// their channels are spread over the pool's workers; the numbers are those of one worker.
AlignedCaptures signal_align(const std::vector<Capture>& captures, std::uint64_t ref_channel,
                             WorkerPool& pool = serial_pool());
// The same with the buffers of a batch's workspace.
AlignedCaptures signal_align(const std::vector<Capture>& captures, std::uint64_t ref_channel,
                             WorkerPool& pool, AnalysisWorkspace& workspace);

// Captures aligned as signal_align aligns them, the same numbers, kept laid out by channel in the workspace
// that aligned them, valid until its next alignment: the form the analysis steps read, so a result's
// captures are laid out once and never copied back into frames.
class ChannelAlignment {
  public:
    explicit ChannelAlignment(const analysis_detail::AlignedChannels& aligned) : aligned_(&aligned) {}

    std::size_t captures() const;
    std::size_t frames(std::size_t capture) const;
    std::size_t channels(std::size_t capture) const;
    // Channel `channel` (from 0) of a capture; out of range is a broken invariant (std::out_of_range).
    std::span<const double> channel(std::size_t capture, std::size_t channel) const;
    // One per capture, lags()[0] = 0.0.
    const std::vector<double>& lags() const;

    const analysis_detail::AlignedChannels& aligned() const { return *aligned_; }

  private:
    const analysis_detail::AlignedChannels* aligned_;
};

// Every channel of every capture aligned into the workspace. Every frame of a capture must be as wide as its
// first (std::out_of_range otherwise).
ChannelAlignment align_by_channel(const std::vector<Capture>& captures, std::uint64_t ref_channel,
                                  WorkerPool& pool, AnalysisWorkspace& workspace);

}  // namespace kelmo
