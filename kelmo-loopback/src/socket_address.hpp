#pragma once
// The two ends of a connected socket, as cpp-httplib's streams report them.

#include <string>

namespace kelmo::loopback {

// The address and port of the socket's peer (or its own end), as text and number; unchanged on failure.
void socket_address(int fd, bool peer, std::string& ip, int& port);

}  // namespace kelmo::loopback
