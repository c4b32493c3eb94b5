/*
 * Parses absolute and relative URLs into WebUrl and writes them back as text, largely along the
 * lines of the WHATWG URL standard. parse_web_url trims the input, looks for a scheme and hands
 * the rest to parse_relative or parse_authority_and_rest, or stores it as an opaque path. A
 * relative reference starts from a copy of the base and goes on to the authority parser when it
 * names its own host. Hosts of special schemes pass through parse_special_host, which yields a
 * domain, a dotted IPv4 address or a bracketed IPv6 one. Components are stored already encoded, so
 * the writers only join them.
 */
#include "kelmo/gui/web_url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <charconv>
#include <vector>

#include "kelmo/core/ascii.hpp"
#include "kelmo/gui/assets.hpp"

namespace kelmo::gui {

namespace {

constexpr std::string_view kSpecial[] = {"http", "https", "ws", "wss", "ftp", "file"};

// 0 stands for no default, as for "file" and for schemes that are not special.
std::uint16_t default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return 0;
}

bool is_special(std::string_view scheme) {
    for (auto s : kSpecial)
        if (s == scheme) return true;
    return false;
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The sets differ only in the printable ASCII they escape; control characters, DEL and bytes from
// 0x80 up are escaped under each of them.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so escapes already in the input stay as they are, and encoding a
// text twice gives the same result as encoding it once.
bool needs_encoding(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c >= 0x7F) return true;
    auto in = [c](std::string_view chars) {
        return chars.find(static_cast<char>(c)) != std::string_view::npos;
    };
    switch (set) {
        case EncodeSet::C0:
            return false;
        case EncodeSet::Fragment:
            return in(" \"<>`");
        case EncodeSet::Query:
            return in(" \"#<>");
        case EncodeSet::SpecialQuery:
            return in(" \"#<>'");
        case EncodeSet::Path:
            return in(" \"#<>?`{}");
        case EncodeSet::Userinfo:
            return in(" \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

// Works byte by byte, so a character of several UTF-8 bytes becomes as many escapes: "é" is
// written %C3%A9.
std::string percent_encode(std::string_view text, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, set)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// IPv4 -----------------------------------------------------------------------------------------------------

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. None when it is no number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    // Only a bare "0x" or "0X" is empty by now, and it counts as 0.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        // Stays -1 for a character outside the radix, so "08", read as octal, is no number.
        int digit = -1;
        if (radix == 16 && is_hex(c)) digit = ascii_hex_value(c);
        if (radix == 10 && is_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        if (digit < 0) return std::nullopt;
        // The cap below keeps `value` under 2^40, so multiplying by at most 16 fits in 64 bits,
        // yet it lies above the largest limit of 2^32 in parse_ipv4.
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: too large either way
    }
    return value;
}

// Gives one piece more than there are dots, so the result is never empty and callers may use
// back(). "1.2." gives "1", "2" and "".
std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = host.find('.', start);
        parts.push_back(
            host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Decides whether a host has to be an IPv4 address. Only the last label counts, after one trailing
// dot is dropped: "a.1" goes to parse_ipv4 and fails there instead of being taken for a domain.
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    // Digits alone are enough, even when they form no valid number: "09" counts here and is then
    // refused by parse_ipv4.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
           (last[1] == 'x' || last[1] == 'X');
}

// Takes one to four parts, of which the last fills all the bytes the others leave. For "127.1" the
// last part must be below 2^24, and 1 + (127 << 24) is written 127.0.0.1.
Result<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return fail("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail("invalid IPv4 address");
    // The shift is defined because there are one to four numbers here, giving limits from 2^32
    // down to 2^8.
    const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// IPv6 -----------------------------------------------------------------------------------------------------

// The dotted IPv4 address that ends an IPv6 address, from input[i] to the end, into the two pieces from
// `piece` on (which it moves past them); false unless it is four decimal numbers of at most 255 without
// leading zeros.
bool read_ipv4_tail(std::string_view input, std::size_t i, std::array<std::uint16_t, 8>& address,
                    std::size_t& piece) {
    std::size_t numbers_seen = 0;
    while (i < input.size()) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
            if (input[i] == '.' && numbers_seen < 4) {
                ++i;
            } else {
                return false;
            }
        }
        if (i >= input.size() || !is_digit(input[i])) return false;
        while (i < input.size() && is_digit(input[i])) {
            std::uint32_t n = static_cast<std::uint32_t>(input[i] - '0');
            if (!ipv4_piece) {
                ipv4_piece = n;
            } else if (*ipv4_piece == 0) {
                return false;
            } else {
                ipv4_piece = *ipv4_piece * 10 + n;
            }
            // Tested after each digit, so the number stays small however many digits follow.
            if (*ipv4_piece > 255) return false;
            ++i;
        }
        // Two numbers share a piece, the first ending up in the high byte: "1.2" gives 0x0102. The
        // piece has to be zero beforehand.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
    }
    return numbers_seen == 4;
}

// The `pieces` pieces read, of which those from `compress` on came after the "::", with the latter moved to
// the end of the address: the zeros the "::" stands for come between.
void expand_compressed(std::array<std::uint16_t, 8>& address, std::size_t pieces, std::size_t compress) {
    // "1::2" arrives as the pieces 1, 0, 2 with `compress` 2, so one swap exchanges address[2] and
    // address[7]. Working from the back keeps a piece that is still to be moved from being
    // displaced when the two ranges overlap.
    std::size_t swaps = pieces - compress;
    std::size_t piece = 7;
    while (piece != 0 && swaps > 0) {
        std::swap(address[piece], address[compress + swaps - 1]);
        --piece;
        --swaps;
    }
}

// Takes the text between the brackets. `piece` is the next piece to fill and `compress` the index
// just after the "::", which may occur once.
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t i = 0;
    auto bad = [] { return fail("invalid IPv6 address"); };
    if (i < input.size() && input[i] == ':') {
        if (input.size() < 2 || input[1] != ':') return bad();
        i += 2;
        // The "::" takes a piece of its own, left at zero, so it stands for at least one zero
        // piece and cannot be added to eight written ones.
        compress = ++piece;
    }
    while (i < input.size()) {
        if (piece == 8) return bad();
        if (input[i] == ':') {
            if (compress) return bad();
            ++i;
            compress = ++piece;
            continue;
        }
        std::uint32_t value = 0;
        std::size_t length = 0;
        // Reads four digits at most; a fifth is neither '.' nor ':' and is refused below.
        while (length < 4 && i < input.size() && is_hex(input[i])) {
            value = value * 16 + static_cast<std::uint32_t>(ascii_hex_value(input[i]));
            ++i;
            ++length;
        }
        if (i < input.size() && input[i] == '.') {
            if (length == 0) return bad();
            // The digits before the dot were read as hexadecimal, so the tail is read again from
            // where they began. It fills two pieces, hence the bound of 6.
            if (piece > 6 || !read_ipv4_tail(input, i - length, address, piece)) return bad();
            break;
        }
        if (i < input.size() && input[i] == ':') {
            ++i;
            // After a colon another piece or the second colon of "::" must come: "1:" is refused,
            // "1::" goes on.
            if (i >= input.size()) return bad();
        } else if (i < input.size()) {
            return bad();
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        expand_compressed(address, piece, *compress);
    } else if (piece != 8) {
        return bad();
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written "::".
    std::size_t best_start = 8, best_len = 0;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        // The strict comparison keeps the first of equally long runs. Without any run best_start
        // stays 8, an index the loop below does not reach.
        if (j - i > best_len && j - i >= 2) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        // Skips the rest of the run that the "::" already stands for.
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            // A piece written before the run has already added its colon, so one more completes
            // the "::", as in "1:" followed by ":". At the very start both are still needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, address[i], 16);
        (void)ec;
        out.append(buf, end);
        if (i != 7) out += ':';
    }
    return out + "]";
}

// Domains --------------------------------------------------------------------------------------------------

Result<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Common names are answered here without opening ICU.
    if (ascii && domain.find("xn--") == std::string::npos) {
        std::string out;
        for (char c : domain) out += ascii_lower(c);
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Non-transitional processing keeps a letter such as "ß" instead of turning it into "ss".
    UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) return fail("invalid international domain name");
    // ICU reports an overflow as a failed status when the result is longer than the capacity it is
    // given, so such a name is refused below.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                            out.data(), static_cast<int32_t>(out.size()), &info, &status);
    uidna_close(idna);
    // Hyphen placement and label lengths are not held against a domain, as the standard's "beStrict" is off.
    const std::uint32_t lenient = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // `status` tells whether the call worked and info.errors what is wrong with the name. `length`
    // may be used only once both have been checked.
    if (U_FAILURE(status) || (info.errors & ~lenient) != 0) return fail("invalid international domain name");
    out.resize(static_cast<std::size_t>(length));
    return out;
}

bool forbidden_domain_char(unsigned char c) {
    // '%' is in the list, so an escape still present after decoding is refused in the host of a
    // special scheme. The hosts of other schemes stay encoded, and parse_authority_and_rest
    // exempts it there.
    if (c <= 0x20 || c == 0x7F) return true;
    return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// Parsing --------------------------------------------------------------------------------------------------

bool is_slash(char c, bool special) {
    return c == '/' || (special && c == '\\');
}

// Resolves "." and ".." segments and encodes each segment; `segments` starts from the base's.
void push_path(std::vector<std::string>& segments, std::string_view path, bool special) {
    // For "a/../b/" the "a" is pushed and popped, "b" is pushed, and the empty text after the last
    // slash becomes an empty segment, which join_path turns into the final slash. An empty `path`
    // gives one empty segment too, so at least one segment is present afterwards.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_slash(path[end], special)) ++end;
        std::string segment(path.substr(start, end - start));
        std::string lowered;
        for (char c : segment) lowered += ascii_lower(c);
        const bool last = end >= path.size();
        // Escaped dots count as dots in either case, so "%2E." climbs like "..".
        if (lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e") {
            // At the root there is nothing to remove and the ".." is simply dropped.
            if (!segments.empty()) segments.pop_back();
            // A final ".." or "." names a directory, so the path must end in a slash: "a/b/.."
            // becomes "/a/".
            if (last) segments.emplace_back();
        } else if (lowered == "." || lowered == "%2e") {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(percent_encode(segment, EncodeSet::Path));
        }
        if (last) break;
        start = end + 1;
    }
}

std::string join_path(const std::vector<std::string>& segments) {
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    return out.empty() ? "/" : out;
}

// Undoes join_path: "/a/b" gives "a" and "b", and "/" gives one empty segment. A path that is not
// empty is taken to begin with '/', as its first character is dropped unread.
std::vector<std::string> split_path(std::string_view serialized) {
    std::vector<std::string> segments;
    if (serialized.empty()) return segments;
    serialized.remove_prefix(1);
    std::size_t start = 0;
    for (;;) {
        auto slash = serialized.find('/', start);
        segments.emplace_back(serialized.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

// Splits "path?query#fragment" into its three parts and sets query and fragment on `url`.
std::string_view take_query_and_fragment(std::string_view rest, WebUrl& url) {
    // The fragment comes off first because a '?' behind the '#' belongs to it: "a#b?c" has no
    // query. An empty part is kept apart from an absent one, so "a#" has an empty fragment.
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    } else {
        // `url` may be a copy of the base, whose fragment must not carry over.
        url.fragment.reset();
    }
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query = percent_encode(rest.substr(question + 1),
                                   url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        rest = rest.substr(0, question);
    } else {
        url.query.reset();
    }
    return rest;
}

// The authority and everything after it, for a URL that has one.
Result<WebUrl> parse_authority_and_rest(WebUrl url, std::string_view rest) {
    const bool special = url.special();
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end], special) && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last '@' ends the login: in "a@b@c" the host is c and the username becomes a%40b.
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        // The first colon divides the login, and later ones are escaped as part of the password.
        // Without a colon substr(0, npos) takes the whole as the username.
        auto colon = userinfo.find(':');
        url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos)
            url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    // A colon before the ']' is part of an IPv6 address: "[::1]" has no port, "[::1]:80" has one.
    auto bracket_end = authority.rfind(']');
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && (bracket_end == std::string_view::npos || colon > bracket_end)) {
        host_text = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
    }
    if (host_text.empty()) {
        if (special && url.scheme != "file") return fail("empty host");
        if (!url.username.empty() || port_text) return fail("empty host");
        // An empty host and no host are written differently: request_target puts "//" before the
        // path for the first but not for the second.
        url.host = url.scheme == "file" ? std::nullopt : std::optional<std::string>("");
    } else if (special) {
        url.host = TRY(parse_special_host(host_text));
        if (url.scheme == "file" && url.host == "localhost") url.host.reset();
    } else if (host_text.front() == '[') {
        if (host_text.back() != ']') return fail("invalid IPv6 address");
        url.host = serialize_ipv6(TRY(parse_ipv6(host_text.substr(1, host_text.size() - 2))));
    } else {
        for (char c : host_text)
            if (c != '%' && forbidden_domain_char(static_cast<unsigned char>(c)) && c != ' ')
                return fail("invalid domain character");
        url.host = percent_encode(host_text, EncodeSet::C0);
    }
    // A colon with nothing behind it counts as no port.
    if (port_text && !port_text->empty()) {
        std::uint32_t port = 0;
        for (char c : *port_text) {
            if (!is_digit(c)) return fail("invalid port number");
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            // Tested after each digit, so `port` cannot overflow. Leading zeros are accepted: 0080
            // is 80.
            if (port > 65535) return fail("invalid port number");
        }
        if (port != default_port(url.scheme) || !special) url.port = static_cast<std::uint16_t>(port);
    }
    rest = take_query_and_fragment(rest, url);
    std::vector<std::string> segments;
    // The authority ended at a slash, '?' or '#' or at the end of the text, so the rest is now
    // empty or starts with the slash that substr(1) drops.
    if (!rest.empty()) push_path(segments, rest.substr(1), special);
    url.path = special || !segments.empty() ? join_path(segments) : "";
    return url;
}

