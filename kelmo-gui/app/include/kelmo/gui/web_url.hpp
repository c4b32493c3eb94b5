#pragma once
// Absolute and relative URLs as the WHATWG URL standard parses them, as far as the cloud commands need:
// schemes lower-cased, special schemes (http, https, ws, wss, ftp, file) with their default ports dropped,
// hosts lower-cased and IDNA-mapped, IPv4 hosts in any of the standard's short forms written dotted-decimal,
// IPv6 hosts in their shortest form in brackets, paths with dot segments resolved, and the standard's
// percent-encode sets. Errors carry the parser's description ("relative URL without a base").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelmo/core/error.hpp"

namespace kelmo::gui {

struct WebUrl {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;    // serialized host; none for URLs without one (mailto:)
    std::optional<std::uint16_t> port;  // none for the scheme's default port
    std::string path;                   // "/a/b" for hierarchical URLs, the opaque path otherwise
    std::optional<std::string> query;   // without "?"
    std::optional<std::string> fragment;

    bool special() const;
    // The port that is used: the given one, else the scheme's default (0 when it has none).
    std::uint16_t effective_port() const;
    // The whole URL as text.
    std::string href() const;
    // The URL without its fragment: what goes on the wire.
    std::string request_target() const;
    // Same scheme, host and port.
    bool same_origin(const WebUrl& other) const;
};

// Parses `input`, relative to `base` when given.
Result<WebUrl> parse_web_url(std::string_view input, const WebUrl* base = nullptr);

// Parses a host as the standard does for special schemes: "[...]" as IPv6, numbers as IPv4, else a domain.
Result<std::string> parse_special_host(std::string_view input);

}  // namespace kelmo::gui
