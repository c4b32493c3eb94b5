#pragma once
// Small helpers private to the acoustic analysis.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace kelmo::analysis_detail {

// An operating-system error as the messages show it: "No such file or directory (os error 2)".
inline std::string system_error_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
}
inline std::string errno_text(int error) {
    return system_error_text(std::error_code(error, std::generic_category()));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace kelmo::analysis_detail