Result<WebUrl> parse_relative(std::string_view rest, const WebUrl& base) {
    WebUrl url = base;
    const bool special = url.special();
    if (rest.size() >= 2 && is_slash(rest[0], special) && is_slash(rest[1], special)) {
        // parse_authority_and_rest sets login and port only when the text has them, so the base's
        // must be cleared first. Host, path, query and fragment it replaces in any case.
        url.username.clear();
        url.password.clear();
        url.port.reset();
        return parse_authority_and_rest(std::move(url), rest.substr(2));
    }
    // Replaces the copied query and fragment. Where the reference has no path, the base's path
    // stays and its query is put back unless a new one was given: "" and "#x" keep the query, "?q"
    // replaces it.
    std::string_view path = take_query_and_fragment(rest, url);
    if (rest.empty() || rest.front() == '?' || rest.front() == '#') {
        if (rest.empty() || rest.front() == '#') url.query = base.query;
        if (rest.empty()) url.fragment.reset();
        return url;
    }
    std::vector<std::string> segments;
    // `path` cannot be empty here, because a `rest` that is empty or starts with '?' or '#' has
    // returned above.
    if (is_slash(path.front(), special)) {
        push_path(segments, path.substr(1), special);
    } else {
        segments = split_path(base.path);
        // A relative path replaces what follows the base's final slash: "c" against "/a/b" gives
        // "/a/c".
        if (!segments.empty()) segments.pop_back();
        push_path(segments, path, special);
    }
    url.path = join_path(segments);
    return url;
}

}  // namespace

