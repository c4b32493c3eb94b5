#include "kelmo/gui/file_reading.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/synthetic.hpp"
#include "kelmo/core/utf8.hpp"
#include "kelmo/core/validate.hpp"
#include "kelmo/gui/command_args.hpp"
#include "kelmo/hw/child_reaper.hpp"
#include "kelmo/hw/file_text.hpp"
#include "kelmo/hw/platform_paths.hpp"

#include "commands/user_file_text.hpp"

namespace kelmo::gui {

using detail::read_utf8_text;

namespace {

// The system's own files are nothing a user means, and some of them block their reader for good
// (/proc/kmsg) or never end: a path that leads there, through links too, is refused before it is opened.
bool is_system_file(const std::string& path) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) resolved = std::filesystem::absolute(path, ec).lexically_normal();
    const std::string& text = resolved.native();
    for (std::string_view root : {"/proc", "/sys"})
        if (text == root || (text.starts_with(root) && text[root.size()] == '/')) return true;
    return false;
}

}  // namespace

Result<std::string> read_text_file(const std::string& path) {
    const std::string shown = line_text(path);
    if (is_system_file(path))
        return fail("reading " + shown + " failed: files under /proc and /sys are not read");
    auto text = read_utf8_text(path);
    if (!text) return fail("reading " + shown + " failed: " + text.error().message());
    return std::move(*text);
}

}  // namespace kelmo::gui
