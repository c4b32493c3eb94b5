// Catching up with the state file when another process of the program has written it.

#include <fmt/format.h>

#include "kelmo/core/debug_text.hpp"
#include "store/store_shared.hpp"

namespace kelmo::gui {

void remember_state_file(LocalStore::Shared& shared) {
    shared.seen_state = SeenFile::look(shared.state_path);
    shared.seen_backup = file_stamp(sibling_path_with_suffix(shared.state_path, ".bak"));
}

void catch_up(LocalStore::Shared& shared) {
    auto seen = SeenFile::look(shared.state_path);
    if (seen.same_as(shared.seen_state)) return;
    const bool present = seen.present();
    shared.seen_state = std::move(seen);

    const auto bak = sibling_path_with_suffix(shared.state_path, ".bak");
    const auto backup_stamp = file_stamp(bak);
    const bool backup_changed = backup_stamp != shared.seen_backup;
    shared.seen_backup = backup_stamp;

    std::optional<LocalState> latest;
    if (present) {
        auto read = read_local_state_file(shared.state_path);
        if (!read) {
            shared.diagnose(fmt::format("local state read failed for {}: {}",
                                        line_text(shared.state_path.native()), read.error().message()));
        } else if (*read) {
            latest = std::move(**read);
        }
    } else if (backup_stamp && backup_changed) {
        // Another process backed up a newer file and failed before its replacement took the file's place:
        // the backup is the latest state. A backup this process already knew is older than its memory (the
        // file was deleted by hand, say), and the memory is kept.
        auto read = read_local_state_file(bak);
        if (!read) {
            shared.diagnose(fmt::format("local state backup read failed for {}: {}", line_text(bak.native()),
                                        read.error().message()));
        } else if (*read) {
            latest = std::move(**read);
        }
    }
    if (!latest) return;
    shared.state = std::move(*latest);
    shared.text_cache.changed_anywhere();
    // The changes find their records again as the files stand now, in a command that only reads as well.
    if (!shared.unsaved.empty()) shared.paths.start_command();
    for (auto& change : shared.unsaved) change(shared.state);
}

}  // namespace kelmo::gui
