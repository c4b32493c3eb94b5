/*
 * Replaces percent escapes with bytes in one pass from left to right: `%XX` gives one raw byte,
 * `%uXXXX` a code unit written as UTF-8. An escape that is cut short or has a wrong digit is no
 * error: its percent sign is copied and the scan goes on. Output is not scanned again, so `%2541`
 * gives `%41`.
 */
#include "kelmo/loopback/percent_decode.hpp"

#include <cstddef>
#include <cstdint>

namespace kelmo::loopback {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of `digits` hexadecimal digits at `at`, or -1 when they are not all there.
long hex_number(std::string_view text, std::size_t at, std::size_t digits) {
    // The subtraction is unsigned, so `at` may not pass the end of the text; both calls below
    // reach the end at most.
    if (text.size() - at < digits) return -1;
    long value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int digit = hex_value(text[at + i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// A UTF-16 surrogate stands for no character alone and gives nothing, as the library has it.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code >= 0xD800 && code < 0xE000) return;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        // Three bytes are enough, as four digits end at 0xFFFF: `%u20AC` becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && at + 1 < text.size() && text[at + 1] == 'u') {
            if (const long code = hex_number(text, at + 2, 4); code >= 0) {
                append_utf8(out, static_cast<std::uint32_t>(code));
                // With the loop's own step this passes all six characters.
                at += 5;
                continue;
            }
        } else if (text[at] == '%') {
            if (const long byte = hex_number(text, at + 1, 2); byte >= 0) {
                out += static_cast<char>(byte);
                at += 2;
                continue;
            }
        }
        out += text[at];
    }
    return out;
}

}  // namespace kelmo::loopback
