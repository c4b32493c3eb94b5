#pragma once
// Files only the service's user may read (0600), on disk before the call returns: the first
// administrator's password (written once, never over an existing file) and the mail outbox (appended).

#include <filesystem>
#include <string_view>

#include "kelmo/core/error.hpp"

namespace kelmo::service {

enum class FileWrite { CreateNew, Append };

// "<file> exists" is its own failure for CreateNew (the caller words it).
Status write_private_file(const std::filesystem::path& file, std::string_view text, FileWrite mode,
                          bool* existed = nullptr);

}  // namespace kelmo::service
