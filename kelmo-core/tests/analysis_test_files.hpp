#pragma once
// Files for the golden-case tests: a fresh temporary folder per test and the shipped cases.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kelmo/test_support/files.hpp"
#include "kelmo/test_support/temp_dir.hpp"

namespace kelmo::testing {

using TempFolder = test_support::TempDir;
using test_support::read_text;

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::filesystem::path shipped_case(const std::string& name) {
    return std::filesystem::path(KELMO_SOURCE_DIR) / "golden_cases" / name / "case.json";
}

}  // namespace kelmo::testing
