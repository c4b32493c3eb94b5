// Taking up the state file at open when it may be damaged: the records that read are kept, a file that reads
// only in part or not at all is moved aside under a name of its own, and the user is told either way.

#include <fmt/format.h>

#include "kelmo/core/debug_text.hpp"
#include "store/store_shared.hpp"

namespace kelmo::gui {
namespace {

// "kelmo-desktop-local-state.json.damaged-2026-12-16-014502", with "-2", "-3"... when that name is taken.
std::filesystem::path damaged_name(const LocalStore::Shared& shared, int attempt) {
    auto suffix = ".damaged-" + format_local(to_local(shared.now()), "%Y-%m-%d-%H%M%S");
    if (attempt > 1) suffix += fmt::format("-{}", attempt);
    return sibling_path_with_suffix(shared.state_path, suffix);
}

// Moves the damaged state file aside (or keeps a copy of it, when the records that read stay in use), never
// replacing an earlier one; the name it went to, or the failure's text.
Result<std::filesystem::path> keep_damaged_file(LocalStore::Shared& shared, bool copy) {
    auto& fs = *shared.file_system;
    for (int attempt = 1;; ++attempt) {
        const auto aside = damaged_name(shared, attempt);
        if (fs.exists(aside)) continue;
        auto kept =
            copy ? fs.copy_file(shared.state_path, aside) : fs.rename_no_replace(shared.state_path, aside);
        if (!kept && attempt < 100 && fs.exists(aside)) continue;
        if (!kept) return fail(std::move(kept).error());
        (void)fs.sync_folder(shared.state_path.parent_path());
        return aside;
    }
}

void left_out_notices(LocalStore::Shared& shared, const SalvagedState& salvaged, const std::string& where) {
    for (const auto& what : salvaged.left_out)
        shared.add_notice(fmt::format(
            "A record of the local pool could not be read and was left out ({}); {}.", what, where));
}

void keep_left_out_records(LocalStore::Shared& shared, SalvagedState salvaged) {
    shared.state = std::move(salvaged.state);
    auto kept = keep_damaged_file(shared, true);
    const std::string where = kept ? "the pool file was kept as " + line_text(kept->native())
                                   : "the pool file could not be copied aside: " + kept.error().message();
    left_out_notices(shared, salvaged, where);
}

std::string recovered_text(const SalvagedState& salvaged) {
    const std::size_t n = salvaged.state.local_measurements.size();
    std::string text = n == 1 ? "the 1 measurement that could be read was recovered"
                              : fmt::format("the {} measurements that could be read were recovered", n);
    if (salvaged.repaired > 0)
        text +=
            fmt::format(", {} of them with characters that could not be read replaced", salvaged.repaired);
    return text;
}

// A file that reads only in part, with no backup to take its place: what can be read of it is the pool. The
// file goes aside, and the pool is written at once, so the records recovered are on disk whatever comes next.
void recover_records(LocalStore::Shared& shared, SalvagedState salvaged) {
    const std::string recovered = recovered_text(salvaged);
    shared.state = std::move(salvaged.state);
    auto kept = keep_damaged_file(shared, false);
    if (kept) {
        shared.add_notice(fmt::format("The local pool could not be read whole; it was kept as {} and {}.",
                                      line_text(kept->native()), recovered));
        left_out_notices(shared, salvaged, "the pool file was kept as " + line_text(kept->native()));
    } else {
        // Still in its place, it is copied over the backup by the next write, never lost unseen.
        shared.add_notice(fmt::format("The local pool could not be read whole nor kept aside ({}); {}.",
                                      kept.error().message(), recovered));
        left_out_notices(shared, salvaged,
                         "the pool file could not be kept aside: " + kept.error().message());
        return;
    }
    auto text = local_state_text(shared.state);
    auto written = text ? write_locked_local_state(shared.state_path, *text, *shared.file_system)
                        : Status(fail(std::move(text).error()));
    if (!written)
        shared.diagnose(fmt::format("local state write failed for {}: {}",
                                    line_text(shared.state_path.native()), written.error().message()));
}

void start_after_damage(LocalStore::Shared& shared, std::optional<LocalState> backup) {
    // A good backup is the state; a file that is no regular file must still leave the way for the writes.
    if (backup && shared.file_system->is_regular_file(shared.state_path)) {
        shared.state = std::move(*backup);
        return;
    }
    auto kept = keep_damaged_file(shared, false);
    const std::string then = backup ? "the pool was taken from its backup" : "a new pool started";
    if (backup) shared.state = std::move(*backup);
    if (kept) {
        shared.add_notice(fmt::format("The local pool could not be read; it was kept as {} and {}.",
                                      line_text(kept->native()), then));
    } else {
        shared.add_notice(fmt::format("The local pool could not be read nor kept aside ({}); {}.",
                                      kept.error().message(), then));
    }
}

}  // namespace

bool take_state_at_open(LocalStore::Shared& shared, bool may_change_files) {
    auto read = read_local_state_file(shared.state_path);
    if (read && *read) {
        shared.state = std::move(**read);
        return true;
    }
    const auto bak = sibling_path_with_suffix(shared.state_path, ".bak");
    auto backup = read_local_state_file(bak);
    if (read) {
        // No state file (a write failed before its rename): the backup is the latest state, taken silently.
        if (backup && *backup) shared.state = std::move(**backup);
        if (!backup)
            shared.diagnose(fmt::format("local state backup read failed for {}: {}", line_text(bak.native()),
                                        backup.error().message()));
        return true;
    }
    // Moving the damaged file aside waits for the other process that holds the file's lock.
    if (!may_change_files) return false;
    shared.diagnose(fmt::format("local state read failed for {}: {}", line_text(shared.state_path.native()),
                                read.error().message()));
    auto text = read_regular_file(shared.state_path);
    auto salvaged = text ? salvage_local_state(*text) : std::nullopt;
    // A file whole but for records that don't read is newer than any backup: its other records are kept.
    if (salvaged && salvaged->whole && salvaged->repaired == 0 && !salvaged->left_out.empty()) {
        keep_left_out_records(shared, std::move(*salvaged));
        return true;
    }
    if (!backup)
        shared.diagnose(fmt::format("local state backup read failed for {}: {}", line_text(bak.native()),
                                    backup.error().message()));
    const bool good_backup = backup && *backup;
    if (!good_backup && salvaged && !salvaged->state.local_measurements.empty() &&
        shared.file_system->is_regular_file(shared.state_path)) {
        recover_records(shared, std::move(*salvaged));
        return true;
    }
    start_after_damage(shared, backup ? std::move(*backup) : std::nullopt);
    return true;
}

}  // namespace kelmo::gui
