#pragma once
// A client connection that the test drives byte by byte, to play a slow, odd or hostile client against a
// service on 127.0.0.1.
//
//     RawConnection slow(port);
//     slow.send("POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n");
//     auto answer = slow.read_answer();  // status 0 when none came

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "service_fixture.hpp"

namespace kelmo::service::testing {

class RawConnection {
  public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(RawConnection&& other) noexcept;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False once the service no longer takes bytes (it closed or reset the connection).
    bool send(std::string_view bytes);
    // The next whole answer (its head and a body of Content-Length bytes); status 0 when the connection
    // ended first or nothing came within `wait` (a guard against a hung test, never a time the test checks).
    Reply read_answer(std::chrono::seconds wait = std::chrono::seconds(60));
    // True once the service has closed its end (every byte before that is read and dropped).
    bool closed_by_service(std::chrono::seconds wait = std::chrono::seconds(60));
    // True once the service has ended the connection (closed or reset it) while this end reads nothing: for
    // a client that never takes its answer.
    bool ended_unread(std::chrono::seconds wait = std::chrono::seconds(60));
    // The port of this end, as the service sees it.
    int local_port() const;

  private:
    // More bytes into `received_`; false at the end of the connection or after `wait`.
    bool receive(std::chrono::seconds wait);
    // One read of what has come within `wait`: its size, 0 at the end, -1 on a failure, -2 when nothing came.
    ssize_t read_some(char* buffer, std::size_t size, std::chrono::seconds wait);

    int fd_ = -1;
    std::string received_;
};

// "Host: 127.0.0.1:PORT\r\n", the one line every request to the service needs.
std::string host_line(int port);

}  // namespace kelmo::service::testing
