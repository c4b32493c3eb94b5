#pragma once
// A file's bytes and lines as a test reads them back; a missing file reads as nothing.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelmo::test_support {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream out;
    out << file.rdbuf();
    return out.str();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

}  // namespace kelmo::test_support
