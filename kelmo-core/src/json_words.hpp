#pragma once

// Eight bytes at a time over JSON text: the bulk of a long string (a whole result file answered as one
// string) needs no escape and is passed a word at a time by the writer, the reader and the in-place writer.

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
    return (any_below(word, 0x20) | any_below(word ^ (kOnes * '"'), 1) | any_below(word ^ (kOnes * '\\'), 1)) != 0;
}

inline std::uint64_t at(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

}  // namespace kelmo::json::words
