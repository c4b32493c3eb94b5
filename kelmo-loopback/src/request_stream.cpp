#include "kelmo/loopback/request_stream.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "socket_address.hpp"

namespace kelmo::loopback {
namespace {

thread_local RequestStream* serving = nullptr;

// What `write_file_part` hands the library at once.
constexpr std::size_t kFileStep = 256 * 1024;
// Bytes written from here stand for the file's and are never sent: only their place is looked at.
const std::array<char, kFileStep> file_marker{};

// Ready for `events`, or failed (so that the next call reports it), within the time-out.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

}  // namespace

RequestStream::RequestStream(int fd, std::string_view request, std::string& body,
                             const ConnectionLimits& limits, Clock& clock)
    : fd_(fd), request_(request), body_(body), limits_(limits), clock_(clock) {
    serving = this;
}

RequestStream::~RequestStream() {
    serving = nullptr;
}

RequestStream* RequestStream::current() {
    return serving;
}

std::optional<std::string> RequestStream::take_body() {
    if (body_taken_ || body_.empty() || at_ > request_.size()) return std::nullopt;
    body_taken_ = true;
    std::string out = std::move(body_);
    body_.clear();
    return out;
}

void RequestStream::write_through(Pace pace) {
    through_ = true;
    pace_ = pace;
    through_since_ = last_sent_ = clock_.now();
}

bool RequestStream::peer_closed() const {
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) return true;
    char byte;
    return (p.revents & POLLIN) && ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void RequestStream::file_follows(std::shared_ptr<const FileSource> file, std::uint64_t offset) {
    file_ = std::move(file);
    file_offset_ = offset;
}

bool RequestStream::is_readable() const {
    return at_ < request_.size() + (body_taken_ ? 0 : body_.size());
}

bool RequestStream::is_writable() const {
    return !through_ || wait_for(fd_, POLLOUT, limits_.write_timeout);
}

ssize_t RequestStream::read(char* ptr, size_t size) {
    std::size_t n = 0;
    if (at_ < request_.size()) {
        n = std::min(size, request_.size() - at_);
        std::copy_n(request_.data() + at_, n, ptr);
    } else if (!body_taken_) {
        const auto from = at_ - request_.size();
        n = std::min(size, body_.size() - from);
        std::copy_n(body_.data() + from, n, ptr);
    }
    at_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t RequestStream::write(const char* ptr, size_t size) {
    // The front told the client to go on with its body before the body was read ("100 Continue"); the
    // library's own, written when it reads the head, would come after the body and is left out.
    if (!answering_ && std::string_view(ptr, size).starts_with("HTTP/1.1 100 "))
        return static_cast<ssize_t>(size);
    answering_ = true;
    if (file_ && ptr == file_marker.data()) {
        answer_.append_file(file_, file_offset_, size);
        file_.reset();
    } else if (!through_) {
        answer_.append(std::string_view(ptr, size));
    } else if (!send_now(ptr, size)) {
        return -1;
    }
    return static_cast<ssize_t>(size);
}

// What was gathered goes first, then these bytes; every wait for the socket is bounded.
bool RequestStream::send_now(const char* ptr, std::size_t size) {
    while (!answer_.empty()) {
        const auto before = answer_.sent();
        const auto progress = answer_.send_some(fd_);
        if (answer_.sent() > before) {
            through_sent_ += answer_.sent() - before;
            last_sent_ = clock_.now();
        }
        if (progress == OutgoingAnswer::Progress::Failed) return false;
        if (progress == OutgoingAnswer::Progress::More && !wait_writable()) return false;
    }
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            through_sent_ += static_cast<std::uint64_t>(n);
            last_sent_ = clock_.now();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable()) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// A client that falls behind the answer's deadlines is cut off here as the front cuts off one it sends to,
// the deadline looked at at least once a second. The waits together never pass the stall either, so that a
// clock that does not move (a test's) holds up no stop.
bool RequestStream::wait_writable() {
    if (pace_ == Pace::EachWait) return wait_for(fd_, POLLOUT, limits_.write_timeout);
    constexpr std::chrono::milliseconds kStep{1000};
    for (std::chrono::milliseconds waited{0}; waited < limits_.answer_stall;) {
        const auto deadline = rate_deadline(through_since_, last_sent_, through_sent_, limits_.answer_stall,
                                            limits_.answer_rate_floor);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_.now());
        if (left.count() <= 0) return false;
        const auto step = std::min({left, kStep, limits_.answer_stall - waited});
        if (wait_for(fd_, POLLOUT, step)) return true;
        waited += step;
    }
    return false;
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    socket_address(fd_, true, ip, port);
}

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const {
    socket_address(fd_, false, ip, port);
}

bool write_file_part(httplib::DataSink& sink, const std::shared_ptr<const FileSource>& file,
                     std::uint64_t offset, std::uint64_t length) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, kFileStep));
    auto* stream = RequestStream::current();
    if (stream && !stream->through()) {
        stream->file_follows(file, offset);
        return sink.write(file_marker.data(), n);
    }
    std::string bytes(n, '\0');
    const auto got = ::pread(file->fd(), bytes.data(), n, static_cast<off_t>(offset));
    return got > 0 && sink.write(bytes.data(), static_cast<std::size_t>(got));
}

}  // namespace kelmo::loopback
