#pragma once
// Small helpers private to the acoustic analysis.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace kelmo::analysis_detail {

// Copy with the ASCII letters A-Z changed to lower case; every other byte is kept.
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace kelmo::analysis_detail
