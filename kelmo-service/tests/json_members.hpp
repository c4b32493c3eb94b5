#pragma once
// Members of an answer's JSON as the tests read them: a missing member or one of another kind reads as ""
// or -1, so that a wrong answer fails the comparison instead of the test.

#include <string>
#include <string_view>

#include "kelmo/core/json.hpp"

namespace kelmo::service::testing {

inline std::string text(const json::Value& v, std::string_view key) {
    const auto* m = v.find(key);
    return m && m->as_string() ? *m->as_string() : "";
}

inline double number(const json::Value& v, std::string_view key) {
    const auto* m = v.find(key);
    return m && m->as_number() ? m->as_number()->as_double() : -1;
}

inline bool is_null(const json::Value& v, std::string_view key) {
    const auto* m = v.find(key);
    return m && m->is_null();
}

// A record's id as a path segment.
inline std::string id_text(const json::Value& record) {
    return std::to_string(static_cast<long long>(number(record, "id")));
}

}  // namespace kelmo::service::testing
