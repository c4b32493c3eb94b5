#pragma once
// Whole-file reading and writing for the runner's files, with the operating system's error text as the
// error.

#include <filesystem>
#include <string>
#include <string_view>

#include "kelmo/core/error.hpp"

namespace kelmo::hw::detail {

// Reads a regular file whole. Fails with the system error text (a folder fails too).
Result<std::string> read_file_text(const std::filesystem::path& path);

// Writes `text` as the whole new content of the file, replacing what was there. Fails with the system error
// text.
Status write_file_text(const std::filesystem::path& path, std::string_view text);

}  // namespace kelmo::hw::detail
