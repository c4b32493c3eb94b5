#pragma once
// Who may speak to an HTTP server on 127.0.0.1: a request whose Host names another server (a DNS rebinding
// page) or whose Origin is another site's is refused before anything is read. Both loopback servers, the
// local service and the desktop's browser bridge, check their headers here.

#include <optional>
#include <string_view>

namespace kelmo::loopback {

// The Host header of a request to this machine's server on `port`: "127.0.0.1:<port>" or
// "localhost:<port>", nothing else.
bool names_this_server(std::string_view host, int port);

// An Origin of a page served over plain HTTP from this machine: "http://127.0.0.1" or "http://localhost",
// with no port or a port up to 65535. With `port` given, only that port.
bool loopback_origin(std::string_view origin, std::optional<int> port = std::nullopt);

}  // namespace kelmo::loopback
