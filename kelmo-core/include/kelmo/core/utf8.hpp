#pragma once
// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.

#include <string>
#include <string_view>

namespace kelmo {

// True when every byte sequence of the text is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed sequence that starts at `i` (1 to 4), or 0 when the bytes there are none.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// The characters (code points) of a well-formed UTF-8 text: the bytes that do not continue a sequence.
std::size_t utf8_character_count(std::string_view bytes);

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD, one replacement for each
// maximal broken part (the longest start of a well-formed sequence, or a single byte that starts none).
std::string lossy_utf8(std::string_view bytes);

}  // namespace kelmo
