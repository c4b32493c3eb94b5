#pragma once
// What all copies of a LocalStore share, and the lock discipline every command follows.
//
// Several processes of the program may have the store open at once (the window or `--serve` beside a
// command-line `--invoke`). Each keeps the state in memory, so every command works on the file's latest
// state: under the advisory lock of the state file it first catches up with what another process wrote since
// this one last read or wrote the file, then reads or changes the state, then writes it whole, and only then
// releases the lock.

#include <exception>
#include <functional>
#include <mutex>
#include <type_traits>
#include <vector>

#include "kelmo/gui/local_store.hpp"
#include "store/path_resolver.hpp"
#include "store/state_text.hpp"

namespace kelmo::gui {

// A change of the state, kept from the moment it is applied in memory until a write has put it on disk, so
// that it can be applied again over a state that another process wrote in between.
using StateChange = std::move_only_function<void(LocalState&)>;

struct LocalStore::Shared {
    std::filesystem::path state_path;
    Clock* clock = nullptr;
    StateFileSystem* file_system = nullptr;
    PathCaseRule path_case = PathCaseRule::Exact;
    LineSink diagnostics;

    std::mutex mutex;
    LocalState state;       // guarded by mutex
    bool poisoned = false;  // guarded by mutex; set when a holder unwinds, never cleared
    // Guarded by mutex: the state file and its backup as this process last read or wrote them, and the
    // changes made in memory since the last successful write, in the order they were made.
    SeenFile seen_state;
    std::optional<FileStamp> seen_backup;
    std::vector<StateChange> unsaved;
    StateTextCache text_cache;  // guarded by mutex
    PathResolver paths;         // guarded by mutex; the records' paths, for the changes to find them by

    // What the user is told about the pool until they dismiss it (a damaged state file kept aside, records
    // left out) is kept in the notices file beside the state file, so that every process of the program and
    // every later run shows it; only a notice that file could not take stays in memory, for this run. A lock
    // of its own, so the sync status never waits for a command that holds the state.
    mutable std::mutex notice_mutex;
    std::vector<std::string> unfiled_notices;  // guarded by notice_mutex
    mutable std::string notices_fault;         // guarded by notice_mutex: the last one said on diagnostics

    Instant now() const { return from_system_time(clock->system_now()); }
    void diagnose(std::string_view line) const { diagnostics(line); }
    // The notices not yet dismissed, in the order they were given.
    std::vector<std::string> notices() const;
    void add_notice(std::string text);
    void dismiss_notices();
};

// Takes up the state file (or its backup) into the state of a store being opened. A damaged file is moved or
// copied aside and the user told; that changes files, so it is done only when `may_change_files` (the
// caller holds the file's lock, or no lock can be had at all), and false is answered otherwise.
bool take_state_at_open(LocalStore::Shared& shared, bool may_change_files);

// Holds the store's lock. When the holder unwinds through an exception the lock is marked poisoned, and
// every later command refuses to touch the state it may have left half-changed.
class StateGuard {
  public:
    explicit StateGuard(LocalStore::Shared& shared)
        : shared_(&shared), lock_(shared.mutex), exceptions_(std::uncaught_exceptions()) {}
    StateGuard(StateGuard&&) = default;
    ~StateGuard() {
        if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) shared_->poisoned = true;
    }
    LocalState& state() { return shared_->state; }
    void release() { lock_.unlock(); }

  private:
    LocalStore::Shared* shared_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
};

inline Result<StateGuard> lock_state(LocalStore::Shared& shared) {
    StateGuard guard(shared);
    if (shared.poisoned) return fail(std::string(kStoreLockPoisoned));
    return guard;
}

// Notes the state file and its backup as they stand now, as this process's own view of them. The caller
// holds both locks.
void remember_state_file(LocalStore::Shared& shared);

// Takes the state another process has written since this one last read or wrote the file, with this
// process's unsaved changes applied over it. A file that can't be read leaves the state in memory as it is
// (said once on the diagnostics); the next write replaces it. The caller holds both locks.
void catch_up(LocalStore::Shared& shared);

// The store's lock for a command that only reads, with the state caught up with the file. When the file's
// lock can't be taken, the command reads the state as this process knows it.
inline Result<StateGuard> lock_state_for_reading(LocalStore::Shared& shared) {
    auto guard = TRY(lock_state(shared));
    if (auto file_lock = lock_local_state(shared.state_path, *shared.file_system)) catch_up(shared);
    return guard;
}

// Applies `change` to the file's latest state and writes the whole state, holding the store's lock and the
// file's lock throughout, so two processes never lose each other's changes. The change never fails; when the
// write does, the command fails with the write's text and the change stays in memory for the next successful
// write of any command (applied again over another process's state if one comes in between).
//
// A change may tell which measurement records it changed, by taking the list of their places as well: it
// changes no other record of either list, and adds or removes none. The state's text then compares only
// those with the texts kept; the text of a change that doesn't tell compares every record.
using ChangedPlaces = std::vector<std::size_t>;

template <class Change>
inline constexpr bool kTellsChangedPlaces = std::is_invocable_v<Change&, LocalState&, ChangedPlaces&>;

template <class Change>
using ChangeAnswer =
    std::conditional_t<kTellsChangedPlaces<Change>, std::invoke_result<Change&, LocalState&, ChangedPlaces&>,
                       std::invoke_result<Change&, LocalState&>>::type;

// Applies the change to the state and tells the state's text what it changed.
template <class Change>
ChangeAnswer<Change> apply_change(LocalStore::Shared& shared, Change& change) {
    if constexpr (kTellsChangedPlaces<Change>) {
        ChangedPlaces places;
        auto answer = change(shared.state, places);
        shared.text_cache.changed_measurements_at(places);
        return answer;
    } else {
        shared.text_cache.changed_anywhere();
        return change(shared.state);
    }
}

template <class Change>
auto change_state(LocalStore::Shared& shared, Change change) -> Result<ChangeAnswer<Change>> {
    auto guard = TRY(lock_state(shared));
    shared.paths.start_command();
    auto file_lock = lock_local_state(shared.state_path, *shared.file_system);
    if (file_lock) catch_up(shared);
    auto answer = apply_change(shared, change);
    // Applied again over another process's state, which makes the state's text compare every record.
    shared.unsaved.emplace_back([change = std::move(change)](LocalState& state) mutable {
        if constexpr (kTellsChangedPlaces<Change>) {
            ChangedPlaces places;
            (void)change(state, places);
        } else {
            (void)change(state);
        }
    });
    if (!file_lock) return fail(std::move(file_lock).error());

    TRY(write_locked_local_state(shared.state_path, shared.text_cache.pieces(shared.state),
                                 *shared.file_system));
    shared.unsaved.clear();
    remember_state_file(shared);
    return answer;
}

// Emits an event; a failing sink is ignored.
inline void emit(const EventSink& events, std::string_view name, std::string_view payload_json) {
    if (!events) return;
    try {
        events(name, payload_json);
    } catch (...) {
    }
}

inline void emit_pool_changed(const EventSink& events) {
    emit(events, kLocalMeasurementsChanged, "null");
}

}  // namespace kelmo::gui