bool WebUrl::special() const {
    return is_special(scheme);
}

std::uint16_t WebUrl::effective_port() const {
    return port ? *port : default_port(scheme);
}

// Leaves out the fragment, which HTTP does not send to a server; href adds it.
std::string WebUrl::request_target() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    out += path;
    if (query) out += "?" + *query;
    return out;
}

std::string WebUrl::href() const {
    return request_target() + (fragment ? "#" + *fragment : "");
}

bool WebUrl::same_origin(const WebUrl& other) const {
    // Comparing effective ports makes an unset port equal to the scheme's default set explicitly.
    return scheme == other.scheme && host == other.host && effective_port() == other.effective_port();
}

Result<std::string> parse_special_host(std::string_view input) {
    if (input.empty()) return fail("empty host");
    if (input.front() == '[') {
        if (input.back() != ']') return fail("invalid IPv6 address");
        return serialize_ipv6(TRY(parse_ipv6(input.substr(1, input.size() - 2))));
    }
    // Decoding and mapping come before the checks, so these see the final name: full-width digits,
    // for one, are ASCII digits by the time ends_in_number looks at them.
    std::string ascii = TRY(domain_to_ascii(percent_decode(input)));
    if (ascii.empty()) return fail("empty host");
    for (char c : ascii)
        if (forbidden_domain_char(static_cast<unsigned char>(c))) return fail("invalid domain character");
    if (ends_in_number(ascii)) return parse_ipv4(ascii);
    return ascii;
}

