#pragma once
// The bounded reader of every file a command reads by the user's word.

#include <filesystem>
#include <string>

#include "kelmo/core/error.hpp"

namespace kelmo::gui::detail {

// Every file a command reads by the user's word goes through the bounded reader: a regular file of at most
// `hw::kMaxFileTextBytes`, never a FIFO or device that would hang or flood the command.
Result<std::string> read_utf8_text(const std::filesystem::path& path);

}  // namespace kelmo::gui::detail
