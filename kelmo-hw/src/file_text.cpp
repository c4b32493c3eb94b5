#include "kelmo/hw/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace kelmo::hw {
namespace {

std::string system_error_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

std::unexpected<Error> fail_errno() {
    return fail(system_error_text(errno));
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// A folder keeps the system's own "Is a directory"; anything else that is no regular file (a FIFO, a
// device, a socket) could block the reader forever or feed it without end.
Status require_regular(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return fail(system_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail(std::string(kNotARegularFile));
    return {};
}

// Checks what the path names before opening it: opening a FIFO waits for its other end, and opening some
// devices acts on them. A path that does not exist (yet) is left to `open` to report or create.
Status require_regular_if_present(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return require_regular(info);
}

// Opens without waiting (the entry may have been swapped for a FIFO since it was checked) and checks the
// opened file itself, then makes it an ordinary blocking descriptor again.
Result<FileDescriptor> open_regular(const std::filesystem::path& path, int flags, struct stat& info) {
    FileDescriptor fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail_errno();
    if (::fstat(fd.get(), &info) != 0) return fail_errno();
    TRY(require_regular(info));
    const int status_flags = ::fcntl(fd.get(), F_GETFL);
    if (status_flags < 0 || ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) return fail_errno();
    return fd;
}

Status write_all(int fd, std::string_view text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

Status write_and_close(FileDescriptor fd, std::string_view text) {
    TRY(write_all(fd.get(), text));
    if (::close(fd.release()) != 0) return fail_errno();
    return {};
}

Status sync_descriptor(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return fail_errno();
    }
    return {};
}

// A name in the same folder that no other writer of this process or another one picks.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    static std::atomic<std::uint64_t> counter{0};
    auto name = path.filename();
    name += "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
    return path.parent_path() / name;
}

}  // namespace

Result<std::string> read_file_text(const std::filesystem::path& path) {
    TRY(require_regular_if_present(path));
    struct stat info {};
    FileDescriptor fd = TRY(open_regular(path, O_RDONLY, info));
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > kMaxFileTextBytes)
        return fail(std::string(kFileTooLarge));
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (n == 0) break;
        // The size read up front is no promise: the file may grow, and files under /proc report none.
        if (text.size() + static_cast<std::size_t>(n) > kMaxFileTextBytes)
            return fail(std::string(kFileTooLarge));
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

Status write_file_atomically(const std::filesystem::path& path, const std::function<Status(int fd)>& write,
                             mode_t mode) {
    const auto temporary = temporary_sibling(path);
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) return fail_errno();
    auto written = [&]() -> Status {
        TRY(write(fd.get()));
        TRY(sync_descriptor(fd.get()));
        if (::close(fd.release()) != 0) return fail_errno();
        if (::rename(temporary.c_str(), path.c_str()) != 0) return fail_errno();
        return {};
    }();
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // The new name on the device too; a folder that can't be opened for that still holds the whole file.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    FileDescriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() >= 0) (void)sync_descriptor(folder_fd.get());
    return {};
}

Status write_file_text(const std::filesystem::path& path, std::string_view text) {
    return write_file_atomically(path, [text](int fd) { return write_all(fd, text); });
}

Status write_regular_file_text(const std::filesystem::path& path, std::string_view text) {
    TRY(require_regular_if_present(path));
    struct stat info {};
    // Truncated only once it is known to be a regular file, so that a refusal changes nothing.
    FileDescriptor fd = TRY(open_regular(path, O_WRONLY | O_CREAT, info));
    if (::ftruncate(fd.get(), 0) != 0) return fail_errno();
    return write_and_close(std::move(fd), text);
}

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
    TRY(require_regular_if_present(path));
    struct stat info {};
    FileDescriptor fd = TRY(open_regular(path, O_RDONLY, info));
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > kMaxFileTextBytes)
        return fail(std::string(kFileTooLarge));
    return ReadOnlyFile(fd.release(), static_cast<std::uint64_t>(info.st_size));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, std::span<char> out) const {
    for (;;) {
        const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail_errno();
    }
}

}  // namespace kelmo::hw
