#include "private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kelmo/service/answer.hpp"

namespace kelmo::service {

Status write_private_file(const std::filesystem::path& file, std::string_view text, FileWrite mode,
                          bool* existed) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == FileWrite::CreateNew ? O_EXCL : O_APPEND);
    int fd = ::open(file.c_str(), flags, 0600);
    if (existed) *existed = fd < 0 && errno == EEXIST;
    if (fd < 0) return fail(os_error("writing", file, errno));
    struct stat before {};
    ::fstat(fd, &before);
    int error = 0;
    for (std::string_view rest = text; !rest.empty() && error == 0;) {
        const auto written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) error = errno;
        if (written > 0) rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // A write that failed halfway (a full disk) leaves the file as it was: a new one goes, an appended line
    // is cut off again, so the outbox never holds half a mail.
    if (error != 0 && mode == FileWrite::Append) (void)!::ftruncate(fd, before.st_size);
    ::close(fd);
    if (error != 0 && mode == FileWrite::CreateNew) ::unlink(file.c_str());
    if (error != 0) return fail(os_error("writing", file, error));
    return {};
}

}  // namespace kelmo::service
