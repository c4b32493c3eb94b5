/*
 * Changes case, compares, searches and trims text one char at a time. The prefix test and the
 * search both compare slices of equal length through ascii_iequals, and the trims return views
 * into the caller's text, which must outlive them.
 */
#include "kelmo/core/ascii.hpp"

namespace kelmo {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // The loop indexes b by a's length, so unequal lengths must leave first.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

std::size_t ascii_ifind(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return std::string_view::npos;
    // Five chars and a needle of three give starts 0 to 2; an empty needle matches at 0.
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (ascii_iequals(text.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

std::string_view trim_ascii_space_start(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view trim_ascii_space(std::string_view text) {
    text = trim_ascii_space_start(text);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace kelmo
