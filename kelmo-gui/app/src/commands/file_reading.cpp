#include "kelmo/gui/file_reading.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <system_error>
#include <thread>

#include "kelmo/core/profiles.hpp"
#include "kelmo/core/synthetic.hpp"
#include "kelmo/core/utf8.hpp"
#include "kelmo/core/validate.hpp"
#include "kelmo/hw/child_reaper.hpp"
#include "kelmo/gui/command_args.hpp"
#include "kelmo/hw/file_text.hpp"
#include "kelmo/hw/platform_paths.hpp"

#include "commands/user_file_text.hpp"

namespace kelmo::gui {

using detail::read_utf8_text;

Result<std::string> read_text_file(const std::string& path) {
    auto text = read_utf8_text(path);
    if (!text) return fail("reading " + path + " failed: " + text.error().message());
    return std::move(*text);
}

}  // namespace kelmo::gui
