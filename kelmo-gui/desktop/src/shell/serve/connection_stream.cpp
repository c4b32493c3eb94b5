/*
 * Pairs non-blocking socket calls with a bounded `poll`, so a silent peer costs a time-out instead
 * of a stuck thread. `take_head` must come first: it fills `head_`, which `read` hands out before
 * it turns to the socket.
 */
#include "connection_stream.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "kelmo/loopback/socket_address.hpp"

namespace kelmo::gui {

bool ConnectionStream::take_head(std::size_t bytes) {
    head_.resize(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        // Asks for no more than the head still lacks, so body bytes stay in the socket.
        ssize_t n = ::recv(fd_, head_.data() + got, bytes - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(POLLIN)) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool ConnectionStream::is_readable() const {
    return head_at_ < head_.size() || wait_for(POLLIN);
}

bool ConnectionStream::is_writable() const {
    return wait_for(POLLOUT);
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    if (head_at_ < head_.size()) {
        // A read never spans head and body: with 10 head bytes left and `size` 50 it returns 10.
        std::size_t n = std::min(size, head_.size() - head_at_);
        std::copy_n(head_.data() + head_at_, n, ptr);
        head_at_ += n;
        return static_cast<ssize_t>(n);
    }
    for (;;) {
        if (!wait_for(POLLIN)) return -1;
        ssize_t n = ::recv(fd_, ptr, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // Counts body bytes only; the server compares the total with Content-Length before reusing
        // the connection.
        if (n > 0) body_read_ += static_cast<std::uint64_t>(n);
        return n;
    }
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    for (;;) {
        if (!wait_for(POLLOUT)) return -1;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE. Fewer than
        // `size` bytes may be taken.
        ssize_t n = ::send(fd_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return n;
    }
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    loopback::socket_address(fd_, true, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    loopback::socket_address(fd_, false, ip, port);
}

bool ConnectionStream::wait_for(short events) const {
    pollfd p{fd_, events, 0};
    int rc;
    do {
        // An interrupted wait starts over with the full time-out.
        rc = ::poll(&p, 1, static_cast<int>(timeout_.count()));
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

}  // namespace kelmo::gui
