/*
 * Looks up named pieces of a request: query values, headers, path parameters, upload parts and the
 * bearer token. An absent piece gives an empty result, and the number lookups give the same for
 * text that is not a whole number, so callers cannot tell those two apart.
 */
#include "kelmo/service/request.hpp"

#include <charconv>

#include "kelmo/core/ascii.hpp"

namespace kelmo::service {

// The whole text has to be consumed: "-12" gives -12, while "12a", "+12", " 12" and a value beyond
// 64 bits give nothing.
std::optional<std::int64_t> parse_whole_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> Request::query_value(std::string_view name) const {
    for (const auto& [key, value] : query)
        if (key == name) return value;
    return std::nullopt;
}

std::optional<std::int64_t> Request::query_number(std::string_view name) const {
    auto text = query_value(name);
    return text ? parse_whole_number(*text) : std::nullopt;
}

// HTTP header names ignore case, hence the lowering of both sides; the first match wins.
std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& h : headers)
        if (ascii_lower(h.name) == ascii_lower(name)) return h.value;
    return std::nullopt;
}

std::optional<std::int64_t> Request::number_param(std::string_view name) const {
    auto found = params.find(name);
    return found == params.end() ? std::nullopt : parse_whole_number(found->second);
}

// The pointer leads into `parts`, so it must not outlive the request.
const UploadPart* Request::part(std::string_view name) const {
    for (const auto& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

std::optional<std::string> Request::bearer_token() const {
    auto value = header("Authorization");
    constexpr std::string_view kScheme = "Bearer ";
    // "Bearer abc" gives "abc"; the scheme alone, or written in another case, gives nothing.
    if (!value || !value->starts_with(kScheme) || value->size() == kScheme.size()) return std::nullopt;
    return value->substr(kScheme.size());
}

}  // namespace kelmo::service
