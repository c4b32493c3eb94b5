#pragma once
// Writes a plan's inspection preview on a thread of its own while the batch goes on: a preview holds every
// sample of two captures (tens of MB, their texts written out already), and the analysis, the result file and
// the next plan's moves and captures need not wait for the file.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelmo/core/clock.hpp"
#include "kelmo/hw/measurement.hpp"
#include "measurement/rendered_preview.hpp"

namespace kelmo::hw::detail {

// What writing one preview gave: its path (none when it could not be written) and its log lines.
struct WrittenPreview {
    std::optional<std::string> path;
    std::vector<std::string> log;
};

// Writes one preview at a time. The owner collects each with `finish`; destroying the writer waits for a
// preview still being written.
class PreviewWriter {
  public:
    PreviewWriter() = default;
    ~PreviewWriter();
    PreviewWriter(const PreviewWriter&) = delete;
    PreviewWriter& operator=(const PreviewWriter&) = delete;

    // Starts writing into `root` (the application's folder in the user's cache folder when none), named
    // for `display_name` and the time `now`. The preview before it must have been collected.
    void start(RenderedPreview preview, std::string display_name, std::optional<std::filesystem::path> root,
               Clock::SystemTime now);
    // Waits for the preview being written and gives what it gave; rethrows what writing it threw.
    WrittenPreview finish();

  private:
    std::thread thread_;
    WrittenPreview written_;
    std::exception_ptr failure_;
};

}  // namespace kelmo::hw::detail
