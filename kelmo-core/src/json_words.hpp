#pragma once

// Eight bytes at a time over JSON text: the bulk of a long string (a whole result file answered as one
// string) needs no escape and is passed a word at a time by the writer, the reader and the in-place writer.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelmo::json::words {

// Whether one byte needs an escape: a control character, '"' or '\\'.
constexpr bool byte_needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// Whether any of the eight bytes of `word` needs an escape: a control character, '"' or '\\'.
constexpr bool needs_escape(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const auto any_below = [&](std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHigh; };
    return (any_below(word, 0x20) | any_below(word ^ (kOnes * '"'), 1) |
            any_below(word ^ (kOnes * '\\'), 1)) != 0;
}

// How many bytes the escape of `c` takes (`quote`'s escapes): the short forms where JSON has one, else
// "\u00XX".
constexpr std::size_t escape_size(unsigned char c) {
    switch (c) {
        case '"':
        case '\\':
        case '\b':
        case '\t':
        case '\n':
        case '\f':
        case '\r':
            return 2;
        default:
            return 6;
    }
}

// Whether all 32 bytes at `p` are ASCII that needs no escape. Compared as signed bytes, every byte from 0x80
// up is below 0x20 as well, so one comparison finds both control characters and the start of any non-ASCII
// character. In the compiler's vector types, which become the processor's vector instructions wherever it
// has them.
inline bool plain_ascii_32(const char* p) {
    using Bytes = signed char __attribute__((vector_size(16)));
    Bytes low, high;
    std::memcpy(&low, p, sizeof low);
    std::memcpy(&high, p + sizeof low, sizeof high);
    const auto marked =
        (low < 0x20) | (low == '"') | (low == '\\') | (high < 0x20) | (high == '"') | (high == '\\');
    std::uint64_t words[2];
    std::memcpy(words, &marked, sizeof words);
    return (words[0] | words[1]) == 0;
}

inline std::uint64_t at(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

}  // namespace kelmo::json::words
