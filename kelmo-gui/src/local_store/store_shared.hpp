#pragma once
// What all copies of a LocalStore share, and the lock discipline every command follows.

#include <exception>
#include <mutex>

#include "kelmo/gui/local_store.hpp"

namespace kelmo::gui {

struct LocalStore::Shared {
    std::filesystem::path state_path;
    Clock* clock = nullptr;
    StateFileSystem* file_system = nullptr;
    PathCaseRule path_case = PathCaseRule::Exact;
    DiagnosticSink diagnostics;

    std::mutex mutex;
    LocalState state;       // guarded by mutex
    bool poisoned = false;  // guarded by mutex; set when a holder unwinds, never cleared

    Instant now() const { return from_system_time(clock->system_now()); }
    void diagnose(std::string_view line) const { diagnostics(line); }
};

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

// Writes the whole in-memory state as the state file; the caller still holds the lock.
inline Status persist_state(LocalStore::Shared& shared, const LocalState& state) {
    auto text = local_state_text(state);
    if (!text) return fail(std::move(text).error());
    return write_local_state(shared.state_path, *text, *shared.file_system);
}

// Emits an event; a failing sink is ignored.
inline void emit(const StoreEventSink& events, std::string_view name, std::string_view payload_json) {
    if (!events) return;
    try {
        events(name, payload_json);
    } catch (...) {
    }
}

inline void emit_pool_changed(const StoreEventSink& events) {
    emit(events, kLocalMeasurementsChanged, "null");
}

}  // namespace kelmo::gui
