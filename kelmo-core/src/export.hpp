#pragma once
// Golden-case export: a case's result payload written as a pretty JSON file.

#include <filesystem>

#include "kelmo/core/error.hpp"
#include "kelmo/core/types.hpp"

namespace kelmo {

// Runs the case's pipeline and writes its payload, pretty-printed without a final line feed, to `path`
// (created or replaced whole; the folder must exist).
Status write_export(const std::filesystem::path& path, const SyntheticCase& golden_case);

}  // namespace kelmo
