#include <gtest/gtest.h>

#include <string>

#include "kelmo/core/utf8.hpp"

namespace kelmo {
namespace {

// Runs of ASCII are checked a word at a time: a bad byte is found wherever it stands, and a sequence that
// straddles two words is read whole.
TEST(Utf8, ABadByteIsFoundAtEveryPositionOfALongText) {
    const std::pair<const char*, bool> inserts[] = {
        {"\xC3\xA9", true},          // é
        {"\xE2\x82\xAC", true},      // €
        {"\xF0\x9F\x98\x80", true},  // an emoji
        {"\x80", false},             // a lone continuation byte
        {"\xC3", false},             // a lead byte cut short
        {"\xE2\x82", false},
        {"\xC0\xAF", false},          // an overlong form
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xFF", false},
    };
    for (const auto& [insert, valid] : inserts) {
        for (std::size_t at = 0; at <= 20; ++at) {
            const std::string text = std::string(at, 'a') + insert + std::string(20 - at, 'b');
            EXPECT_EQ(is_valid_utf8(text), valid) << "at " << at;
        }
        EXPECT_EQ(is_valid_utf8(std::string(16, 'a') + insert), valid) << "at the end";
    }
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8(std::string(1000, 'x')));
}

// A bound of "N characters" counts what a reader sees, not the bytes of the text.
TEST(Utf8, CharactersAreCountedOncePerCodePoint) {
    const std::pair<const char*, std::size_t> cases[] = {{"", 0},
                                                         {"password", 8},
                                                         {"\xC3\xA9t\xC3\xA9", 3},
                                                         {"\xE2\x82\xAC"
                                                          "5",
                                                          2},
                                                         {"\xF0\x9F\x98\x80!", 2}};
    for (const auto& [text, count] : cases) EXPECT_EQ(utf8_character_count(text), count) << text;
}

}  // namespace
}  // namespace kelmo
