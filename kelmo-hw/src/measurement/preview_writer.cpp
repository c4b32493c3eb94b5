#include "measurement/preview_writer.hpp"

#include <pthread.h>

#include <stdexcept>
#include <utility>

#include "kelmo/hw/platform_paths.hpp"

namespace kelmo::hw::detail {
namespace {

// The folder the preview folder goes in: the application's own folder in the user's cache folder. Previews
// are large, so they stay out of the temporary folder, which is often a small in-memory file system.
std::optional<std::filesystem::path> preview_root(std::optional<std::filesystem::path> root,
                                                  std::vector<std::string>& log) {
    if (root) return root;
    const auto cache = user_cache_dir();
    if (!cache) {
        log.push_back(
            "Could not create inspection temp folder: no cache folder (neither XDG_CACHE_HOME nor "
            "HOME is set)");
        return std::nullopt;
    }
    const auto app = *cache / kDataFolderName;
    if (auto ready = ensure_private_dir(app); !ready) {
        log.push_back("Could not create inspection temp folder: " + ready.error().message());
        return std::nullopt;
    }
    return app;
}

}  // namespace

PreviewWriter::~PreviewWriter() {
    if (thread_.joinable()) thread_.join();
}

void PreviewWriter::start(RenderedPreview preview, std::string display_name,
                          std::optional<std::filesystem::path> root, Clock::SystemTime now) {
    if (thread_.joinable()) throw std::logic_error("an inspection preview is still being written");
    written_ = {};
    failure_ = nullptr;
    thread_ = std::thread([this, preview = std::move(preview), display_name = std::move(display_name),
                           root = std::move(root), now] {
        try {
            if (auto folder = preview_root(root, written_.log)) {
                written_.path = write_temp_inspection_file(preview, display_name, written_.log, *folder, now);
            }
        } catch (...) {
            failure_ = std::current_exception();
        }
    });
    pthread_setname_np(thread_.native_handle(), "kelmo-preview");
}

WrittenPreview PreviewWriter::finish() {
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return std::exchange(written_, {});
}

}  // namespace kelmo::hw::detail
