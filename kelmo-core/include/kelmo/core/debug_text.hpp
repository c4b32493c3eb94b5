#pragma once
// A text as messages and logs show it: in double quotes, with the escapes of a debug listing (\" \\ \n \r
// \t \0, other control characters and the line and paragraph separators as \u{1b}, \u{85}, \u{2028}, each
// byte that is no part of valid UTF-8 as \xFF), so that a name with odd characters stays readable, whole and
// on one line, and the message stays valid UTF-8.

#include <string>
#include <string_view>

namespace kelmo {

std::string debug_text(std::string_view text);

// A text from outside (typed by a user, read from a file, a path or the environment) inside a message: as it
// stands when it is valid UTF-8 without a control character or a line break, else in its debug form. Every
// error that quotes such a text quotes it through this, so every message stays one line and shows the text
// whole.
std::string line_text(std::string_view text);

}  // namespace kelmo
