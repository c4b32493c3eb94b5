#pragma once
// Whole-file reading and writing of the files a user or a run names, with the operating system's error text
// as the error.
//
// Only regular files are read: a FIFO, a device or a socket is refused before anything waits on it, and a
// file larger than `kMaxFileTextBytes` is refused instead of being read into memory. Opening never blocks (a
// FIFO swapped in after the check is caught by the opened file's own type).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "kelmo/core/error.hpp"

namespace kelmo::hw {

// Larger than any measurement, calibration or golden-case document, small enough to hold in memory.
inline constexpr std::size_t kMaxFileTextBytes = std::size_t{256} << 20;

// The cause for a file that is neither a regular file nor a folder.
inline constexpr std::string_view kNotARegularFile = "not a regular file";
// The cause for a file over the size bound.
inline constexpr std::string_view kFileTooLarge = "file is larger than 256 MiB";

// Reads a regular file whole. Fails with the system error text ("Is a directory" for a folder), or with
// `kNotARegularFile` or `kFileTooLarge`.
Result<std::string> read_file_text(const std::filesystem::path& path);

// Writes a file whole or not at all: `write` fills a new temporary file in the same folder (created with
// `mode`), which reaches the device and then takes the path's place by a rename. On any failure (a full disk,
// say) the temporary file is removed and the path keeps what it held, so a reader never finds a file cut
// short under the final name. Fails with the system error text.
Status write_file_atomically(const std::filesystem::path& path, const std::function<Status(int fd)>& write,
                             mode_t mode = 0644);

// Writes `text` as the whole new content of the file through `write_file_atomically`, creating it or
// replacing what was there (the runner's result and state files, in folders it made itself).
Status write_file_text(const std::filesystem::path& path, std::string_view text);

// The same for a path a user named: an existing entry that is not a regular file (a FIFO would block the
// writer until someone reads it) is refused with `kNotARegularFile` and left as it is.
Status write_regular_file_text(const std::filesystem::path& path, std::string_view text);

// A regular file of at most `kMaxFileTextBytes` opened for reading in pieces (a file handed on as it is read
// instead of being held whole), refused like `read_file_text` refuses. Closed with the object.
class ReadOnlyFile {
  public:
    static Result<ReadOnlyFile> open(const std::filesystem::path& path);
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    // The size when it was opened.
    std::uint64_t size() const { return size_; }
    // Reads up to `out.size()` bytes at `offset`; 0 at the end of the file.
    Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const;
    // The descriptor, still owned by this object.
    int descriptor() const { return fd_; }

  private:
    ReadOnlyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace kelmo::hw
