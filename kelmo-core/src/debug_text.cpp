#include "kelmo/core/debug_text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "kelmo/core/utf8.hpp"

namespace kelmo {
namespace {

// The code point of the well-formed sequence of `length` bytes at `i`.
std::uint32_t code_point(std::string_view s, std::size_t i, std::size_t length) {
    const auto byte = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k]));
    };
    if (length == 1) return byte(i);
    static constexpr std::uint32_t kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
    std::uint32_t cp = byte(i) & kLeadMask[length];
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
    return cp;
}

// The escape a debug listing writes for a character, or none for one it shows as it is: the C0 and C1
// controls, DEL, and the line and paragraph separators, which would start a new line in what shows it.
std::optional<std::string> escape_of(std::uint32_t cp) {
    switch (cp) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\0':
            return "\\0";
        default:
            break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
        return fmt::format("\\u{{{:x}}}", cp);
    return std::nullopt;
}

}  // namespace

std::string debug_text(std::string_view s) {
    std::string out = "\"";
    out.reserve(s.size() + 2);
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t length = utf8_sequence_length(s, i);
        if (length == 0) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        if (auto escaped = escape_of(code_point(s, i, length))) {
            out += *escaped;
        } else {
            out.append(s.substr(i, length));
        }
        i += length;
    }
    out += '"';
    return out;
}

std::string line_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) return debug_text(text);
        const std::uint32_t cp = code_point(text, i, length);
        if (cp != '"' && cp != '\\' && escape_of(cp)) return debug_text(text);
        i += length;
    }
    return std::string(text);
}

}  // namespace kelmo
