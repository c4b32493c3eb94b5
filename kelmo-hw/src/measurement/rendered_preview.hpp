#pragma once
// An inspection preview whose channels are written out as their captures are aligned, while the batch goes
// on, rather than all at once when the file is written: each channel's compact JSON object, the same bytes
// the record's streamed writer gives it, made from the aligned channel itself without a copy of its samples.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/alignment.hpp"
#include "kelmo/core/clock.hpp"
#include "kelmo/core/worker_pool.hpp"
#include "kelmo/hw/measurement.hpp"

namespace kelmo::hw::detail {

struct RenderedPreview {
    // Every member but the runs' channels, which are the texts below.
    MeasurementInspectionPreview head;
    // Per run, each channel's text.
    std::vector<std::vector<std::string>> channels;
};

// The preview build_inspection_preview makes of these captures without its channels' texts: its channels
// counted from capture 0, its lags those aligned so far.
RenderedPreview preview_shape(const MeasurementProfile& profile, const ChannelAlignment& aligned,
                              double sample_rate_hz, std::uint64_t positions);

// Writes the texts of run `run`'s channels from its capture (capture `run`), one task per channel.
void render_preview_run(RenderedPreview& preview, std::size_t run, const ChannelAlignment& aligned,
                        WorkerPool& pool);

// The text of channel `channel` (from 0) of a run holding `samples`, with its mean, RMS and peak, into
// `text`, whose storage is kept when it has room for it.
void render_preview_channel(std::string& text, std::span<const double> samples, std::size_t channel,
                            std::uint64_t ref_channel);
// The room a channel's text of `samples` samples may need at most.
std::size_t preview_channel_capacity(std::size_t samples);

// write_temp_inspection_file of the preview those texts belong to.
std::optional<std::string> write_temp_inspection_file(const RenderedPreview& preview,
                                                      std::string_view display_name,
                                                      std::vector<std::string>& log,
                                                      const std::filesystem::path& temp_dir,
                                                      Clock::SystemTime now);

// inspection_preview_json of the same.
std::string inspection_preview_json(const RenderedPreview& preview);

}  // namespace kelmo::hw::detail
