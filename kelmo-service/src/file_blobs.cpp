/*
 * Keeps byte strings as files named by the SHA-256 of their content, under one root folder.
 * Storing gives back the digest, and that digest is the key for reading, looking up and removing.
 * Those calls accept only 64 lowercase hex digits, so no other text becomes part of a path. Equal
 * content shares one file, so a removal takes it from everyone who holds that digest.
 */
#include "file_blobs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "kelmo/service/answer.hpp"
#include "kelmo/service/digest.hpp"

namespace kelmo::service {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> os_failure(std::string_view what, const fs::path& path, int error) {
    return fail(os_error(what, path, error));
}

// Gives true when the folder was made now.
Result<bool> make_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return os_failure("cannot create", dir, errno);
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return fail(fmt::format("{} is not a folder", dir.string()));
    // A folder that was already there is brought to owner-only access too.
    if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return os_failure("cannot restrict", dir, errno);
    return false;
}

// Flushing a file does not flush its name; the folder holding the name needs its own flush to
// survive a power cut.
Status sync_dir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_failure("cannot open", dir, errno);
    const int synced = ::fsync(fd);
    // Kept before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (synced != 0) return os_failure("cannot flush", dir, error);
    return {};
}

Status write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        // A signal came before anything was written, so the same bytes are tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return os_failure("cannot write", path, errno);
        // A write may take only part: after 4096 of 10000 bytes, the loop goes on with the
        // remaining 5904.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd) != 0) return os_failure("cannot flush", path, errno);
    return {};
}

bool is_hex_digest(std::string_view hex) {
    return hex.size() == 64 && hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

Result<FileBlobs> FileBlobs::open(fs::path root) {
    TRY(make_private_dir(root));
    return FileBlobs(std::move(root));
}

// A digest starting "ab12" lies at root/ab/ab12..., which spreads the blobs over at most 256
// folders.
fs::path FileBlobs::path_of(std::string_view hex) const {
    return root_ / std::string(hex.substr(0, 2)) / std::string(hex);
}

// The bytes go into an unnamed file in the blob's folder, which gets its name only once it is whole and
// flushed; a service killed before that leaves nothing behind. Where the file system has no unnamed files
// (NFS), a ".part-" file is renamed into place instead (a kill may leave one of those, never a blob).
Result<std::string> FileBlobs::put(std::string_view bytes) const {
    const std::string hex = sha256_hex(bytes);
    // The name stands for the content, so a blob already there needs no second write.
    if (has(hex)) return hex;
    const fs::path target = path_of(hex);
    const fs::path folder = target.parent_path();
    // A new folder is an entry of the root, so the root is flushed before anything in it is relied
    // on.
    if (TRY(make_private_dir(folder))) TRY(sync_dir(root_));
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    std::string named;
    // Only these errors mean unnamed files are not supported; others, such as a full disk, are
    // reported below.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        named = (folder / ".part-XXXXXX").string();
        fd = ::mkostemp(named.data(), O_CLOEXEC);
    }
    if (fd < 0) return os_failure("cannot create a file in", folder, errno);
    auto written = write_all(fd, bytes, target);
    if (written && named.empty()) {
        const std::string self = fmt::format("/proc/self/fd/{}", fd);
        // The /proc entry is a symbolic link to the open file, so it must be followed to link the
        // file itself. EEXIST counts as success: another put has stored the same content
        // meanwhile.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
            errno != EEXIST)
            written = os_failure("cannot store", target, errno);
    } else if (written && ::rename(named.c_str(), target.c_str()) != 0) {
        written = os_failure("cannot store", target, errno);
    }
    ::close(fd);
    // An unnamed file vanishes at close, but a named one must be deleted by hand after a failure.
    if (!named.empty() && !written) ::unlink(named.c_str());
    TRY(std::move(written));
    TRY(sync_dir(folder));
    return hex;
}

Result<std::shared_ptr<const loopback::FileSource>> FileBlobs::source(std::string_view hex) const {
    if (!is_hex_digest(hex)) return fail(fmt::format("not a stored file digest: {}", hex));
    const fs::path path = path_of(hex);
    auto file = loopback::FileSource::open(path);
    if (!file) return os_failure("cannot open", path, errno);
    return file;
}

Result<std::string> FileBlobs::read(std::string_view hex) const {
    if (!is_hex_digest(hex)) return fail(fmt::format("not a stored file digest: {}", hex));
    const fs::path path = path_of(hex);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_failure("cannot open", path, errno);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return os_failure("cannot read", path, error);
        }
        // Zero bytes means the end of the file; a short read only leads to another round.
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

bool FileBlobs::has(std::string_view hex) const {
    return is_hex_digest(hex) && ::access(path_of(hex).c_str(), F_OK) == 0;
}

void FileBlobs::remove(std::string_view hex) const {
    if (is_hex_digest(hex)) ::unlink(path_of(hex).c_str());
}

}  // namespace kelmo::service
