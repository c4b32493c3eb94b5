#pragma once
// Reading a text file the user names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"

namespace kelmo::gui {

// The whole file as text: "reading {path} failed: " and the cause otherwise (invalid UTF-8 included). Like
// every file these commands read, it must be a regular file of at most `hw::kMaxFileTextBytes`.
Result<std::string> read_text_file(const std::string& path);

// The command's answer: the same text as its JSON string literal, exactly json::quote(*read_text_file(path)),
// or the same failure. The file is escaped piece by piece as it is read.
Result<std::string> read_text_file_literal(const std::string& path);

}  // namespace kelmo::gui
