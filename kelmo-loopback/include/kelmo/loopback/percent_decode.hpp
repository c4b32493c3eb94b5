#pragma once
// URL percent-decoding as cpp-httplib decodes a request's path and fields, so that what a server reads from
// a raw head and what its handlers see from the library are the same text.

#include <string>
#include <string_view>

namespace kelmo::loopback {

// "%41" is "A" and "%u00E9" is "é" (as UTF-8); a "%" not followed by its digits, and "+", stay as they are.
std::string percent_decode(std::string_view text);

}  // namespace kelmo::loopback
