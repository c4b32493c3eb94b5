#pragma once
// The analysis steps on captures laid out by channel: the golden-case pipeline keeps the aligned captures
// in that form from the alignment to the last step; the public operations lay frame-form captures out
// themselves and call these. Each spreads its independent tasks (channels, rows) over a worker pool; the
// numbers do not depend on the pool's size.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "analysis_workspace.hpp"
#include "fft_kernels.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/analysis_settings.hpp"
#include "kelmo/core/types.hpp"
#include "kelmo/core/worker_pool.hpp"

namespace kelmo::analysis_detail {

struct AlignedChannels {
    std::vector<ChannelMajor> captures;  // every channel of every capture; capture 0 as given
    std::vector<double> lags;
};

// signal_align with its result laid out by channel, keeping only the first `channels` channels (the later
// steps read no others; the reference channel must be among them). Every frame of a capture must be as wide
// as the part taken of its first. The result is the workspace's, valid until its next alignment.
const AlignedChannels& align_channels(const std::vector<Capture>& captures, std::uint64_t ref_channel,
                                      std::size_t channels, WorkerPool& pool, Workspace& workspace);

// compute_pressure_spectrum after its checks.
std::vector<std::vector<Complex>> pressure_spectrum(const CaptureChannels& captures,
                                                    const CaptureLayout& layout,
                                                    const std::vector<std::uint64_t>& bins,
                                                    const std::vector<std::vector<Complex>>& sensitivity,
                                                    WorkerPool& pool, Workspace& workspace);

// Deconvolves recordings against one sweep: the stimulus's transform and regularised inverse filter are
// made once per transform length and shared by every worker, and by both steps below when they are given the
// same one (each makes its own otherwise). Likewise their workers' buffers are a given workspace's, else
// their own.
class SweepDeconvolver;
std::shared_ptr<SweepDeconvolver> make_sweep_deconvolver(const std::vector<double>& stimulus,
                                                         const SweepSettings& sweep);

ReferenceQuality reference_quality(const CaptureChannels& captures, std::size_t ref_index,
                                   const std::vector<double>& stimulus, const SweepSettings& sweep,
                                   const std::vector<double>& centers_hz, const CaptureLayout& layout,
                                   WorkerPool& pool, SweepDeconvolver* shared = nullptr,
                                   Workspace* workspace = nullptr);

// The decay times are left out above `decay_size_limit` (kRoomDecaySizeLimit for every caller but the
// benchmark that times what the limit bounds).
RoomAcousticsAnalysis room_acoustics(const CaptureChannels& captures, const std::vector<double>& stimulus,
                                     const SweepSettings& sweep, const CaptureLayout& layout,
                                     WorkerPool& pool, std::uint64_t decay_size_limit = kRoomDecaySizeLimit,
                                     SweepDeconvolver* shared = nullptr, Workspace* workspace = nullptr);

}  // namespace kelmo::analysis_detail
