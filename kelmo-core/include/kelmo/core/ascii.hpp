#pragma once
// Text rules that look at ASCII only: letter case of A-Z and a-z, hexadecimal digits, and the six white-space
// bytes of the C locale (blank, tab, line feed, vertical tab, form feed, carriage return). Every other byte,
// UTF-8 included, is kept as it is and never matches.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelmo {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// The value of a hexadecimal digit (either case), or -1 for any other byte.
constexpr int ascii_hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
constexpr bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A copy with the ASCII letters in lower (upper) case.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Comparisons that ignore the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
// Where `needle` first stands in `text`, or npos; an empty needle stands at 0.
std::size_t ascii_ifind(std::string_view text, std::string_view needle);

// The text without ASCII white space at the start, or at both ends.
std::string_view trim_ascii_space_start(std::string_view text);
std::string_view trim_ascii_space(std::string_view text);

}  // namespace kelmo
