#pragma once
// The two identities every pool record rests on: who owns it (the owner key) and which file it names (the
// canonical path text).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelmo/core/error.hpp"
#include "kelmo/core/utf8.hpp"

namespace kelmo::gui {

inline constexpr std::string_view kOwnerRequired = "ownerUsername is required for local desktop state";

// The part of a UTF-8 text left when Unicode White_Space characters are removed from both ends.
std::string_view unicode_space_trimmed(std::string_view text);
// The same, as a copy.
std::string trim_unicode_space(std::string_view text);
// True when the text holds a character that is not Unicode White_Space.
bool has_visible_character(std::string_view text);
// The Unicode default lower-case mapping of a UTF-8 text (full mappings, final sigma included).
std::string unicode_lower(std::string_view text);

// The form in which owners are compared: trimmed, then lower-cased; none for an absent or blank name.
std::optional<std::string> owner_key(const std::optional<std::string>& name);
// The owner key, or the error kOwnerRequired.
Result<std::string> require_owner_username(const std::optional<std::string>& name);
// True when both names have an owner key and the keys are equal; an absent or blank owner never matches.
bool owner_matches(const std::optional<std::string>& record_owner, const std::optional<std::string>& owner);
// The same test against an owner key made already (of the request, once for a whole walk over the pool).
bool owner_key_matches(const std::optional<std::string>& record_owner, std::string_view key);
inline bool same_owner(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return owner_matches(a, b);
}

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD (one per maximal broken part).
using kelmo::is_valid_utf8;
using kelmo::lossy_utf8;
// A path as UTF-8 text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string store_path_text(const std::filesystem::path& path);
// The canonical path of an existing file or folder (links followed), else the path unchanged.
std::filesystem::path normalize_path(std::string_view path);

// How two canonical path texts compare: exactly on case-sensitive file systems, with ASCII letters folded
// where the file system ignores letter case.
enum class PathCaseRule { Exact, AsciiFold };
// The rule of the file systems this build runs on.
PathCaseRule platform_path_case_rule();

bool same_path_text(std::string_view a, std::string_view b, PathCaseRule rule);
// True when both paths name the same file: both are normalized on every call and their texts compared.
bool same_path(std::string_view a, std::string_view b, PathCaseRule rule);

}  // namespace kelmo::gui
