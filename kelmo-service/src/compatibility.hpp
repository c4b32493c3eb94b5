#pragma once
// What the service tells its clients about versions, in the compatibility headers of every answer and in the
// capabilities: it serves every client version (none is refused or warned), the oldest one it was made for
// is the minimum, and its own version is the latest.

#include <string_view>

#include "kelmo/build_settings.hpp"

namespace kelmo::service {

inline constexpr std::string_view kMinimumSupportedVersion = "0.0.1";
inline constexpr std::string_view kLatestClientVersion = kVersion;
inline constexpr std::string_view kCompatibilityPolicy = "accept-all";

}  // namespace kelmo::service
