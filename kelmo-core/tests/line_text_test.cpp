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
    };
    for (auto [text, shown] : cases) EXPECT_EQ(line_text(text), shown) << debug_text(text);
}

}  // namespace
}  // namespace kelmo
