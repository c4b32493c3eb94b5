#pragma once
// Members of a JSON request body read the way the interface sends them: a member that is missing or null is
// empty, and one of another kind answers 400 naming it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelmo/core/json.hpp"
#include "kelmo/service/answer.hpp"

namespace kelmo::service {

// A text member.
Checked<std::optional<std::string>> optional_text_member(const json::Value& body, std::string_view key);
// An id member: a whole number or a text of digits (an empty text is none).
Checked<std::optional<std::int64_t>> optional_id_member(const json::Value& body, std::string_view key);
// A true member (anything else is false).
bool flag_member(const json::Value& body, std::string_view key);

}  // namespace kelmo::service
