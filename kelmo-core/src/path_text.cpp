/*
 * Fails a path holding a NUL, where C-string calls would cut it short.
 */
#include "kelmo/core/path_text.hpp"

#include <fmt/format.h>

namespace kelmo {

Status check_path_has_no_nul(std::string_view what, std::string_view path) {
    // An empty path passes.
    if (path.find('\0') != std::string_view::npos)
        return fail(fmt::format("{} contains a NUL character", what));
    return {};
}

}  // namespace kelmo
