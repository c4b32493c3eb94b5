#pragma once
// Quoting a long text inside the buffer that already holds it, for an answer too large to hold twice: the
// same string literal as `json::quote`, written from the back over bytes already read.

#include <cstddef>
#include <string_view>

namespace kelmo::json {

// The size of `quote(text)`, quotes included.
std::size_t quoted_size(std::string_view text);

// Writes `quote(text)` (`quoted_size(text)` bytes) at `out`, reading and writing from the back, so `out` may
// lie in the same buffer as the text as long as it starts no earlier than the text does; the text is then
// overwritten as it is read.
void write_quoted_from_back(std::string_view text, char* out);

}  // namespace kelmo::json
