#include <gtest/gtest.h>

#include "kelmo/core/debug_text.hpp"

namespace kelmo {
namespace {

TEST(LineText, KeepsAPlainTextAndQuotesOneThatWouldBreakTheLine) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/data/m.json", "/data/m.json"},
        {"Hall \"A\" é", "Hall \"A\" é"},
        {"a\nb", "\"a\\nb\""},
        {"x\r\n", "\"x\\r\\n\""},
        {std::string_view("a\0b", 3), "\"a\\0b\""},
        {"\x1b[2J", "\"\\u{1b}[2J\""},
        // Bytes that are no UTF-8 are shown by their value, so the message stays valid UTF-8.
        {"Hall\xff", "\"Hall\\xFF\""},
        {"\xc3(", "\"\\xC3(\""},
        {"\xed\xa0\x80", "\"\\xED\\xA0\\x80\""},
        // The C1 controls and the line and paragraph separators break lines in what shows a message too.
        {"a\xc2\x85"
         "b",
         "\"a\\u{85}b\""},
        {"a\xe2\x80\xa8"
         "b",
         "\"a\\u{2028}b\""},
        {"Z\xc2\xa0Z", "Z\xc2\xa0Z"},
    };
    for (auto [text, shown] : cases) EXPECT_EQ(line_text(text), shown) << debug_text(text);
}

}  // namespace
}  // namespace kelmo
