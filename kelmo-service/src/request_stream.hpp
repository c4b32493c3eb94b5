#pragma once
// One whole request as cpp-httplib reads it: the bytes the front already took off the connection, then the
// end; the answer goes straight to the connection's socket, every wait for it bounded.

#include <httplib.h>

#include <chrono>
#include <string>
#include <string_view>

namespace kelmo::service {

// The address and port of the socket's peer (or its own end), as text and number; unchanged on failure.
void socket_address(int fd, bool peer, std::string& ip, int& port);

class RequestStream final : public httplib::Stream {
  public:
    RequestStream(int fd, std::string_view request, std::chrono::milliseconds write_timeout)
        : fd_(fd), request_(request), timeout_(write_timeout) {}

    bool is_readable() const override { return at_ < request_.size(); }
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

  private:
    int fd_;
    std::string_view request_;
    std::size_t at_ = 0;
    std::chrono::milliseconds timeout_;
    bool answering_ = false;
};

}  // namespace kelmo::service
