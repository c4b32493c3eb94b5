#include "kelmo/loopback/outgoing_answer.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelmo::loopback {
namespace {

// The most one call gives the kernel of a file: the rest waits for the socket's next turn.
constexpr std::uint64_t kFileStep = 1024 * 1024;

bool would_block() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace

std::shared_ptr<const FileSource> FileSource::open(const std::filesystem::path& path) {
    return own(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

std::shared_ptr<const FileSource> FileSource::share(int fd) {
    return own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

std::shared_ptr<const FileSource> FileSource::own(int fd) {
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    return std::shared_ptr<const FileSource>(new FileSource(fd, static_cast<std::uint64_t>(info.st_size)));
}

FileSource::~FileSource() {
    ::close(fd_);
}

void OutgoingAnswer::append(std::string_view bytes) {
    if (bytes.empty()) return;
    // Small writes (a head, then a short body) become one part: one send, one segment on the wire.
    if (!parts_.empty() && !parts_.back().file && parts_.back().offset == 0) {
        parts_.back().bytes.append(bytes);
        return;
    }
    parts_.push_back({std::string(bytes), nullptr, 0, 0});
}

void OutgoingAnswer::append_file(std::shared_ptr<const FileSource> file, std::uint64_t offset,
                                 std::uint64_t length) {
    if (length == 0) return;
    if (!parts_.empty() && parts_.back().file == file && parts_.back().end == offset) {
        parts_.back().end += length;
        return;
    }
    parts_.push_back({{}, std::move(file), offset, offset + length});
}

OutgoingAnswer::Progress OutgoingAnswer::send_some(int fd) {
    while (!parts_.empty()) {
        auto& part = parts_.front();
        ssize_t n = 0;
        if (part.file) {
            auto offset = static_cast<off_t>(part.offset);
            n = ::sendfile(fd, part.file->fd(), &offset, std::min(part.end - part.offset, kFileStep));
            // A file that ends before its part (cut short under the service) cannot finish the answer.
            if (n == 0) return Progress::Failed;
        } else {
            const auto left = part.bytes.size() - part.offset;
            n = ::send(fd, part.bytes.data() + part.offset, left, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return would_block() ? Progress::More : Progress::Failed;
        }
        part.offset += static_cast<std::uint64_t>(n);
        sent_ += static_cast<std::uint64_t>(n);
        const bool whole = part.file ? part.offset == part.end : part.offset == part.bytes.size();
        if (whole) parts_.pop_front();
    }
    return Progress::Done;
}

}  // namespace kelmo::loopback
