#pragma once
// One request's view of its connection, for cpp-httplib's request handling: the head, already complete in
// the socket, is read in one piece; the body straight from the socket; every wait is bounded; nothing past
// the request is read, so the connection can wait for its next request elsewhere.

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace kelmo::gui {

class ConnectionStream final : public httplib::Stream {
  public:
    ConnectionStream(int fd, std::chrono::milliseconds io_timeout) : fd_(fd), timeout_(io_timeout) {}

    // Takes the request head of `bytes` bytes off the socket.
    bool take_head(std::size_t bytes);
    // What was read past the head.
    std::uint64_t body_bytes_read() const { return body_read_; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

  private:
    // Ready for `events`, or failed (so that the next call reports it), within the time-out.
    bool wait_for(short events) const;

    int fd_;
    std::chrono::milliseconds timeout_;
    std::string head_;
    std::size_t head_at_ = 0;
    std::uint64_t body_read_ = 0;
};

}  // namespace kelmo::gui