Result<WebUrl> parse_web_url(std::string_view input, const WebUrl* base) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    // Tabs and line breaks are dropped wherever they stand, not only at the ends. `cleaned` must
    // outlive `text`, which is a view of it.
    std::string cleaned;
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    std::string_view text = cleaned;

    std::size_t colon = 0;
    // A scheme is a letter followed by letters, digits, '+', '-' or '.' up to a colon. So "a/b:c"
    // has none, while "example.com:80" reads as the scheme example.com with the opaque path 80.
    bool has_scheme = !text.empty() && is_alpha(text[0]);
    if (has_scheme) {
        while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) || text[colon] == '+' ||
                                       text[colon] == '-' || text[colon] == '.'))
            ++colon;
        has_scheme = colon < text.size() && text[colon] == ':';
    }
    if (!has_scheme) {
        if (!base) return fail("relative URL without a base");
        return parse_relative(text, *base);
    }
    WebUrl url;
    for (char c : text.substr(0, colon)) url.scheme += ascii_lower(c);
    std::string_view rest = text.substr(colon + 1);
    if (url.special()) {
        // "https:b" is relative to a base that is also https; without a base, or with one of
        // another scheme, b is read as the host.
        if (base && base->scheme == url.scheme && (rest.empty() || !is_slash(rest.front(), true)))
            return parse_relative(rest, *base);
        if (url.scheme == "file") {
            // "file://host/path" or "file:///path": an empty host is no host.
            if (rest.size() >= 2 && is_slash(rest[0], true) && is_slash(rest[1], true)) rest.remove_prefix(2);
        } else {
            while (!rest.empty() && is_slash(rest.front(), true)) rest.remove_prefix(1);
        }
        return parse_authority_and_rest(std::move(url), rest);
    }
    if (rest.starts_with("//")) return parse_authority_and_rest(std::move(url), rest.substr(2));
    // An opaque path (mailto:someone@example.com): no host.
    rest = take_query_and_fragment(rest, url);
    url.path = percent_encode(rest, EncodeSet::C0);
    return url;
}

}  // namespace kelmo::gui
