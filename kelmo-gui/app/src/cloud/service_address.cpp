/*
 * Reads the service's address from an environment variable and reduces it to an origin. The text
 * goes through parse_web_url first, so the checks work on a lower-case scheme and a normalised
 * host, and the first one that fails gives the reason in the error.
 */
#include "kelmo/gui/service_address.hpp"

#include <cstdlib>

#include "kelmo/gui/web_url.hpp"

namespace kelmo::gui {

Result<ServiceAddress> parse_service_address(std::string_view text) {
    auto refused = [&](std::string_view why) {
        return fail(std::string(kServiceUrlVariable) +
                    " must be an https address or http on 127.0.0.1, localhost "
                    "or [::1], without path, query or login (" +
                    std::string(why) + "): " + std::string(text));
    };
    auto url = parse_web_url(text);
    if (!url) return refused(url.error().message());
    if (url->scheme != "http" && url->scheme != "https") return refused("another scheme");
    if (!url->host || url->host->empty()) return refused("no host");
    const auto& host = *url->host;
    const bool loopback = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
    if (url->scheme == "http" && !loopback) return refused("http beyond this machine");
    if (!url->username.empty() || !url->password.empty()) return refused("a login");
    // Query and fragment are tested for presence, so a bare '?' at the end is refused too.
    if ((url->path != "/" && !url->path.empty()) || url->query || url->fragment)
        return refused("a path or query");
    std::string origin = url->scheme + "://" + host;
    if (url->port) origin += ":" + std::to_string(*url->port);
    return ServiceAddress{origin, host, url->scheme == "https"};
}

Result<std::optional<ServiceAddress>> service_address_setting() {
    const char* value = std::getenv(kServiceUrlVariable);
    // Unset and empty both mean no setting, while a value that does not parse is an error.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return TRY(parse_service_address(value));
}

}  // namespace kelmo::gui
