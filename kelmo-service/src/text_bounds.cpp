/*
 * Checks the texts of a request for valid UTF-8 and for length, with a bound chosen by member
 * name. JSON bodies are walked recursively and forms part by part; both look up the kind of each
 * text in one table and pass it to the same check. The first refusal ends the walk and is
 * returned.
 */
#include "text_bounds.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "kelmo/core/utf8.hpp"

namespace kelmo::service {
namespace {

// The members that are not free text; every other one is.
constexpr std::array<std::pair<std::string_view, TextKind>, 45> kKinds{{
    {"activate", TextKind::Name},
    {"bleDeviceName", TextKind::Name},
    {"blePayloadPath", TextKind::Path},
    {"calibrationVersion", TextKind::Name},
    {"clientMeasurementId", TextKind::Name},
    {"clientRef", TextKind::Name},
    {"configJson", TextKind::Document},
    {"customerName", TextKind::Name},
    {"dataFileName", TextKind::Name},
    {"deviceId", TextKind::Name},
    {"deviceModel", TextKind::Name},
    {"deviceName", TextKind::Name},
    {"displayName", TextKind::Name},
    {"effectiveFrom", TextKind::Name},
    {"email", TextKind::Name},
    {"expiresAt", TextKind::Name},
    {"filePath", TextKind::Path},
    {"folder", TextKind::Path},
    {"identifier", TextKind::Name},
    {"jobName", TextKind::Name},
    {"locationName", TextKind::Name},
    {"materialName", TextKind::Name},
    {"measuredAt", TextKind::Name},
    {"metadata", TextKind::Document},
    {"metadataJson", TextKind::Document},
    {"name", TextKind::Name},
    {"newPassword", TextKind::Password},
    {"ownerUsername", TextKind::Name},
    {"password", TextKind::Password},
    {"path", TextKind::Path},
    {"projectName", TextKind::Name},
    {"refreshToken", TextKind::Name},
    {"role", TextKind::Name},
    {"runMode", TextKind::Name},
    {"serial", TextKind::Name},
    {"siteName", TextKind::Name},
    {"sourceDataPath", TextKind::Path},
    {"sourceSha256", TextKind::Name},
    {"sourceType", TextKind::Name},
    {"surfaceName", TextKind::Name},
    {"title", TextKind::Name},
    {"token", TextKind::Name},
    {"userMembership", TextKind::Name},
    {"userRole", TextKind::Name},
    {"username", TextKind::Name},
}};

// Array items keep the name of the array's member, while object members bring their own. In
// {"notes": ["a", {"title": "b"}]}, "a" is checked as notes with 16384 characters and "b" as title
// with 256. Numbers, booleans and null pass.
Checked<void> check_value(std::string_view member, const json::Value& value) {
    if (const auto* text = value.as_string()) return check_text(member, *text, text_kind(member));
    if (const auto* items = value.as_array())
        for (const auto& item : *items) TRY(check_value(member, item));
    if (const auto* members = value.as_object())
        for (const auto& [key, item] : *members) TRY(check_value(key, item));
    return {};
}

}  // namespace

std::size_t max_characters(TextKind kind) {
    switch (kind) {
        case TextKind::Name:
            return 256;
        case TextKind::Path:
        case TextKind::Password:
            return 1024;
        case TextKind::Document:
            return std::size_t{1} << 20;
        case TextKind::Text:
            return 16384;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new kind lacks a case.
    return 16384;
}

// Names match exactly, including case: "title" is a Name, but "Title" falls through to Text. A new
// entry in the table needs its array size raised too, or it does not compile.
TextKind text_kind(std::string_view member) {
    for (const auto& [name, kind] : kKinds)
        if (name == member) return kind;
    return TextKind::Text;
}

Checked<void> check_text(std::string_view member, std::string_view text, TextKind kind) {
    // Comes before the length check, because counting characters relies on well-formed sequences.
    if (!is_valid_utf8(text))
        return refuse(400, "Bad request", fmt::format("{} is not valid UTF-8.", member));
    // A text of fewer bytes than the bound has fewer characters too; only a longer one is counted.
    const auto bound = max_characters(kind);
    // For example, a name of 200 two-byte letters has 400 bytes, over 256, but counts as 200
    // characters and passes.
    if (text.size() > bound && utf8_character_count(text) > bound)
        return refuse(400, "Bad request", fmt::format("{} must have at most {} characters.", member, bound));
    return {};
}

Checked<void> check_texts(const json::Value& body) {
    // "body" is the name used in a refusal when the whole body is a bare string or an array of
    // strings.
    return check_value("body", body);
}

Checked<void> check_form_texts(const std::vector<UploadPart>& parts) {
    for (const auto& part : parts) {
        // A part with a file name is an upload: its name is bounded like any other name, and its
        // bytes are skipped because they need not be text.
        if (!part.file_name.empty()) {
            TRY(check_text(fmt::format("The file name of part {}", part.name), part.file_name,
                           TextKind::Name));
            continue;
        }
        // A plain field's bytes are its text, bounded by the same table as a JSON member of that
        // name.
        TRY(check_text(part.name, part.bytes, text_kind(part.name)));
    }
    return {};
}

}  // namespace kelmo::service
