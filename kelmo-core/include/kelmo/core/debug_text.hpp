#pragma once
// A text as messages and logs show it: in double quotes, with the escapes of a debug listing (\" \\ \n \r
// \t \0, other control characters as \u{1b}), so that a name with odd characters stays readable and whole.

#include <string>
#include <string_view>

namespace kelmo {

std::string debug_text(std::string_view text);

// A user's text inside a message: as it stands when it holds no control character, else in its debug form,
// so that every message stays one line and shows the text whole.
std::string line_text(std::string_view text);

}  // namespace kelmo
