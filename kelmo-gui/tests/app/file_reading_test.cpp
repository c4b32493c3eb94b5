#include "kelmo/gui/file_reading.hpp"

#include <gtest/gtest.h>

#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::TempDir;
using testing::write_text;

// The answer is escaped in pieces of 256 KiB as the file is read: a character cut by a piece's end, an
// escape at either side of it, and a broken character in the second piece give what the text as a whole
// gives.
TEST(ReadTextFileLiteral, IsTheQuotedTextWhereverAPieceEnds) {
    TempDir dir;
    constexpr std::size_t kPiece = 1 << 18;
    for (std::size_t shift = 0; shift < 5; ++shift) {
        std::string text(kPiece - shift, 'a');
        text += "\xF0\x9F\x8E\xA4\"\n";
        text += std::string(kPiece, 'b') + "\\ Höhe";
        const auto path = (dir / "preview.json").string();
        write_text(path, text);
        EXPECT_EQ(read_text_file_literal(path).value(), json::quote(text)) << shift;

        write_text(path, text + std::string(kPiece, 'c') + "\xC3(");
        EXPECT_EQ(read_text_file_literal(path).error().message(),
                  "reading " + path + " failed: stream did not contain valid UTF-8");
    }
    EXPECT_EQ(read_text_file_literal((dir / "missing.json").string()).error().message(),
              read_text_file((dir / "missing.json").string()).error().message());
    EXPECT_EQ(read_text_file_literal(dir.path().string()).error().message(),
              read_text_file(dir.path().string()).error().message());
}

}  // namespace
}  // namespace kelmo::gui
