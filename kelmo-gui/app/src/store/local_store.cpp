/*
 * Opens the local state and runs the commands that list, rename, assign, delete and mark a user's
 * measurement records, and those that merge and list project snapshots. A command that changes
 * records checks its request first, hands change_state a lambda that edits the LocalState, and
 * sends the pool event once that has succeeded. The lambdas hold their own copies of the request's
 * values, because catch_up can run unsaved changes again over a state another process wrote.
 * Reading commands go through lock_state_for_reading and return copies. All of them work on one
 * Shared object, which open fills before it makes the LocalStore.
 */
#include "kelmo/gui/local_store.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cstdio>

#include "kelmo/core/debug_text.hpp"
#include "kelmo/hw/platform_paths.hpp"
#include "store/store_shared.hpp"
#include "store/text_bounds.hpp"

namespace kelmo::gui {
namespace {

void write_to_stderr(std::string_view line) {
    // The precision bounds the print, since a string_view need not end in a NUL.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// The first of the caller's records at the path, or nullptr.
LocalMeasurementRecord* find_record(std::vector<LocalMeasurementRecord>& records, const std::string& owner,
                                    std::string_view path, PathCaseRule rule, PathResolver& paths) {
    // Import stores json_path through the same two calls, so both sides of the comparison below
    // have the same form. It is done once, ahead of the loop.
    const std::string wanted = store_path_text(normalize_path(path));
    for (auto& record : records) {
        // Two owners may each have a record for one file; this test keeps the other owner's from
        // being returned.
        if (!owner_key_matches(record.owner_username, owner)) continue;
        if (paths.resolves_to(record.json_path, wanted, rule)) return &record;
    }
    return nullptr;
}

// The same, for a change of that record: its place is noted among the changed ones.
LocalMeasurementRecord* find_record_to_change(LocalState& state, ChangedPlaces& changed,
                                              const std::string& owner, std::string_view path,
                                              PathCaseRule rule, PathResolver& paths) {
    auto& records = state.local_measurements;
    auto* record = find_record(records, owner, path, rule, paths);
    // The pointer leads into this very vector, so the difference is the record's index: the third
    // record gives 2. Unlike the pointer, the index still holds after the vector reallocates.
    if (record) changed.push_back(static_cast<std::size_t>(record - records.data()));
    return record;
}

// What the three public mark commands pass to apply_mark. Failed covers two outcomes, which the
// request's conflict flag tells apart.
enum class Mark { Uploading, Uploaded, Failed };

}  // namespace

// Only builds the path; open creates the folder and adds its own context to the failure.
Result<std::filesystem::path> app_data_dir() {
    auto roaming = hw::roaming_data_dir();
    if (!roaming) return fail("unknown path");
    return *roaming / kApplicationId;
}

// Only an unknown data folder or one that can't be created makes this return an error. A state
// lock that can't be taken does not.
Result<LocalStore> LocalStore::open(LocalStoreOptions options) {
    std::filesystem::path folder;
    if (options.app_data_dir) {
        folder = *options.app_data_dir;
    } else {
        folder = TRY_CONTEXT(app_data_dir(), "locating app data dir");
    }
    auto shared = std::make_shared<Shared>();
    // Only pointers are kept, so a clock or file system given in the options must outlive every
    // store that uses this Shared.
    shared->clock = options.clock ? options.clock : &process_clock();
    shared->file_system = options.file_system ? options.file_system : &system_file_system();
    shared->path_case = options.path_case;
    shared->diagnostics = options.diagnostics ? std::move(options.diagnostics) : LineSink(write_to_stderr);

    TRY_CONTEXT(shared->file_system->create_directories(folder),
                "creating app data dir " + line_text(folder.native()));
    shared->state_path = folder / kStateFileName;

    // Another instance may be half-way through a write. A file that reads is whole whatever that instance
    // does, so only a damaged one waits for its lock: commands never wait for a start behind a busy store.
    // Reading goes on without the lock if it can't be taken at all, since a store that can't lock its folder
    // still starts.
    const auto lock_file = state_lock_path(shared->state_path);
    auto file_lock = shared->file_system->try_lock(lock_file);
    // Two tests, because try_lock has three outcomes: an error, an empty optional when another
    // instance holds the lock, and the lock itself. A busy lock makes file_lock true but
    // *file_lock empty, so locked is false.
    const bool locked = file_lock && *file_lock;
    // Without the lock another instance may replace the file while it is read, so the file is remembered as
    // it stood before the read: the first change then sees any newer file and reads it again instead of
    // writing over what that instance wrote. Under the lock nothing replaces it, and it is remembered as
    // read.
    if (!locked) remember_state_file(*shared);
    // Declared out here so that a lock that was waited for is held until open returns, over both
    // the second read and the remembering after it.
    Result<FileLock> waited = FileLock{};
    // The second argument is false only while another instance holds the lock, the one case in
    // which waiting can help. With the lock in hand, or with no way to get it, it is true.
    if (!take_state_at_open(*shared, !file_lock || *file_lock)) {
        waited = shared->file_system->lock(lock_file);
        take_state_at_open(*shared, true);
        remember_state_file(*shared);
    } else if (locked) {
        remember_state_file(*shared);
    }
    return LocalStore(std::move(shared));
}

const std::filesystem::path& LocalStore::state_path() const {
    return shared_->state_path;
}

Result<std::vector<LocalMeasurementRecord>> LocalStore::list_local_measurements(
    const OwnerScopedRequest& request) const {
    // The guard has to live until the copies are made, because the pointers in mine lead into the
    // state it guards.
    auto guard = TRY(lock_state_for_reading(*shared_));
    const auto owner = owner_key(request.owner_username);
    // Without an owner key the list is empty, not an error.
    if (!owner) return std::vector<LocalMeasurementRecord>{};
    // Sorting pointers and copying each record once keeps a large pool's listing to one pass of copies; the
    // records themselves (hundreds of bytes and two JSON trees each) are never moved about by the sort.
    std::vector<const LocalMeasurementRecord*> mine;
    for (const auto& record : guard.state().local_measurements)
        if (owner_key_matches(record.owner_username, *owner)) mine.push_back(&record);
    // Newest measurement first; of two measured at the same time, the one created later comes
    // first, and full ties keep their order in the pool.
    std::stable_sort(mine.begin(), mine.end(), [](const auto* a, const auto* b) {
        if (a->measured_at != b->measured_at) return a->measured_at > b->measured_at;
        return a->created_at > b->created_at;
    });
    std::vector<LocalMeasurementRecord> listed;
    listed.reserve(mine.size());
    for (const auto* record : mine) listed.push_back(*record);
    return listed;
}

// Looks through the records of all owners and matches either the measurement file or its
// inspection file. The texts are compared as they stand, without the normalizing and case rule of
// find_record, so the path must be spelled as the record has it.
Result<bool> LocalStore::lists_file(std::string_view path) const {
    auto guard = TRY(lock_state_for_reading(*shared_));
    return std::ranges::any_of(guard.state().local_measurements, [&](const LocalMeasurementRecord& record) {
        return record.json_path == path || record.inspection_file == path;
    });
}

Result<std::optional<LocalMeasurementRecord>> LocalStore::rename_local_measurement(
    const EventSink& events, const RenameLocalMeasurementRequest& request) {
    const auto owner = TRY(require_owner_username(request.owner_username));
    // Trimmed before the test, so a name of nothing but blanks is refused, and the record gets the
    // trimmed form.
    auto name = trim_unicode_space(request.display_name);
    if (name.empty()) return fail("measurement name cannot be empty");
    TRY(check_text_bounds(request));

    const auto rule = shared_->path_case;
    auto renamed =
        TRY(change_state(*shared_, [owner, path = request.path, name = std::move(name), rule,
                                    paths = &shared_->paths](LocalState& state, ChangedPlaces& places) {
            // Stays empty when the owner has no record at the path. The command still succeeds
            // then and sends its event.
            std::optional<LocalMeasurementRecord> changed;
            if (auto* record = find_record_to_change(state, places, owner, path, rule, *paths)) {
                // Copied, not moved out of the lambda: a second run of the change needs the name
                // again.
                record->display_name = name;
                // The uploaded copy was sent under the old name, so the record goes back to
                // pending. A record in another state, such as Uploading or FailedRetryable, keeps
                // its status.
                if (record->upload_status == UploadStatus::Uploaded)
                    record->upload_status = UploadStatus::AssignedPendingUpload;
                changed = *record;
            }
            return changed;
        }));
    emit_pool_changed(events);
    return renamed;
}

Result<std::vector<LocalMeasurementRecord>> LocalStore::assign_local_measurements(
    const EventSink& events, const AssignLocalMeasurementsRequest& request) {
    const auto owner = TRY(require_owner_username(request.owner_username));
    TRY(check_text_bounds(request));

    const auto rule = shared_->path_case;
    auto assigned = TRY(change_state(
        *shared_, [owner, request, rule, paths = &shared_->paths](LocalState& state, ChangedPlaces& places) {
            std::vector<LocalMeasurementRecord> changed;
            // A path without a record is skipped, so three paths of which one is unknown give two
            // records. A path given twice puts its record into the answer twice.
            for (const auto& path : request.paths) {
                auto* record = find_record_to_change(state, places, owner, path, rule, *paths);
                if (!record) continue;
                record->target_project_id = request.target_project_id;
                record->target_project_path_snapshot = request.target_project_path_snapshot;
                // Overwrites whatever status was there, Uploaded and FailedPermanent included, and
                // the next line clears the conflict that an earlier failure may have left.
                record->upload_status = UploadStatus::AssignedPendingUpload;
                record->conflict_status = ConflictStatus::None;
                changed.push_back(*record);
            }
            return changed;
        }));
    emit_pool_changed(events);
    return assigned;
}

Result<std::uint64_t> LocalStore::delete_local_measurements(const EventSink& events,
                                                            const DeleteLocalMeasurementsRequest& request) {
    const auto owner = TRY(require_owner_username(request.owner_username));
    TRY(check_text_bounds(request));

    const auto rule = shared_->path_case;
    // This lambda notes no changed places, as erasing shifts the records behind a removed one:
    // with index 1 gone, the record at 3 is at 2. Only records are removed; the lambda does not
    // touch the measurement files.
    auto removed = TRY(change_state(
        *shared_, [owner, paths = request.paths, rule, resolver = &shared_->paths](LocalState& state) {
            std::vector<std::string> wanted;
            wanted.reserve(paths.size());
            // Each path is converted once here instead of once per record in the test below.
            for (const auto& path : paths) wanted.push_back(store_path_text(normalize_path(path)));
            // Counts records, not paths: two spellings of one file remove its record once, and a
            // path that matches nothing adds 0. Unlike find_record, this takes every match of the
            // owner, not just the first.
            return static_cast<std::uint64_t>(
                std::erase_if(state.local_measurements, [&](const LocalMeasurementRecord& record) {
                    if (!owner_key_matches(record.owner_username, owner)) return false;
                    return std::any_of(wanted.begin(), wanted.end(), [&](const std::string& path) {
                        return resolver->resolves_to(record.json_path, path, rule);
                    });
                }));
        }));
    emit_pool_changed(events);
    return removed;
}

namespace {

// The common part of the three mark commands. The result is empty when the owner has no record at
// the path.
Result<std::optional<LocalMeasurementRecord>> apply_mark(LocalStore::Shared& shared, const EventSink& events,
                                                         const UploadResultRequest& request, Mark mark) {
    const auto owner = TRY(require_owner_username(request.owner_username));
    // Checked before change_state, so a missing or blank cloud id leaves the state untouched.
    if (mark == Mark::Uploaded &&
        !(request.cloud_measurement_id && has_visible_character(*request.cloud_measurement_id)))
        return fail("cloudMeasurementId is required");
    TRY(check_text_bounds(request));

    const auto rule = shared.path_case;
    auto changed = TRY(change_state(shared, [owner, request, mark, rule, paths = &shared.paths](
                                                LocalState& state, ChangedPlaces& places) {
        std::optional<LocalMeasurementRecord> marked;
        auto* record = find_record_to_change(state, places, owner, request.path, rule, *paths);
        if (!record) return marked;
        switch (mark) {
            case Mark::Uploading:
                record->upload_status = UploadStatus::Uploading;
                // A new attempt clears the conflict of an earlier failed one.
                record->conflict_status = ConflictStatus::None;
                break;
            case Mark::Uploaded:
                record->upload_status = UploadStatus::Uploaded;
                record->conflict_status = ConflictStatus::None;
                // The other marks leave this id alone, so a failed repeat upload keeps the id of
                // the earlier upload.
                record->cloud_measurement_id = request.cloud_measurement_id;
                break;
            case Mark::Failed: {
                // A missing flag counts as no conflict: the record becomes FailedRetryable with
                // conflict None. With the flag set it becomes FailedPermanent and NeedsAttention.
                const bool conflict = request.conflict.value_or(false);
                record->upload_status =
                    conflict ? UploadStatus::FailedPermanent : UploadStatus::FailedRetryable;
                record->conflict_status = conflict ? ConflictStatus::NeedsAttention : ConflictStatus::None;
                break;
            }
        }
        marked = *record;
        return marked;
    }));
    // Kept out of the lambda, so the error is reported once even if the change is applied again.
    // The record does not store the error text.
    if (mark == Mark::Failed && request.error && has_visible_character(*request.error))
        shared.diagnose("local measurement upload failed: " + *request.error);
    emit_pool_changed(events);
    return changed;
}

}  // namespace

Result<std::optional<LocalMeasurementRecord>> LocalStore::mark_local_measurement_uploading(
    const EventSink& events, const UploadResultRequest& request) {
    return apply_mark(*shared_, events, request, Mark::Uploading);
}

Result<std::optional<LocalMeasurementRecord>> LocalStore::mark_local_measurement_uploaded(
    const EventSink& events, const UploadResultRequest& request) {
    return apply_mark(*shared_, events, request, Mark::Uploaded);
}

Result<std::optional<LocalMeasurementRecord>> LocalStore::mark_local_measurement_upload_failed(
    const EventSink& events, const UploadResultRequest& request) {
    return apply_mark(*shared_, events, request, Mark::Failed);
}

// The notices stay empty here; LocalStore::desktop_sync_status fills them in.
DesktopSyncStatus local_ready_sync_status(Instant now) {
    return {"local_ready", "Local measurement store ready", format_rfc3339_local(LocalTime{now, 0}), {}};
}

// Uploads nothing itself: it sends the status as an event and returns the same one, so listener
// and caller see the same time.
DesktopSyncStatus request_desktop_sync(const EventSink& events, Instant now) {
    DesktopSyncStatus status{
        "sync_requested",
        "Sync requested; queued measurements will upload when the frontend session is online",
        format_rfc3339_local(LocalTime{now, 0}),
        {}};
    emit(events, kDesktopSyncStatusEvent, json::write_compact(status));
    return status;
}

DesktopSyncStatus LocalStore::desktop_sync_status() const {
    auto status = local_ready_sync_status(shared_->now());
    status.notices = shared_->notices();
    return status;
}

// The status is built after the dismissal, so the answer shows the notices as they are then.
DesktopSyncStatus LocalStore::dismiss_local_store_notices() const {
    shared_->dismiss_notices();
    return desktop_sync_status();
}

DesktopSyncStatus LocalStore::request_desktop_sync(const EventSink& events) const {
    // The qualifier is needed, because inside the class the member of the same name hides the free
    // function.
    return gui::request_desktop_sync(events, shared_->now());
}

// Without an owner key the result is empty. Projects marked deleted or inaccessible are left out
// of the copy but stay in the snapshots. Names sort by bytes, so "Zeta" comes before "alpha".
std::vector<ProjectSnapshotRecord> sorted_projects_for_owner(
    const std::vector<ProjectSnapshotRecord>& snapshots, const std::optional<std::string>& owner) {
    std::vector<ProjectSnapshotRecord> visible;
    const auto key = owner_key(owner);
    if (!key) return visible;
    for (const auto& snapshot : snapshots)
        if (owner_key_matches(snapshot.owner_username, *key) && !snapshot.deleted_or_inaccessible)
            visible.push_back(snapshot);
    // std::string compares as unsigned bytes through char_traits<char>::compare (memcmp).
    std::stable_sort(visible.begin(), visible.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    return visible;
}

// Merges and never removes: a project the request does not mention stays as it was, and one that
// is gone has to come with its deletedOrInaccessible flag set to vanish from the lists.
Result<std::vector<ProjectSnapshotRecord>> LocalStore::sync_project_snapshots(
    const SyncProjectSnapshotsRequest& request) {
    const auto owner = TRY(require_owner_username(request.owner_username));
    TRY(check_text_bounds(request));

    // Made before the lock, each entry's "now" read anew, so that a change applied again after another
    // process's write stores the same records.
    std::vector<ProjectSnapshotRecord> entries;
    entries.reserve(request.projects.size());
    for (const auto& entry : request.projects) {
        ProjectSnapshotRecord record;
        record.project_id = entry.project_id;
        record.parent_project_id = entry.parent_project_id;
        record.name = entry.name;
        record.path = entry.path.value_or(entry.name);
        record.owner_username = owner;
        // A missing time and an unreadable one both end as a failure here, and the next line then
        // takes the current time.
        auto parsed = entry.updated_at ? parse_rfc3339(*entry.updated_at) : fail("no time");
        record.updated_at = RecordTime{parsed ? *parsed : shared_->now()};
        record.deleted_or_inaccessible = entry.deleted_or_inaccessible.value_or(false);
        entries.push_back(std::move(record));
    }

    return change_state(*shared_, [owner, entries = std::move(entries)](LocalState& state) {
        auto& snapshots = state.project_snapshots;
        // Entries are applied in order, so when a project id comes twice the later entry replaces
        // the earlier, even one just appended.
        for (const auto& record : entries) {
            auto same =
                std::find_if(snapshots.begin(), snapshots.end(), [&](const ProjectSnapshotRecord& cached) {
                    return cached.project_id == record.project_id &&
                           owner_key_matches(cached.owner_username, owner);
                });
            // The whole record is replaced, not merged field by field: an entry without a path
            // sets the path to the name, whatever was cached.
            if (same != snapshots.end()) {
                *same = record;
            } else {
                snapshots.push_back(record);
            }
        }
        // Taken from the merged state, so the answer also holds the owner's projects from earlier
        // syncs.
        return sorted_projects_for_owner(snapshots, owner);
    });
}

Result<std::vector<ProjectSnapshotRecord>> LocalStore::list_project_snapshots(
    const OwnerScopedRequest& request) const {
    auto guard = TRY(lock_state_for_reading(*shared_));
    return sorted_projects_for_owner(guard.state().project_snapshots, request.owner_username);
}

}  // namespace kelmo::gui
