#pragma once
// The files the page may read straight from disk, streamed rather than through a command's answer: the
// inspection previews this process wrote and the files the local pool lists (result files and their
// previews). Both shells serve them on a route of their own, guarded like the commands.

#include <string_view>

#include "kelmo/core/error.hpp"
#include "kelmo/hw/file_text.hpp"

namespace kelmo::gui {

class App;

// The path the page's file route takes, before its percent-encoded `path` query.
inline constexpr std::string_view kPageFileRoute = "/bridge/file";

// Opens `path` for the page when it is such a file: else "<path> is not an inspection preview or a pool
// file", and the reader's own refusals (a FIFO, a folder, a file over the bound) as `read_text_file` gives
// them.
Result<hw::ReadOnlyFile> open_page_file(const App& app, std::string_view path);

}  // namespace kelmo::gui
