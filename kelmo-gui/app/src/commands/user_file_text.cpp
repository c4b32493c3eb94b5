#include "commands/user_file_text.hpp"

#include "kelmo/core/utf8.hpp"
#include "kelmo/hw/file_text.hpp"

namespace kelmo::gui::detail {

Result<std::string> read_utf8_text(const std::filesystem::path& path) {
    std::string text = TRY(hw::read_file_text(path));
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

}  // namespace kelmo::gui::detail
