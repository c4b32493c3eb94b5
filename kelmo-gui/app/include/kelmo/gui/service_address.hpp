#pragma once
// The cloud service's address for this run. `KELMO_SERVICE_URL` names another service than the build's
// (the local `kelmo-service`, "http://127.0.0.1:8787"): an https address, or http on a loopback host, with
// at most a port, never a path, query or login. Unset, the build's host over https stays the address.

#include <optional>
#include <string>
#include <string_view>

#include "kelmo/core/error.hpp"

namespace kelmo::gui {

inline constexpr const char* kServiceUrlVariable = "KELMO_SERVICE_URL";

struct ServiceAddress {
    std::string url;   // "http://127.0.0.1:8787", no trailing slash
    std::string host;  // "127.0.0.1"
    bool https = false;
};

// Checks a setting's text ("KELMO_SERVICE_URL must be ..." otherwise).
Result<ServiceAddress> parse_service_address(std::string_view text);

// The variable's address, none when it is unset or empty; a wrong one fails.
Result<std::optional<ServiceAddress>> service_address_setting();

}  // namespace kelmo::gui
