/*
 * Checks that quoting a string from its last byte to its first gives the same JSON literal as
 * quote. The size is asked for first and the writer then fills exactly that many bytes, either in
 * a separate buffer or over the text being read.
 */
#include <gtest/gtest.h>

#include <string>

#include "kelmo/core/json.hpp"
#include "kelmo/core/json_in_place.hpp"

namespace kelmo::json {
namespace {

// The literal written in a buffer of its own, and written over the text itself from `offset` bytes after
// the text's start (as the proxy does with the body it received).
std::string quoted_apart(std::string_view text) {
    // The filler makes a byte that was not written show up in the comparison.
    std::string out(quoted_size(text), '?');
    write_quoted_from_back(text, out.data());
    return out;
}

std::string quoted_over_itself(std::string_view text, std::size_t offset) {
    std::string buffer(offset + quoted_size(text), '?');
    buffer.replace(0, text.size(), text);
    // Source and target overlap. Going backwards works because the literal is never shorter than
    // its text: for a at offset 0, the closing quote goes to index 2, a to 1, and the opening
    // quote over the source at 0.
    write_quoted_from_back(std::string_view(buffer.data(), text.size()), buffer.data() + offset);
    return buffer.substr(offset);
}

TEST(QuoteInPlace, WritesTheSameLiteralAsQuoteForEveryByteAndOverTheTextItself) {
    std::vector<std::string> texts = {"",
                                      "a",
                                      "plain text of some length, longer than a word",
                                      "\"quoted\" and \\back\\slashed\\",
                                      "line\nbreak\r\ttab\b\f",
                                      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5",
                                      std::string(1000, 'x') + "\x01"};
    for (int c = 0; c < 256; ++c) {
        texts.push_back(std::string(1, static_cast<char>(c)));
        // Puts the byte at index 15 of 32, so an escape has to widen the literal between plain
        // stretches.
        texts.push_back("0123456789abcde" + std::string(1, static_cast<char>(c)) + "0123456789abcdef");
    }
    for (const auto& text : texts) {
        const std::string expected = quote(text);
        EXPECT_EQ(quoted_size(text), expected.size()) << testing::PrintToString(text);
        EXPECT_EQ(quoted_apart(text), expected) << testing::PrintToString(text);
        for (std::size_t offset : {0u, 1u, 7u, 64u})
            EXPECT_EQ(quoted_over_itself(text, offset), expected) << testing::PrintToString(text) << offset;
    }
}

}  // namespace
}  // namespace kelmo::json
