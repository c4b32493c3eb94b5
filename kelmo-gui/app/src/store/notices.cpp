// The notices about the pool, kept in a file beside the state file until the user dismisses them: a JSON
// list of texts, replaced whole through a temporary file, removed when dismissed.

#include <fmt/format.h>

#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/json.hpp"
#include "store/store_shared.hpp"

namespace kelmo::gui {
namespace {

std::filesystem::path notices_path(const std::filesystem::path& state_path) {
    return sibling_path_with_suffix(state_path, ".notices");
}

// The notices in the file; none when there is no file.
Result<std::vector<std::string>> read_filed(StateFileSystem& fs, const std::filesystem::path& file) {
    if (!fs.exists(file)) return std::vector<std::string>{};
    auto text = TRY(read_regular_file(file));
    return json::read<std::vector<std::string>>(text);
}

// Replaces the file by one holding `notices`, or removes it when there are none.
Status file_notices(StateFileSystem& fs, const std::filesystem::path& file,
                    const std::vector<std::string>& notices) {
    if (notices.empty()) {
        if (!fs.exists(file)) return {};
        TRY(fs.remove_file(file));
        return fs.sync_folder(file.parent_path());
    }
    const auto tmp = sibling_path_with_suffix(file, ".tmp");
    auto written = fs.write_file(tmp, json::write_pretty(notices));
    if (written) written = fs.rename(tmp, file);
    if (!written) {
        (void)fs.remove_file(tmp);
        return written;
    }
    return fs.sync_folder(file.parent_path());
}

// A fault of the notices file is said once on the diagnostics, not at every sync status.
void note_fault(const LocalStore::Shared& shared, std::string_view what, const Error& error) {
    std::string line = fmt::format("local store notices {} failed for {}: {}", what,
                                   line_text(notices_path(shared.state_path).native()), error.message());
    if (line == shared.notices_fault) return;
    shared.diagnose(line);
    shared.notices_fault = std::move(line);
}

}  // namespace

std::vector<std::string> LocalStore::Shared::notices() const {
    std::lock_guard lock(notice_mutex);
    auto filed = read_filed(*file_system, notices_path(state_path));
    if (!filed) note_fault(*this, "read", filed.error());
    std::vector<std::string> all = filed ? std::move(*filed) : std::vector<std::string>{};
    all.insert(all.end(), unfiled_notices.begin(), unfiled_notices.end());
    return all;
}

void LocalStore::Shared::add_notice(std::string text) {
    std::lock_guard lock(notice_mutex);
    const auto file = notices_path(state_path);
    // A notices file that reads no more is replaced: it holds nothing but texts for the user.
    auto notices = read_filed(*file_system, file).value_or(std::vector<std::string>{});
    notices.push_back(text);
    if (auto filed = file_notices(*file_system, file, notices); !filed) {
        note_fault(*this, "write", filed.error());
        unfiled_notices.push_back(std::move(text));
    }
}

void LocalStore::Shared::dismiss_notices() {
    std::lock_guard lock(notice_mutex);
    unfiled_notices.clear();
    if (auto removed = file_notices(*file_system, notices_path(state_path), {}); !removed)
        note_fault(*this, "removal", removed.error());
}

}  // namespace kelmo::gui
