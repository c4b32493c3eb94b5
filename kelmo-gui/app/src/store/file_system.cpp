#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kelmo/gui/state_file.hpp"

namespace kelmo::gui {
namespace {

std::unexpected<Error> os_failure(int error_number) {
    return fail(os_error_text(error_number));
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports a failed close (a delayed write error shows up here).
    int close() {
        const int rc = ::close(std::exchange(fd_, -1));
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// Writes the pieces in order, as many at once as the system takes; 0 or the errno of the failed write.
int write_all(int fd, std::span<const std::string_view> pieces) {
    constexpr std::size_t kMostAtOnce = 1024;  // the least IOV_MAX that POSIX allows
    std::vector<iovec> batch;
    batch.reserve(std::min(pieces.size(), kMostAtOnce));
    std::size_t next = 0, written_of_next = 0;
    while (next < pieces.size()) {
        batch.clear();
        for (std::size_t i = next; i < pieces.size() && batch.size() < kMostAtOnce; ++i) {
            const auto piece = pieces[i].substr(i == next ? written_of_next : 0);
            if (!piece.empty()) batch.push_back({const_cast<char*>(piece.data()), piece.size()});
        }
        const ssize_t n = batch.empty() ? 0 : ::writev(fd, batch.data(), static_cast<int>(batch.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Past the pieces written whole, and into the one written in part.
        for (auto left = static_cast<std::size_t>(n); next < pieces.size(); ++next, written_of_next = 0) {
            const std::size_t rest = pieces[next].size() - written_of_next;
            if (left < rest) {
                written_of_next += left;
                break;
            }
            left -= rest;
        }
    }
    return 0;
}

int write_all(int fd, std::string_view bytes) {
    return write_all(fd, std::span(&bytes, 1));
}

int fsync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// 0 for a regular file, the errno of a failed fstat or EISDIR for a folder, -1 for anything else.
int regular_file_error(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return S_ISREG(st.st_mode) ? 0 : -1;
}

// Gives `from` the second name `to`, replacing what `to` named; 0 or the errno of the failed step.
int link_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::unlink(to.c_str()) != 0 && errno != ENOENT) return errno;
    // As the copy would, through a symbolic link to the file it names.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
    return 0;
}

class SystemFileSystem final : public StateFileSystem {
  public:
    bool exists(const std::filesystem::path& path) override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }

    Status create_directories(const std::filesystem::path& folder) override {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return os_failure(ec.value());
        return {};
    }

    Status write_file(const std::filesystem::path& path, std::string_view bytes) override {
        return write_file_pieces(path, std::span(&bytes, 1));
    }

    Status write_file_pieces(const std::filesystem::path& path,
                             std::span<const std::string_view> pieces) override {
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd.get() < 0) return os_failure(errno);
        if (int e = write_all(fd.get(), pieces)) return os_failure(e);
        if (int e = fsync_fd(fd.get())) return os_failure(e);
        if (int e = fd.close()) return os_failure(e);
        return {};
    }

    Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // Non-blocking, so that a FIFO in the file's place can't stall the copy; only a regular file is
        // copied.
        Fd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (in.get() < 0) return os_failure(errno);
        if (int e = regular_file_error(in.get())) return e < 0 ? fail("not a regular file") : os_failure(e);
        // The store never changes a file in place, it only replaces it by another: a second name for the
        // same data is as good a copy as a second file, once that data is on the device (a file the store
        // wrote is already, and then the flush costs nothing).
        if (int e = fsync_fd(in.get())) return os_failure(e);
        const int linked = link_over(from, to);
        if (linked == 0) return {};
        // Where the file system has no hard links, a copy.
        if (linked != EPERM && linked != EOPNOTSUPP && linked != EXDEV && linked != EMLINK)
            return os_failure(linked);
        Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (out.get() < 0) return os_failure(errno);
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                return os_failure(errno);
            }
            if (n == 0) break;
            if (int e = write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n))))
                return os_failure(e);
        }
        if (int e = fsync_fd(out.get())) return os_failure(e);
        if (int e = out.close()) return os_failure(e);
        return {};
    }

    Status remove_file(const std::filesystem::path& path) override {
        if (::unlink(path.c_str()) != 0) return os_failure(errno);
        return {};
    }

    Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return os_failure(errno);
        return {};
    }

    Status sync_folder(const std::filesystem::path& folder) override {
        Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) return os_failure(errno);
        if (int e = fsync_fd(fd.get())) return os_failure(e);
        return {};
    }

    Result<FileLock> lock(const std::filesystem::path& lock_file) override {
        const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return os_failure(errno);
        FileLock held(fd);
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) return os_failure(errno);
        }
        return held;
    }

    Result<std::optional<FileLock>> try_lock(const std::filesystem::path& lock_file) override {
        const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return os_failure(errno);
        FileLock held(fd);
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return std::optional<FileLock>{};
            if (errno != EINTR) return os_failure(errno);
        }
        return std::optional<FileLock>(std::move(held));
    }

    Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
            return os_failure(errno);
        return {};
    }

    bool is_regular_file(const std::filesystem::path& path) override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
};

}  // namespace

Status StateFileSystem::write_file_pieces(const std::filesystem::path& path,
                                          std::span<const std::string_view> pieces) {
    std::string bytes;
    for (auto piece : pieces) bytes += piece;
    return write_file(path, bytes);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp stamp_from(const struct stat& st) {
    return {st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim),
            nanoseconds(st.st_ctim)};
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stamp_from(st);
}

SeenFile SeenFile::look(const std::filesystem::path& path) {
    SeenFile seen;
    seen.stamp_ = file_stamp(path);
    if (!seen.stamp_) return seen;
    // Non-blocking, so a FIFO in its place can't stall the look; the stamp then comes from what is held.
    seen.fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (seen.fd_ >= 0 && ::fstat(seen.fd_, &st) == 0) seen.stamp_ = stamp_from(st);
    return seen;
}

SeenFile& SeenFile::operator=(SeenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        stamp_ = std::exchange(other.stamp_, std::nullopt);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

SeenFile::~SeenFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string os_error_text(int error_number) {
    return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

StateFileSystem& system_file_system() {
    static SystemFileSystem instance;
    return instance;
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
    // Non-blocking open, so a FIFO without a writer can't stall us; only regular files are read.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return os_failure(errno);
    if (int e = regular_file_error(fd.get())) return e < 0 ? fail("not a regular file") : os_failure(e);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace kelmo::gui
