#pragma once
// The local measurement store: every user's pool of result files and cached cloud project lists, held in
// memory behind one lock and mirrored whole in one JSON state file in the application-data folder.
//
// Every command follows one discipline: argument checks before the lock; the lock held while the state is
// read, changed and written; the change event only after a successful write and after the lock is released.
// A failed write keeps the change in memory for the next successful write. Commands return the exact texts
// the interface shows.
//
// Other processes of the program may have the same state file open (the window or `--serve` beside a
// command-line `--invoke`): every command first takes up what they wrote, under the file's advisory lock, so
// each change is made on the file's latest state and no acknowledged change of either is lost. Texts that a
// request would bring into the file are bounded (4 KiB for names, ids and paths, 64 KiB for longer texts).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kelmo/build_settings.hpp"  // kApplicationId
#include "kelmo/core/clock.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/core/sinks.hpp"
#include "kelmo/gui/local_store_records.hpp"
#include "kelmo/gui/path_identity.hpp"
#include "kelmo/gui/state_file.hpp"

namespace kelmo::gui {

inline constexpr std::string_view kLocalMeasurementsChanged = "local-measurements-changed";
inline constexpr std::string_view kDesktopSyncStatusEvent = "desktop-sync-status";
inline constexpr std::string_view kStoreLockPoisoned = "local store lock poisoned";

// The store's events (an `EventSink`) carry their payload as compact JSON text ("null" for
// "local-measurements-changed"). The shell connects them to the web view; a throwing sink is ignored.
// Its diagnostics (a `LineSink`) are lines of standard error without their line feed.

// The application-data folder: the roaming data folder ($XDG_DATA_HOME or ~/.local/share here) joined with
// the application id; "unknown path" when there is none.
Result<std::filesystem::path> app_data_dir();

struct LocalStoreOptions {
    // The application-data folder; located with `app_data_dir` when unset.
    std::optional<std::filesystem::path> app_data_dir;
    // "now" of new records and of the sync status; the process clock when unset.
    Clock* clock = nullptr;
    // The write steps; the real file system when unset.
    StateFileSystem* file_system = nullptr;
    // How record paths compare after canonicalisation.
    PathCaseRule path_case = platform_path_case_rule();
    // Standard error when unset.
    LineSink diagnostics;
};

class LocalStore {
  public:
    // Creates the application-data folder and reads the state file, falling back to its ".bak" sibling and
    // then to an empty state (each fall-back after a damaged file says so on the diagnostics). A damaged file
    // is never overwritten: when records of it read, they are kept and the file copied aside; when nothing
    // does and no good backup takes its place, the file is moved aside and the pool starts empty; either way
    // a notice in the sync status tells the user where the file went. Fails only when the folder can't be
    // located or created.
    static Result<LocalStore> open(LocalStoreOptions options = {});

    const std::filesystem::path& state_path() const;

    // The owner's records, the latest measurement first; empty for an absent or blank owner.
    Result<std::vector<LocalMeasurementRecord>> list_local_measurements(
        const OwnerScopedRequest& request) const;

    // Whether a record of any owner names `path`, exactly, as its result file or its inspection preview.
    Result<bool> lists_file(std::string_view path) const;

    // Registers a result file in the owner's pool (or refreshes its record) and answers the new record.
    Result<LocalMeasurementRecord> import_local_measurement_path(
        const EventSink& events, const ImportLocalMeasurementRequest& request);

    // The renamed record, or none when no record of the owner lies at the path.
    Result<std::optional<LocalMeasurementRecord>> rename_local_measurement(
        const EventSink& events, const RenameLocalMeasurementRequest& request);
    // One changed record per path that found one, in the order of the paths.
    Result<std::vector<LocalMeasurementRecord>> assign_local_measurements(
        const EventSink& events, const AssignLocalMeasurementsRequest& request);
    // How many records left the pool.
    Result<std::uint64_t> delete_local_measurements(const EventSink& events,
                                                    const DeleteLocalMeasurementsRequest& request);

    // The three upload marks answer the changed record, or none when no record matched.
    Result<std::optional<LocalMeasurementRecord>> mark_local_measurement_uploading(
        const EventSink& events, const UploadResultRequest& request);
    Result<std::optional<LocalMeasurementRecord>> mark_local_measurement_uploaded(
        const EventSink& events, const UploadResultRequest& request);
    Result<std::optional<LocalMeasurementRecord>> mark_local_measurement_upload_failed(
        const EventSink& events, const UploadResultRequest& request);

    // "local_ready" now, with the notices about the pool the user has not dismissed; never waits for the
    // state's lock and never fails.
    DesktopSyncStatus desktop_sync_status() const;
    // Forgets the notices and answers the sync status without them.
    DesktopSyncStatus dismiss_local_store_notices() const;
    // "sync_requested" now, also emitted as "desktop-sync-status"; never fails.
    DesktopSyncStatus request_desktop_sync(const EventSink& events) const;

    // Merges the owner's cloud project list into the cache (emits nothing) and answers the visible list.
    Result<std::vector<ProjectSnapshotRecord>> sync_project_snapshots(
        const SyncProjectSnapshotsRequest& request);
    Result<std::vector<ProjectSnapshotRecord>> list_project_snapshots(
        const OwnerScopedRequest& request) const;

    struct Shared;

  private:
    explicit LocalStore(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
    friend struct LocalStoreTestAccess;
};

// The sync status "local_ready" built at `now`; it needs no store.
DesktopSyncStatus local_ready_sync_status(Instant now);
// The sync status "sync_requested" built at `now`, emitted as "desktop-sync-status" and answered; it needs no
// store and uploads nothing.
DesktopSyncStatus request_desktop_sync(const EventSink& events, Instant now);

// Copies of the owner's snapshots that are not deleted or inaccessible, by name (UTF-8 bytes), stable.
std::vector<ProjectSnapshotRecord> sorted_projects_for_owner(
    const std::vector<ProjectSnapshotRecord>& snapshots, const std::optional<std::string>& owner);

// "sha256:" followed by the 64 lower-case hexadecimal digits of the SHA-256 of the bytes.
std::string digest_text(std::string_view bytes);

}  // namespace kelmo::gui
