/*
 * Plays an HTTP client on a plain blocking socket. Bytes are taken in by read_some, which polls
 * before it calls recv, so a silent service ends the wait instead of hanging the test. What
 * arrives for an answer is gathered in received_, from whose front read_answer cuts one whole
 * answer at a time.
 */
#include "raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "kelmo/core/ascii.hpp"

namespace kelmo::service::testing {

RawConnection::RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

// The moved-from object gets -1, so that its destructor does not close the descriptor the new one
// now owns.
RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), received_(std::move(other.received_)) {}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed connection into an error instead of a SIGPIPE that would end the test
        // program.
        const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

ssize_t RawConnection::read_some(char* buffer, std::size_t size, std::chrono::seconds wait) {
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
        // After an interrupting signal the full wait starts again.
        ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(wait).count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return -2;
    return ready < 0 ? -1 : ::recv(fd_, buffer, size, 0);
}

bool RawConnection::receive(std::chrono::seconds wait) {
    char buffer[65536];
    const auto n = read_some(buffer, sizeof buffer, wait);
    if (n <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

Reply RawConnection::read_answer(std::chrono::seconds wait) {
    std::size_t head_end;
    while ((head_end = received_.find("\r\n\r\n")) == std::string::npos)
        if (!receive(wait)) return {};
    Reply reply;
    // Keeps the line break of the last header line, so that the loop below finds an end for each
    // line.
    const std::string head = received_.substr(0, head_end + 2);
    // In "HTTP/1.1 200 OK" the first space is at 8, so the three digits are read from 9.
    reply.status = std::stoi(head.substr(head.find(' ') + 1, 3));
    std::size_t length = 0;
    for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
        const auto end = head.find("\r\n", at);
        const auto line = head.substr(at, end - at);
        at = end + 2;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto value = std::string(trim_ascii_space(line.substr(colon + 1)));
        const auto name = line.substr(0, colon);
        if (ascii_iequals(name, "Content-Length")) length = std::stoul(value);
        reply.headers.emplace(name, std::move(value));
    }
    while (received_.size() < head_end + 4 + length)
        if (!receive(wait)) return {};
    reply.body = received_.substr(head_end + 4, length);
    // Bytes past this answer stay for the next call.
    received_.erase(0, head_end + 4 + length);
    return reply;
}

bool RawConnection::closed_by_service(std::chrono::seconds wait) {
    char buffer[65536];
    for (;;) {
        const auto n = read_some(buffer, sizeof buffer, wait);
        if (n == -2) return false;
        // A reset (-1) counts as closed, just like an orderly end (0).
        if (n <= 0) return true;
    }
}

bool RawConnection::ended_unread(std::chrono::seconds wait) {
    // POLLRDHUP reports the peer's end even while unread bytes wait, where recv would first have
    // to drain them.
    pollfd p{fd_, POLLRDHUP, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(wait).count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int RawConnection::local_port() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

std::string host_line(int port) {
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

}  // namespace kelmo::service::testing
