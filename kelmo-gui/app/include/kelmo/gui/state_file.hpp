#pragma once
// The local state file: where its siblings lie, how it is read, and the write sequence through ".tmp" and
// ".bak" that leaves the old or the new state on disk whatever step fails or wherever the process dies.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/gui/local_store_records.hpp"

namespace kelmo::gui {

inline constexpr std::string_view kStateFileName = "kelmo-desktop-local-state.json";

// An advisory lock that other processes of the program respect; released when destroyed.
class FileLock {
  public:
    FileLock() = default;
    explicit FileLock(int fd) : fd_(fd) {}
    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    int fd_ = -1;
};

// How a file stood when it was looked at: which file it was, its size and its change times.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path`; none when its metadata can't be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The state file as this process last read or wrote it, to tell whether another process has replaced it
// since. Every write replaces the file by a new one, and the file seen is kept open so that the system can't
// give its inode number to a later file: a replaced file always has another stamp, however fast the writes
// follow each other. An edit in place changes the size or the change times.
class SeenFile {
  public:
    SeenFile() = default;  // a file that was absent
    static SeenFile look(const std::filesystem::path& path);
    SeenFile(SeenFile&& other) noexcept
        : stamp_(std::exchange(other.stamp_, std::nullopt)), fd_(std::exchange(other.fd_, -1)) {}
    SeenFile& operator=(SeenFile&& other) noexcept;
    SeenFile(const SeenFile&) = delete;
    SeenFile& operator=(const SeenFile&) = delete;
    ~SeenFile();

    bool present() const { return stamp_.has_value(); }
    bool same_as(const SeenFile& other) const { return stamp_ == other.stamp_; }

  private:
    std::optional<FileStamp> stamp_;
    int fd_ = -1;
};

// The file operations of the write sequence, behind one seam so tests can make any step fail. Errors carry
// the system's text ("Permission denied (os error 13)").
class StateFileSystem {
  public:
    virtual ~StateFileSystem() = default;
    // Whether the metadata of the file can be read (it exists).
    virtual bool exists(const std::filesystem::path& path) = 0;
    virtual Status create_directories(const std::filesystem::path& folder) = 0;
    // Creates or truncates the file, writes all bytes and flushes them to the device.
    virtual Status write_file(const std::filesystem::path& path, std::string_view bytes) = 0;
    // The same with the bytes given as pieces in order. Unless a file system writes them as they lie, they
    // are joined and written by `write_file`.
    virtual Status write_file_pieces(const std::filesystem::path& path,
                                     std::span<const std::string_view> pieces);
    // Copies the file over the target, replacing it, with the copy's data on the device. Where the file
    // system has hard links the copy is a second name for the same data: the store only ever replaces its
    // files by others, never changes one in place, so the two can't drift apart.
    virtual Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual Status remove_file(const std::filesystem::path& path) = 0;
    virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Flushes the folder's entries (created, renamed, removed files) to the device.
    virtual Status sync_folder(const std::filesystem::path& folder) = 0;
    // Waits for and takes the exclusive advisory lock of the lock file (created when missing).
    virtual Result<FileLock> lock(const std::filesystem::path& lock_file) = 0;
    // Takes the lock if no other process holds it; none when one does.
    virtual Result<std::optional<FileLock>> try_lock(const std::filesystem::path& lock_file) = 0;
    // Renames a file, folder or anything else in place of `from`, never replacing what lies at `to` (fails
    // with "File exists (os error 17)" then).
    virtual Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Whether a regular file lies at the path (a folder, a FIFO or a device does not count).
    virtual bool is_regular_file(const std::filesystem::path& path) = 0;
};

// The real file system.
StateFileSystem& system_file_system();

// The sibling of `path` in the same folder whose name is the last component with `suffix` appended.
std::filesystem::path sibling_path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// The lock file that two running instances share while they read or write the state file.
std::filesystem::path state_lock_path(const std::filesystem::path& state_path);

// The whole state as the file's pretty JSON text.
Result<std::string> local_state_text(const LocalState& state);

// Absent (nullopt) when the file's metadata can't be read; else the state, or an error with context. An
// object whose members are all unknown is another program's file, not a pool, and an error too.
Result<std::optional<LocalState>> read_local_state_file(const std::filesystem::path& path);

// What can be read of a state file that fails to read: every record that can be read whole, in its list's
// order. The lists are found by the text's structure alone, so a file cut short gives the records before the
// cut; a record holding bytes that are no UTF-8 is read with each broken part replaced by U+FFFD (counted in
// `repaired`); a record that is whole but does not read is left out with a text saying why
// ("localMeasurements[3]: missing field `jsonPath`"). `whole` tells whether the text's structure is complete
// up to its end. None when the text holds no pool at all (the root is no object, or neither list is an
// array).
struct SalvagedState {
    LocalState state;
    std::vector<std::string> left_out;
    std::size_t repaired = 0;
    bool whole = true;
};
std::optional<SalvagedState> salvage_local_state(std::string_view text);

// Creates the state file's folder (again, if it was deleted during the run) and takes the advisory lock that
// every process of the program holds while it reads, changes and writes the state file.
Result<FileLock> lock_local_state(const std::filesystem::path& path,
                                  StateFileSystem& fs = system_file_system());

// Writes the complete new content as the state file. The old file is copied to ".bak" first, the new content
// reaches the device through ".tmp" before it replaces the file, and the folder is flushed after each step,
// so a crash at any point leaves either the old or the new state readable. Holds the advisory lock
// throughout.
Status write_local_state(const std::filesystem::path& path, std::string_view bytes,
                         StateFileSystem& fs = system_file_system());
// The same steps for a caller that holds the lock of `lock_local_state` already.
Status write_locked_local_state(const std::filesystem::path& path, std::string_view bytes,
                                StateFileSystem& fs = system_file_system());
// The same with the new content given as pieces in order.
Status write_locked_local_state(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                                StateFileSystem& fs = system_file_system());

// Reads a whole regular file; anything else (a folder, a FIFO, a device) is refused without blocking.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// The system's text for an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace kelmo::gui
