#pragma once
// Members of a JSON request body read one at a time: missing or null is empty, a value of another kind
// answers 400 "Bad request" naming the member.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelmo/core/json.hpp"
#include "kelmo/service/answer.hpp"

namespace kelmo::service {

Checked<std::optional<std::string>> text_member(const json::Value& body, std::string_view key);
Checked<std::optional<double>> number_member(const json::Value& body, std::string_view key);
// A whole number from `min` to `max`.
Checked<std::optional<std::int64_t>> whole_member(const json::Value& body, std::string_view key,
                                                  std::int64_t min, std::int64_t max);
// The same check of a number already read: 400 "<key> must be a whole number from <min> to <max>."
Checked<std::int64_t> whole_in_range(std::string_view key, double number, std::int64_t min, std::int64_t max);
Checked<std::optional<bool>> bool_member(const json::Value& body, std::string_view key);

}  // namespace kelmo::service
