/*
 * Finds the user's folders from environment variables and creates private ones where needed. The
 * plain lookups try the Windows variables first, then the XDG ones or HOME, and return nothing
 * when none is set; they neither check nor create the folder. The variables are read again on each
 * call. Two functions do touch the disk, creating folders with mode 0700 and reporting problems as
 * errors.
 */
#include "kelmo/hw/platform_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kelmo/core/debug_text.hpp"

namespace kelmo::hw {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset, so the caller moves on to its next
    // choice.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> xdg_data_home() {
    if (auto xdg = env_path("XDG_DATA_HOME")) return xdg;
    // The default that the XDG convention gives for an unset XDG_DATA_HOME.
    if (auto home = env_path("HOME")) return *home / ".local" / "share";
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_data_dir() {
    if (auto local = env_path("LOCALAPPDATA")) return local;
    if (auto roaming = env_path("APPDATA")) return roaming;
    return xdg_data_home();
}

std::optional<std::filesystem::path> roaming_data_dir() {
    // Unlike local_data_dir, this does not consult LOCALAPPDATA, so the two can differ when both
    // variables are set.
    if (auto roaming = env_path("APPDATA")) return roaming;
    return xdg_data_home();
}

std::optional<std::filesystem::path> user_profile_dir() {
    if (auto profile = env_path("USERPROFILE")) return profile;
    return env_path("HOME");
}

std::optional<std::filesystem::path> user_cache_dir() {
    if (auto local = env_path("LOCALAPPDATA")) return local;
    // A relative path is skipped in favour of HOME, as the XDG convention asks; it would otherwise
    // depend on the working directory.
    if (auto xdg = env_path("XDG_CACHE_HOME"); xdg && xdg->is_absolute()) return xdg;
    if (auto home = env_path("HOME")) return *home / ".cache";
    return std::nullopt;
}

Status ensure_private_dir(const std::filesystem::path& dir) {
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link, and the link test below could
    // then not succeed.
    if (::lstat(dir.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return fail(fmt::format("{} is a symbolic link", line_text(dir.native())));
        if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", line_text(dir.native())));
        return {};
    }
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        std::error_code ec;
        // The error is not examined here, since a missing parent makes the mkdir below fail and
        // that failure is reported. Parents get default permissions; 0700 applies to the last
        // folder only.
        std::filesystem::create_directories(dir.parent_path(), ec);
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("creating {} failed: {}", line_text(dir.native()), std::strerror(errno)));
    return {};
}

Result<std::filesystem::path> user_temp_dir() {
    if (auto tmp = env_path("TMP")) return *tmp;
    if (auto temp = env_path("TEMP")) return *temp;
    if (auto runtime = env_path("XDG_RUNTIME_DIR")) return *runtime;
    // The user id keeps users apart in the shared folder: user 1000 gets /tmp/kelmo-1000.
    const std::filesystem::path dir = fmt::format("/tmp/kelmo-{}", ::getuid());
    // An existing entry is no error yet; the checks below decide whether it is acceptable.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("creating {} failed: {}", line_text(dir.native()), std::strerror(errno)));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return fail(fmt::format("checking {} failed: {}", line_text(dir.native()), std::strerror(errno)));
    // Accepts only a real folder, owned by this user and closed to group and others. Mode 0700
    // passes; 0750 leaves 0050 after the mask and is refused. A symbolic link fails the folder
    // test because lstat does not follow it.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0)
        return fail(fmt::format("{} is not a private folder of this user", line_text(dir.native())));
    return dir;
}

}  // namespace kelmo::hw
