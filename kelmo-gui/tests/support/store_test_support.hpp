/*
 * Tests build a StoreFixture and call open(), which gives a LocalStore wired to the fixture's
 * folder, virtual clock, fault-injecting file system and diagnostics list. File operations pass
 * through FaultyFileSystem to the real disk unless the test has chosen a step to fail. The event
 * log isn't connected by open(); a test passes its sink() where one is wanted. The store and the
 * sink keep pointers into these objects, so the fixture must outlive them and stay where it is.
 */
#pragma once
// Shared pieces of the local store's tests: a private temporary folder, file helpers, a file system whose
// steps can be made to fail, and recorders for events and standard-error lines.

#include <unistd.h>

#include <fmt/format.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelmo/core/clock.hpp"
#include "kelmo/gui/local_store.hpp"
#include "kelmo/test_support/files.hpp"
#include "kelmo/test_support/temp_dir.hpp"

namespace kelmo::gui::testing {

using test_support::read_text;
using test_support::read_text_if_present;
using test_support::TempDir;

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps the bytes as given on every platform, and an existing file is replaced,
    // not appended to. The text is flushed when `out` is destroyed on return.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The real file system, except that one named step fails with "boom (os error 5)" (on its `nth` call).
class FaultyFileSystem final : public StateFileSystem {
  public:
    // Must match the name a method below passes to trips(); an empty string matches none, so
    // everything goes through. exists() and is_regular_file() have no such name and can't be made
    // to fail.
    std::string failing;  // "", "create_directories", "lock", "write_file", "copy_file", "sync_folder", ...
    // Counted from 1, over calls of the failing step alone. With 2, the first call works, the
    // second fails and the third works again.
    int nth = 1;
    bool throws = false;  // the failing step throws std::runtime_error("disk on fire") instead

    bool exists(const std::filesystem::path& path) override { return real().exists(path); }
    Status create_directories(const std::filesystem::path& folder) override {
        // The check comes before the real call, as in the methods below, so a step that fails has
        // changed nothing on disk.
        if (trips("create_directories")) return boom();
        return real().create_directories(folder);
    }
    Status write_file(const std::filesystem::path& path, std::string_view bytes) override {
        if (trips("write_file")) return boom();
        return real().write_file(path, bytes);
    }
    Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (trips("copy_file")) return boom();
        return real().copy_file(from, to);
    }
    Status remove_file(const std::filesystem::path& path) override {
        if (trips("remove_file")) return boom();
        return real().remove_file(path);
    }
    Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (trips("rename")) return boom();
        return real().rename(from, to);
    }
    Status sync_folder(const std::filesystem::path& folder) override {
        if (trips("sync_folder")) return boom();
        return real().sync_folder(folder);
    }
    Result<FileLock> lock(const std::filesystem::path& lock_file) override {
        if (trips("lock")) return boom();
        return real().lock(lock_file);
    }
    Result<std::optional<FileLock>> try_lock(const std::filesystem::path& lock_file) override {
        if (trips("try_lock")) return boom();
        return real().try_lock(lock_file);
    }
    Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (trips("rename_no_replace")) return boom();
        return real().rename_no_replace(from, to);
    }
    bool is_regular_file(const std::filesystem::path& path) override { return real().is_regular_file(path); }

  private:
    static StateFileSystem& real() { return system_file_system(); }
    // The bare error value converts to Status and to either Result type, so one helper serves all
    // the steps.
    static std::unexpected<Error> boom() { return fail("boom (os error 5)"); }
    bool trips(std::string_view step) {
        if (step != failing) return false;
        // Only calls of the chosen step get this far and are counted. The count isn't reset when a
        // test changes `failing` or `nth`: after one call with `nth` 1, a newly chosen step would
        // need `nth` 2 to fail on its first call.
        if (++calls_ != nth) return false;
        if (throws) throw std::runtime_error("disk on fire");
        return true;
    }
    int calls_ = 0;
};

inline ImportLocalMeasurementRequest import_request(std::string owner, std::string path) {
    ImportLocalMeasurementRequest request;
    request.owner_username = std::move(owner);
    request.path = std::move(path);
    return request;
}

struct EventLog {
    std::vector<std::pair<std::string, std::string>> events;
    // The returned function holds a pointer to this log, so the log must neither move nor end
    // before it. Name and payload arrive as views and are copied into strings, so they may be read
    // after the call.
    EventSink sink() {
        return
            [this](std::string_view name, std::string_view payload) { events.emplace_back(name, payload); };
    }
    std::size_t count(std::string_view name) const {
        std::size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise; names must be equal in full.
        for (const auto& [event, payload] : events) n += event == name;
        return n;
    }
};

// A store in its own folder with a virtual clock, a recorder for standard-error lines and a faulty file
// system.
struct StoreFixture {
    // Declared first and so destroyed last, after the other members.
    TempDir dir;
    VirtualClock clock;
    FaultyFileSystem fs;
    std::vector<std::string> diagnostics;
    EventLog log;

    std::filesystem::path app_dir() const { return dir / "app"; }
    std::filesystem::path state_path() const { return app_dir() / std::string(kStateFileName); }
    std::filesystem::path bak_path() const { return sibling_path_with_suffix(state_path(), ".bak"); }
    std::filesystem::path tmp_path() const { return sibling_path_with_suffix(state_path(), ".tmp"); }

    // May be called again on the same fixture to reopen the same folder, with the file system's
    // call count carried on. A failed open aborts the whole test program, so a test that expects
    // opening to fail has to call LocalStore::open itself.
    LocalStore open() {
        LocalStoreOptions options;
        options.app_data_dir = app_dir();
        options.clock = &clock;
        options.file_system = &fs;
        // Captures the fixture itself; the line is copied because it arrives as a view.
        options.diagnostics = [this](std::string_view line) { diagnostics.emplace_back(line); };
        auto store = LocalStore::open(std::move(options));
        if (!store) std::abort();
        return std::move(*store);
    }
};

}  // namespace kelmo::gui::testing
