#include "kelmo/gui/path_identity.hpp"

#include <gtest/gtest.h>

#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using std::optional;
using std::string;
using testing::TempDir;
using testing::write_text;

TEST(OwnerKey, TrimsUnicodeWhiteSpaceAndMapsToLowerCase) {
    const std::pair<optional<string>, optional<string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\u3000\u3000", std::nullopt},          // ideographic spaces only
        {"\t\u0085\u00A0\u2028", std::nullopt},  // other White_Space characters
        {"  Alice  ", "alice"},
        {"\u00A0Bob\u2003", "bob"},
        {"\u200BEve", "\u200Beve"},  // zero-width space is not White_Space
        {"ÁRPÁD", "árpád"},
        {"STRASSE", "strasse"},
        {"ΟΔΟΣ", "οδος"},                     // final sigma
        {"\u0130stanbul", "i\u0307stanbul"},  // full mapping: one letter becomes two
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(owner_key(name), key) << name.value_or("<absent>");
}

TEST(OwnerKey, RequireOwnerUsernameRefusesAbsentAndBlankNames) {
    for (optional<string> name :
         {optional<string>{}, optional<string>{""}, optional<string>{"  "}, optional<string>{"\u3000"}}) {
        auto key = require_owner_username(name);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().message(), "ownerUsername is required for local desktop state");
    }
    EXPECT_EQ(require_owner_username(" ALICE ").value(), "alice");
}

TEST(OwnerKey, MatchesOnlyWhenBothSidesHaveEqualKeys) {
    struct Case {
        optional<string> record, request;
        bool matches;
    };
    const Case cases[] = {
        {"ALICE", "alice ", true},      {std::nullopt, std::nullopt, false},
        {std::nullopt, "alice", false}, {"alice", std::nullopt, false},
        {"   ", "   ", false},          {"alice", "bob", false},
        {"Straße", "STRASSE", false},  // lower-casing, not case folding
    };
    for (const auto& c : cases) {
        EXPECT_EQ(owner_matches(c.record, c.request), c.matches)
            << c.record.value_or("<absent>") << " / " << c.request.value_or("<absent>");
        EXPECT_EQ(same_owner(c.record, c.request), c.matches);
    }
}

TEST(UnicodeTrim, TrimsBothEndsOnly) {
    EXPECT_EQ(trim_unicode_space("  a b  "), "a b");
    EXPECT_EQ(trim_unicode_space("\u3000name\u3000"), "name");
    EXPECT_EQ(trim_unicode_space("\u3000"), "");
    EXPECT_FALSE(has_visible_character(" \u3000\t"));
    EXPECT_TRUE(has_visible_character(" x "));
}

TEST(PathText, ReplacesEachBrokenSequenceByOneReplacementCharacter) {
    const std::pair<string, string> cases[] = {
        {"/data/a.json", "/data/a.json"},
        {"/data/\xff.json", "/data/\uFFFD.json"},
        {"a\xE2\x82", "a\uFFFD"},                  // a 3-byte sequence cut short
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},    // an encoded surrogate
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},  // a valid 4-byte character
        {"\xC0\xAF", "\uFFFD\uFFFD"},              // an overlong form
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(store_path_text(std::filesystem::path(bytes)), text) << text;
}

TEST(SamePath, ComparesCanonicalPathsExactlyOrWithAsciiFoldingByFileSystem) {
    TempDir dir;
    const auto folder = dir.path().string();
    write_text(dir / "Data.json", "{}");
    write_text(dir / "data.json", "{}");  // a different file on a case-sensitive file system
    std::filesystem::create_symlink(dir / "Data.json", dir / "link.json");
    std::filesystem::create_directory(dir / "sub");

    struct Case {
        string a, b;
        bool exact, folded;
    };
    const Case cases[] = {
        {folder + "/Data.json", folder + "/Data.json", true, true},
        {folder + "/Data.json", folder + "/sub/../Data.json", true, true},
        {folder + "/Data.json", folder + "/./Data.json", true, true},
        {folder + "/Data.json", folder + "/link.json", true, true},
        {folder + "//Data.json", folder + "/Data.json", true, true},
        {folder + "/Data.json", folder + "/data.json", false, true},  // two files, told apart only exactly
        {folder + "/Gone.json", folder + "/gone.json", false, true},  // missing: compared as given
        {folder + "/Gone.json", folder + "//Gone.json", false, false},
        {folder + "/\u00C4.json", folder + "/\u00E4.json", false, false},  // non-ASCII case always counts
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_path(c.a, c.b, PathCaseRule::Exact), c.exact) << c.a << " / " << c.b;
        EXPECT_EQ(same_path(c.a, c.b, PathCaseRule::AsciiFold), c.folded) << c.a << " / " << c.b;
    }
}

TEST(NormalizePath, LeavesUnresolvableTextsUnchanged) {
    TempDir dir;
    write_text(dir / "a.json", "{}");
    std::filesystem::create_directory(dir / "x");
    EXPECT_EQ(normalize_path((dir.path() / "x/../a.json").string()), dir / "a.json");
    EXPECT_EQ(normalize_path((dir.path() / "y/../a.json").string()), dir / "y/../a.json");
    EXPECT_EQ(normalize_path("relative/missing.json"), std::filesystem::path("relative/missing.json"));
    // A text with a NUL byte names no file, not the file its prefix names.
    const string with_nul = (dir / "a.json").string() + string("\0x", 2);
    EXPECT_EQ(normalize_path(with_nul).native(), with_nul);
}

}  // namespace
}  // namespace kelmo::gui
