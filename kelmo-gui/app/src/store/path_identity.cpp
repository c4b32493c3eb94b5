#include "kelmo/gui/path_identity.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kelmo/core/ascii.hpp"

namespace kelmo::gui {
namespace {

// Byte offset just past the leading white space.
std::size_t leading_space_end(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        int32_t next = i;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        i = next;
    }
    return static_cast<std::size_t>(i);
}

// Byte offset of the start of the trailing white space (never before `floor`).
std::size_t trailing_space_start(std::string_view text, std::size_t floor) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto i = static_cast<int32_t>(text.size());
    const auto start = static_cast<int32_t>(floor);
    while (i > start) {
        int32_t previous = i;
        UChar32 c;
        U8_PREV(s, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        i = previous;
    }
    return static_cast<std::size_t>(i);
}

bool is_ascii_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An ASCII text that is its own owner key: no white space at its ends, no upper-case letter.
bool is_ascii_owner_key(std::string_view text) {
    return !text.empty() && is_ascii_text(text) && !is_ascii_space(text.front()) &&
           !is_ascii_space(text.back()) &&
           std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

std::string_view unicode_space_trimmed(std::string_view text) {
    const auto begin = leading_space_end(text);
    const auto end = trailing_space_start(text, begin);
    return text.substr(begin, end - begin);
}

std::string trim_unicode_space(std::string_view text) {
    return std::string(unicode_space_trimmed(text));
}

bool has_visible_character(std::string_view text) {
    return leading_space_end(text) < text.size();
}

std::string unicode_lower(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 2)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf16_length = 0;
    u_strFromUTF8WithSub(nullptr, 0, &utf16_length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                         nullptr, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
    std::vector<UChar> utf16(static_cast<std::size_t>(utf16_length) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(text);

    // The root locale gives the default (language-independent) mapping, final sigma included.
    status = U_ZERO_ERROR;
    const int32_t lower_length = u_strToLower(nullptr, 0, utf16.data(), utf16_length, "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
    std::vector<UChar> lower(static_cast<std::size_t>(lower_length) + 1);
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), utf16_length, "", &status);
    if (U_FAILURE(status)) return std::string(text);

    status = U_ZERO_ERROR;
    int32_t utf8_length = 0;
    u_strToUTF8WithSub(nullptr, 0, &utf8_length, lower.data(), lower_length, 0xFFFD, nullptr, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
    std::string out(static_cast<std::size_t>(utf8_length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), utf8_length, &utf8_length, lower.data(), lower_length, 0xFFFD, nullptr,
                       &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::string(text);
    return out;
}

// Owners partition one OS user's data among the people who sign in on this computer; this is not access
// control, since anyone who can run the program as this OS user can read the state file anyway.
std::optional<std::string> owner_key(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    // Plain ASCII, as nearly every user name is, needs none of ICU's work: its Unicode white space and its
    // default lower-case mapping are ASCII's own.
    if (is_ascii_text(*name)) {
        const auto trimmed = trim_ascii_space(*name);
        if (trimmed.empty()) return std::nullopt;
        return ascii_lower(trimmed);
    }
    auto trimmed = trim_unicode_space(*name);
    if (trimmed.empty()) return std::nullopt;
    return unicode_lower(trimmed);
}

Result<std::string> require_owner_username(const std::optional<std::string>& name) {
    auto key = owner_key(name);
    if (!key) return fail(std::string(kOwnerRequired));
    return std::move(*key);
}

bool owner_matches(const std::optional<std::string>& record_owner, const std::optional<std::string>& owner) {
    const auto wanted = owner_key(owner);
    if (!wanted) return false;
    return owner_key_matches(record_owner, *wanted);
}

bool owner_key_matches(const std::optional<std::string>& record_owner, std::string_view key) {
    if (!record_owner || key.empty()) return false;
    // The store writes owners as keys already; only a hand-written form needs making into one.
    if (is_ascii_owner_key(*record_owner)) return *record_owner == key;
    const auto have = owner_key(record_owner);
    return have && *have == key;
}

std::string store_path_text(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

std::filesystem::path normalize_path(std::string_view path) {
    // A text with a NUL byte can't name a file; resolving its prefix would name another one.
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::filesystem::path(path);
    const std::string text(path);
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
    if (!resolved) return std::filesystem::path(text);
    return std::filesystem::path(resolved.get());
}

PathCaseRule platform_path_case_rule() {
#if defined(_WIN32) || defined(__APPLE__)
    return PathCaseRule::AsciiFold;
#else
    return PathCaseRule::Exact;
#endif
}

bool same_path_text(std::string_view a, std::string_view b, PathCaseRule rule) {
    if (a.size() != b.size()) return false;
    if (rule == PathCaseRule::Exact) return a == b;
    return ascii_iequals(a, b);
}

bool same_path(std::string_view a, std::string_view b, PathCaseRule rule) {
    return same_path_text(store_path_text(normalize_path(a)), store_path_text(normalize_path(b)), rule);
}

}  // namespace kelmo::gui
