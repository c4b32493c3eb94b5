#include "kelmo/gui/state_file.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "kelmo/core/debug_text.hpp"
#include "kelmo/gui/path_identity.hpp"

namespace kelmo::gui {
namespace {

std::string shown(const std::filesystem::path& path) {
    return line_text(path.native());
}

std::string failed(std::string what, const Error& error) {
    return what + " failed: " + error.message();
}

// A root object with members, none of them the state's: what reads as an empty pool is another file.
bool is_another_shape(std::string_view text) {
    auto root = json::parse(text);
    if (!root) return false;
    const auto* members = root->as_object();
    return members && !members->empty() && !members->contains("localMeasurements") &&
           !members->contains("projectSnapshots");
}

}  // namespace

std::filesystem::path sibling_path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::string name = path.filename().native();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
        name = std::string(kStateFileName);
    name += suffix;
    return path.parent_path() / name;
}

std::filesystem::path state_lock_path(const std::filesystem::path& state_path) {
    return sibling_path_with_suffix(state_path, ".lock");
}

Result<std::string> local_state_text(const LocalState& state) {
    return json::write_pretty(state);
}

Result<std::optional<LocalState>> read_local_state_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::optional<LocalState>{};
    auto text = read_regular_file(path);
    if (text && !is_valid_utf8(*text)) text = fail("stream did not contain valid UTF-8");
    if (!text) return fail(std::move(text).error().context("reading local state " + shown(path)));
    auto state = json::read<LocalState>(*text);
    if (state && state->local_measurements.empty() && state->project_snapshots.empty() &&
        is_another_shape(*text))
        state = fail("not a local pool: no member \"localMeasurements\" or \"projectSnapshots\"");
    if (!state) return fail(std::move(state).error().context("parsing local state " + shown(path)));
    return std::optional<LocalState>(std::move(*state));
}

Result<FileLock> lock_local_state(const std::filesystem::path& path, StateFileSystem& fs) {
    if (path.empty() || !path.has_filename() || path == path.root_path())
        return fail(fmt::format("local state path {} has no parent", shown(path)));
    const std::filesystem::path folder = path.parent_path();

    if (!folder.empty()) {
        if (auto made = fs.create_directories(folder); !made)
            return fail(failed("creating local state dir " + shown(folder), made.error()));
    }
    // Another running instance writes through the same siblings: one writer at a time.
    const auto lock_file = state_lock_path(path);
    auto lock = fs.lock(lock_file);
    if (!lock) return fail(failed("locking local state " + shown(lock_file), lock.error()));
    return lock;
}

Status write_local_state(const std::filesystem::path& path, std::string_view bytes, StateFileSystem& fs) {
    auto lock = TRY(lock_local_state(path, fs));
    return write_locked_local_state(path, bytes, fs);
}

Status write_locked_local_state(const std::filesystem::path& path, std::string_view bytes,
                                StateFileSystem& fs) {
    return write_locked_local_state(path, std::span(&bytes, 1), fs);
}

Status write_locked_local_state(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                                StateFileSystem& fs) {
    const std::filesystem::path folder = path.parent_path();
    const auto tmp = sibling_path_with_suffix(path, ".tmp");
    if (auto written = fs.write_file_pieces(tmp, pieces); !written)
        return fail(failed("writing local state temp " + shown(tmp), written.error()));

    if (fs.exists(path)) {
        const auto bak = sibling_path_with_suffix(path, ".bak");
        const std::string backing_up = "backing up local state " + shown(path) + " to " + shown(bak);
        if (auto copied = fs.copy_file(path, bak); !copied) return fail(failed(backing_up, copied.error()));
        // The backup must be on the device before the only other copy of the old state goes away.
        if (auto synced = fs.sync_folder(folder); !synced) return fail(failed(backing_up, synced.error()));
        if (auto removed = fs.remove_file(path); !removed)
            return fail(failed("replacing local state " + shown(path), removed.error()));
    }

    const std::string committing = "committing local state " + shown(tmp) + " to " + shown(path);
    if (auto renamed = fs.rename(tmp, path); !renamed) {
        (void)fs.remove_file(tmp);
        return fail(failed(committing, renamed.error()));
    }
    if (auto synced = fs.sync_folder(folder); !synced) return fail(failed(committing, synced.error()));
    return {};
}

}  // namespace kelmo::gui
