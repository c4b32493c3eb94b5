#pragma once
// Small helpers private to the acoustic analysis.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace kelmo::analysis_detail {

// x rounded to the nearest integer, halves away from zero, as an unsigned count: a negative or NaN value
// gives 0, a value beyond the largest count gives the largest count.
inline std::uint64_t rounded_count(double x) {
    if (!(x > 0.0)) return 0;
    const double r = std::round(x);
    if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

// Copy with the ASCII letters A-Z changed to lower case; every other byte is kept.
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

// The shortest decimal that reads back as the same double, never in exponent form, without a point for whole
// values; "NaN", "inf" and "-inf" for the others.
inline std::string decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    return std::string(buffer, end);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace kelmo::analysis_detail
