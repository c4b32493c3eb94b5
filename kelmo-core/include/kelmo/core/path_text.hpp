#pragma once
// Checks on texts that name files before any of them reaches the operating system.

#include <string_view>

#include "kelmo/core/error.hpp"

namespace kelmo {

// The operating system reads a path up to its first NUL, so a path text holding one would name another file
// than the one reported or recorded. Fails with "<what> contains a NUL character".
Status check_path_has_no_nul(std::string_view what, std::string_view path);

}  // namespace kelmo
