#pragma once
// Release versions as Semantic Versioning 2.0.0 writes them ("1.2.3", "1.2.3-beta.2", "1.2.3+build.7"), and
// their precedence: the updater installs only a release that is newer than the running one, so a feed cannot
// roll the application back to an older, still validly signed release.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"

namespace kelmo::gui {

struct ReleaseVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // The pre-release identifiers ("beta", "2"); empty for a release. Build metadata is dropped: it has no
    // bearing on precedence.
    std::vector<std::string> pre_release;
};

// "invalid version <text>: <reason>" when the text is no semantic version.
Result<ReleaseVersion> parse_release_version(std::string_view text);

// Semantic-version precedence: -1, 0 or 1. A pre-release ranks below its release; build metadata is ignored.
int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b);

}  // namespace kelmo::gui
