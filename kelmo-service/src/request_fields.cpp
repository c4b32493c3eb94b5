/*
 * Reads single members of a JSON body, keeping three outcomes apart: a value, empty for a missing
 * or null member, and a 400 whose message names the key. flag_member() is the exception and never
 * refuses.
 */
#include "request_fields.hpp"

#include <fmt/format.h>

#include "kelmo/service/request.hpp"

namespace kelmo::service {

Checked<std::optional<std::string>> optional_text_member(const json::Value& body, std::string_view key) {
    const auto* value = body.find(key);
    if (!value || value->is_null()) return std::nullopt;
    if (const auto* text = value->as_string()) return *text;
    return refuse(400, "Bad request", fmt::format("{} must be a text or null.", key));
}

Checked<std::optional<std::int64_t>> optional_id_member(const json::Value& body, std::string_view key) {
    const auto* value = body.find(key);
    if (!value || value->is_null()) return std::nullopt;
    if (const auto* text = value->as_string()) {
        if (text->empty()) return std::nullopt;
        // Text that is no whole number falls through both branches to the refusal at the end.
        if (auto id = parse_whole_number(*text)) return *id;
    }
    if (const auto* number = value->as_number()) {
        // The bound keeps the cast from turning a large unsigned value into a negative id.
        if (number->kind == json::Number::Kind::U64 && number->u <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(number->u);
        if (number->kind == json::Number::Kind::F64 && number->d == static_cast<double>(static_cast<std::int64_t>(number->d)) &&
            number->d >= 0 && number->d < 9.0e15)
            return static_cast<std::int64_t>(number->d);
    }
    return refuse(400, "Bad request", fmt::format("{} must be a number or null.", key));
}

bool flag_member(const json::Value& body, std::string_view key) {
    const auto* value = body.find(key);
    // The first as_bool() asks whether the member is a boolean at all, the dereferenced one
    // whether it is true.
    return value && value->as_bool() && *value->as_bool();
}

}  // namespace kelmo::service
