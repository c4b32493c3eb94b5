/*
 * Reads typed members in two steps: a shared lookup that treats null as absent, then a check of
 * the value's kind. Whole numbers pass through number_member as doubles and then through
 * whole_in_range, so 5.0 is accepted as 5.
 */
#include "body_members.hpp"

#include <fmt/format.h>

#include <cmath>

namespace kelmo::service {
namespace {

// The pointer refers into `body` and is valid only as long as that value lives unchanged.
const json::Value* member(const json::Value& body, std::string_view key) {
    const auto* v = body.find(key);
    return v != nullptr && !v->is_null() ? v : nullptr;
}

}  // namespace

Checked<std::optional<std::string>> text_member(const json::Value& body, std::string_view key) {
    const auto* v = member(body, key);
    if (v == nullptr) return std::optional<std::string>();
    if (!v->is_string()) return refuse(400, "Bad request", fmt::format("{} must be a text.", key));
    return std::optional<std::string>(*v->as_string());
}

Checked<std::optional<double>> number_member(const json::Value& body, std::string_view key) {
    const auto* v = member(body, key);
    if (v == nullptr) return std::optional<double>();
    // Infinity and NaN are refused here, so callers can calculate with the result.
    if (!v->is_number() || !std::isfinite(v->as_number()->as_double()))
        return refuse(400, "Bad request", fmt::format("{} must be a number.", key));
    return std::optional<double>(v->as_number()->as_double());
}

Checked<std::optional<std::int64_t>> whole_member(const json::Value& body, std::string_view key,
                                                  std::int64_t min, std::int64_t max) {
    auto number = TRY(number_member(body, key));
    // An absent member skips the range check, so whether it is required is for the caller to
    // decide.
    if (!number) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(TRY(whole_in_range(key, *number, min, max)));
}

Checked<std::int64_t> whole_in_range(std::string_view key, double number, std::int64_t min,
                                     std::int64_t max) {
    // The checks must precede the cast, because converting a double outside the integer's range is
    // undefined. With a range of 1 to 10, 10 passes, 2.5 fails the floor test and 0 the lower
    // bound. NaN differs from itself and fails the first test.
    if (number != std::floor(number) || number < static_cast<double>(min) ||
        number > static_cast<double>(max))
        return refuse(400, "Bad request",
                      fmt::format("{} must be a whole number from {} to {}.", key, min, max));
    return static_cast<std::int64_t>(number);
}

Checked<std::optional<bool>> bool_member(const json::Value& body, std::string_view key) {
    const auto* v = member(body, key);
    if (v == nullptr) return std::optional<bool>();
    if (!v->is_bool()) return refuse(400, "Bad request", fmt::format("{} must be true or false.", key));
    return std::optional<bool>(*v->as_bool());
}

}  // namespace kelmo::service
