/*
 * Works out the service's data folder from the environment and gets it ready for use. Choosing the
 * path touches no disk; preparing it creates the folder and then narrows its mode, and a failure
 * at either step comes back as text.
 */
#include "kelmo/service/folder.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kelmo/build_settings.hpp"

namespace kelmo::service {

Result<std::filesystem::path> default_service_folder() {
    std::filesystem::path root;
    // An empty or relative XDG_DATA_HOME is passed over for HOME, so HOME=/home/u gives the root
    // /home/u/.local/share.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        root = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        root = std::filesystem::path(home) / ".local" / "share";
    } else {
        return fail("no per-user data folder (neither XDG_DATA_HOME nor HOME is set)");
    }
    return root / std::string(kDataFolderName) / "service";
}

Status prepare_service_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(fmt::format("creating the service folder {}: {}", folder.string(), ec.message()));
    // An existing folder keeps its old mode and a new one gets the umask's, so the mode is set on
    // every call.
    if (::chmod(folder.c_str(), 0700) != 0)
        return fail(
            fmt::format("making the service folder {} private: {}", folder.string(), std::strerror(errno)));
    return {};
}

}  // namespace kelmo::service
