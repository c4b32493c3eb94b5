/*
 * Matches host and origin text against one list of loopback names, exactly and with letter case
 * counting; no name is ever looked up.
 */
#include "kelmo/loopback/guard.hpp"

#include <charconv>
#include <string>

namespace kelmo::loopback {
namespace {

constexpr std::string_view kLoopbackNames[] = {"127.0.0.1", "localhost"};

// The port of ":<digits>", when they are a port number.
std::optional<int> port_of(std::string_view rest) {
    if (rest.size() < 2 || rest.front() != ':') return std::nullopt;
    const auto digits = rest.substr(1);
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    int port = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // Digits too large for an int come back as an error, and 65536 fails the range test; 0 and
    // leading zeros pass.
    if (error != std::errc() || end != digits.data() + digits.size() || port > 65535) return std::nullopt;
    return port;
}

}  // namespace

bool names_this_server(std::string_view host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    // The equal sizes leave no room between name and suffix: for port 80, "localhost.x:80" starts
    // and ends right but is refused.
    for (std::string_view name : kLoopbackNames)
        if (host.size() == name.size() + suffix.size() && host.starts_with(name) && host.ends_with(suffix))
            return true;
    return false;
}

bool loopback_origin(std::string_view origin, std::optional<int> port) {
    constexpr std::string_view kScheme = "http://";
    if (!origin.starts_with(kScheme)) return false;
    origin.remove_prefix(kScheme.size());
    for (std::string_view name : kLoopbackNames) {
        if (!origin.starts_with(name)) continue;
        const auto rest = origin.substr(name.size());
        if (port) return rest == ":" + std::to_string(*port);
        return rest.empty() || port_of(rest).has_value();
    }
    return false;
}

}  // namespace kelmo::loopback
