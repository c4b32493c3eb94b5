#include "private_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

namespace kelmo::service {

Status write_private_file(const std::filesystem::path& file, std::string_view text, FileWrite mode,
                          bool* existed) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == FileWrite::CreateNew ? O_EXCL : O_APPEND);
    int fd = ::open(file.c_str(), flags, 0600);
    if (existed) *existed = fd < 0 && errno == EEXIST;
    if (fd < 0) return fail(fmt::format("writing {}: {}", file.string(), std::strerror(errno)));
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    int saved = errno;
    ::close(fd);
    if (!ok) return fail(fmt::format("writing {}: {}", file.string(), std::strerror(saved)));
    return {};
}

}  // namespace kelmo::service
