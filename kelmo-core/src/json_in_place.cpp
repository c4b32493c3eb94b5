#include "kelmo/core/json_in_place.hpp"

#include <cstdint>
#include <cstring>

#include "json_words.hpp"

namespace kelmo::json {
namespace {

// Writes the escape of `c` (`words::escape_size(c)` bytes) at `out`.
void write_escape(unsigned char c, char* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out[0] = '\\';
    switch (c) {
        case '"':
            out[1] = '"';
            return;
        case '\\':
            out[1] = '\\';
            return;
        case '\b':
            out[1] = 'b';
            return;
        case '\t':
            out[1] = 't';
            return;
        case '\n':
            out[1] = 'n';
            return;
        case '\f':
            out[1] = 'f';
            return;
        case '\r':
            out[1] = 'r';
            return;
        default:
            out[1] = 'u';
            out[2] = '0';
            out[3] = '0';
            out[4] = kHex[c >> 4];
            out[5] = kHex[c & 0xF];
    }
}

}  // namespace

std::size_t quoted_size(std::string_view text) {
    std::size_t size = text.size() + 2;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        if (end - p >= 8 && !words::needs_escape(words::at(p))) {
            p += 8;
            continue;
        }
        const auto c = static_cast<unsigned char>(*p++);
        if (words::byte_needs_escape(c)) size += words::escape_size(c) - 1;
    }
    return size;
}

// From the back, the write position never falls behind the read position (every byte becomes one or more),
// so each write lands on bytes already read.
void write_quoted_from_back(std::string_view text, char* out) {
    const char* begin = text.data();
    std::size_t read = text.size();
    char* write = out + quoted_size(text);
    *--write = '"';
    while (read > 0) {
        // The run of bytes that pass unchanged, ending at `read`.
        std::size_t start = read;
        while (start >= 8 && !words::needs_escape(words::at(begin + start - 8))) start -= 8;
        while (start > 0 && !words::byte_needs_escape(static_cast<unsigned char>(begin[start - 1]))) --start;
        write -= read - start;
        std::memmove(write, begin + start, read - start);
        read = start;
        if (read == 0) break;
        const auto c = static_cast<unsigned char>(begin[--read]);
        write -= words::escape_size(c);
        write_escape(c, write);
    }
    *--write = '"';
}

}  // namespace kelmo::json
