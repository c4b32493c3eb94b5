#pragma once
// A file's bytes and lines as a test reads them back; a missing file reads as nothing (or as none, where the
// test tells a missing file from an empty one).

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kelmo::test_support {

// None when the file does not exist, where a test tells a missing file from an empty one.
inline std::optional<std::string> read_text_if_present(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream out;
    out << file.rdbuf();
    return out.str();
}

inline std::string read_text(const std::filesystem::path& path) {
    return read_text_if_present(path).value_or("");
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

}  // namespace kelmo::test_support
