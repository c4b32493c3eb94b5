// Both sweep steps of one result from one stimulus transform.

#include "kelmo/core/acoustics.hpp"

#include <stdexcept>

#include "analysis_internal.hpp"
#include "analysis_workspace.hpp"

namespace kelmo {

// Both sweep steps go through the one deconvolver made here, so an inverse filter made for one
// step serves the other at the same transform length. The workspace may be null.
SweepAnalysis::SweepAnalysis(const std::vector<double>& stimulus, const SweepSettings& sweep,
                             AnalysisWorkspace* workspace)
    : stimulus_(stimulus),
      stimulus_type_(sweep.stimulus_type),
      sweep_(sweep),
      // Cheap until a step asks for a transform length: the filters are made on first use.
      deconvolver_(analysis_detail::make_sweep_deconvolver(stimulus, sweep)),
      workspace_(workspace) {
    // If the settings hold just a view of the type's text, it now refers to this object's member
    // and not to the caller's string.
    sweep_.stimulus_type = stimulus_type_;
}

SweepAnalysis::~SweepAnalysis() = default;

namespace {

// Turns a channel number counted from 1 into an index from 0, so channel 3 gives 2. Channel 0
// throws when the layout has captures to read; with no positions or no repeats it passes and gives
// index 0.
std::size_t reference_index(std::uint64_t ref_channel, const CaptureLayout& layout) {
    if (layout.positions > 0 && layout.repeats > 0 && ref_channel == 0)
        throw std::out_of_range("index out of range: reference channel 0 (channels count from 1)");
    // The test for 0 keeps the unsigned subtraction from wrapping round to a huge index.
    return ref_channel == 0 ? 0 : static_cast<std::size_t>(ref_channel - 1);
}

}  // namespace

// The overloads for other kinds of captures end up here. ref_index already counts from 0, unlike
// the ref_channel they take.
ReferenceQuality SweepAnalysis::reference_quality(const analysis_detail::CaptureChannels& captures,
                                                  std::size_t ref_index,
                                                  const std::vector<double>& centers_hz,
                                                  const CaptureLayout& layout, WorkerPool& pool) {
    // Without a workspace a null buffer pointer is passed on; the workspace is not dereferenced in
    // that case.
    return analysis_detail::reference_quality(captures, ref_index, stimulus_, sweep_, centers_hz, layout,
                                              pool, deconvolver_.get(),
                                              workspace_ ? &workspace_->buffers() : nullptr);
}

// Uses the same stimulus, settings and deconvolver as the reference rating, so the two steps may
// be asked for in either order.
RoomAcousticsAnalysis SweepAnalysis::room_acoustics(const analysis_detail::CaptureChannels& captures,
                                                    const CaptureLayout& layout, WorkerPool& pool) {
    return analysis_detail::room_acoustics(captures, stimulus_, sweep_, layout, pool, kRoomDecaySizeLimit,
                                           deconvolver_.get(), workspace_ ? &workspace_->buffers() : nullptr);
}

ReferenceQuality SweepAnalysis::reference_quality(const std::vector<Capture>& aligned,
                                                  std::uint64_t ref_channel,
                                                  const std::vector<double>& centers_hz,
                                                  const CaptureLayout& layout, WorkerPool& pool) {
    // Worked out before the captures are converted, so a bad channel number throws before that
    // work starts.
    const std::size_t ref_index = reference_index(ref_channel, layout);
    return reference_quality(analysis_detail::CaptureChannels(aligned, ref_index, 1), ref_index, centers_hz,
                             layout, pool);
}

RoomAcousticsAnalysis SweepAnalysis::room_acoustics(const std::vector<Capture>& aligned,
                                                    const CaptureLayout& layout, WorkerPool& pool) {
    // Starts at channel 0 and takes the layout's channel count, whereas the rating above asks for
    // the reference channel alone.
    return room_acoustics(
        analysis_detail::CaptureChannels(aligned, 0, static_cast<std::size_t>(layout.channels)), layout,
        pool);
}

ReferenceQuality SweepAnalysis::reference_quality(const ChannelAlignment& aligned, std::uint64_t ref_channel,
                                                  const std::vector<double>& centers_hz,
                                                  const CaptureLayout& layout, WorkerPool& pool) {
    // The alignment's captures are handed over as they are, with no channel range, and the
    // reference keeps its index among them.
    return reference_quality(analysis_detail::CaptureChannels(aligned.aligned().captures),
                             reference_index(ref_channel, layout), centers_hz, layout, pool);
}

RoomAcousticsAnalysis SweepAnalysis::room_acoustics(const ChannelAlignment& aligned,
                                                    const CaptureLayout& layout, WorkerPool& pool) {
    return room_acoustics(analysis_detail::CaptureChannels(aligned.aligned().captures), layout, pool);
}

}  // namespace kelmo
