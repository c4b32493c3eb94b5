#pragma once
// Where per-user files live. The Windows variables (LOCALAPPDATA, APPDATA, USERPROFILE) win when set; on
// Linux the XDG folders stand in for them. Nothing here falls back to a shared world-writable folder.

#include <filesystem>
#include <optional>

#include "kelmo/build_settings.hpp"  // kDataFolderName
#include "kelmo/core/error.hpp"

namespace kelmo::hw {

// LOCALAPPDATA, else APPDATA, else $XDG_DATA_HOME, else ~/.local/share. Empty when none can be found.
std::optional<std::filesystem::path> local_data_dir();
// APPDATA, else $XDG_DATA_HOME, else ~/.local/share (the roaming application-data root).
std::optional<std::filesystem::path> roaming_data_dir();
// USERPROFILE, else HOME.
std::optional<std::filesystem::path> user_profile_dir();
// The per-user cache root for files that may be deleted at any time: LOCALAPPDATA, else $XDG_CACHE_HOME (when
// absolute), else ~/.cache.
std::optional<std::filesystem::path> user_cache_dir();

// The application's own folder under these roots is the build setting kDataFolderName
// (kelmo/build_settings.hpp).
// The per-user temporary folder: TMP/TEMP when set (Windows semantics), else $XDG_RUNTIME_DIR, else a
// per-user 0700 folder "kelmo-<uid>" under /tmp that we create and check is ours and not a link.
Result<std::filesystem::path> user_temp_dir();
// Creates `dir` (and parents) with mode 0700 where missing; refuses a symbolic link.
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace kelmo::hw
