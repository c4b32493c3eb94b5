/*
 * Pins the ASCII text helpers to literal inputs and results. Case folding, comparison, searching,
 * hex digits and trimming act on ASCII characters alone, so the bytes of a UTF-8 sequence come
 * through unchanged. The tests share no state.
 */
#include "kelmo/core/ascii.hpp"

#include <gtest/gtest.h>

namespace kelmo {
namespace {

TEST(AsciiText, FoldsOnlyAsciiLettersAndLeavesUtf8Alone) {
    EXPECT_EQ(ascii_lower("WDM-KS Gr\xC3\x9c\xC3\x9F"), "wdm-ks gr\xC3\x9c\xC3\x9F");
    EXPECT_EQ(ascii_upper("hkey_local \xC3\xBC"), "HKEY_LOCAL \xC3\xBC");
    EXPECT_TRUE(ascii_iequals("UTC", "utc"));
    // The two strings are one letter in upper and lower case, differing in their second byte, 9C
    // against BC; no fold joins them.
    EXPECT_FALSE(ascii_iequals("\xC3\x9C", "\xC3\xBC"));
    EXPECT_FALSE(ascii_iequals("utc", "utc "));
}

TEST(AsciiText, FindsAndMatchesPrefixesIgnoringCase) {
    const std::tuple<const char*, const char*, std::size_t> cases[] = {
        {"Windows WDM-KS", "wdm-ks", 8},
        {"abc", "", 0},
        {"", "", 0},
        {"ab", "abc", std::string_view::npos},
        {"REG_SZ x", "reg_sz", 0},
        {"xyz", "y z", std::string_view::npos},
    };
    // An empty needle is found at 0, even in an empty text.
    for (auto [text, needle, at] : cases) EXPECT_EQ(ascii_ifind(text, needle), at) << text << " / " << needle;
    EXPECT_TRUE(ascii_istarts_with("No active port", "no active"));
    EXPECT_FALSE(ascii_istarts_with("no", "no active"));
}

TEST(AsciiText, HexDigitsOfEitherCaseHaveTheirValues) {
    const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10},   {'F', 15},
                                          {'g', -1}, {'/', -1}, {'\xC3', -1}};
    for (auto [c, value] : cases) EXPECT_EQ(ascii_hex_value(c), value) << c;
}

TEST(AsciiText, TrimsTheSixCLocaleSpacesButNoUnicodeSpace) {
    EXPECT_EQ(trim_ascii_space(" \t\r\n\v\fCOM5 \n"), "COM5");
    EXPECT_EQ(trim_ascii_space_start("  a b  "), "a b  ");
    EXPECT_EQ(trim_ascii_space(" \t "), "");
    // C2 A0 is the UTF-8 no-break space, which must stay.
    EXPECT_EQ(trim_ascii_space("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
}

}  // namespace
}  // namespace kelmo
