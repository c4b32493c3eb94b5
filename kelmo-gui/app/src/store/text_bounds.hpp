#pragma once
// How long the texts that a request brings into the state file may be. Every change rewrites, syncs and backs
// up the whole file, so one oversized text would slow every later change of every user down; it is refused
// before anything is changed, with an error that names the member.

#include <cstddef>
#include <string_view>

#include "kelmo/core/error.hpp"
#include "kelmo/gui/local_store_records.hpp"

namespace kelmo::gui {

// Names, identifiers and paths: a path longer than this can't name a file here (PATH_MAX) anyway.
inline constexpr std::size_t kMaxNameBytes = 4096;
// Longer texts: a project's place in the project tree, an upload's error text, a kept metadata block.
inline constexpr std::size_t kMaxLongTextBytes = 65536;

// "{member} is too long: {n} bytes, at most {max}" when the text is longer than `max` bytes.
Status check_text_length(std::string_view member, std::string_view text, std::size_t max);

Status check_text_bounds(const ImportLocalMeasurementRequest& request);
Status check_text_bounds(const RenameLocalMeasurementRequest& request);
Status check_text_bounds(const AssignLocalMeasurementsRequest& request);
Status check_text_bounds(const DeleteLocalMeasurementsRequest& request);
Status check_text_bounds(const UploadResultRequest& request);
Status check_text_bounds(const SyncProjectSnapshotsRequest& request);

}  // namespace kelmo::gui
