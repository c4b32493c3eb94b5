#pragma once
// The tests' private temporary folder, from the shared test support.

#include "kelmo/test_support/temp_dir.hpp"

namespace kelmo::hw::testing {
using kelmo::test_support::TempDir;
}  // namespace kelmo::hw::testing
