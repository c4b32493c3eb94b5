#include "kelmo/gui/file_reading.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::TempDir;
using testing::write_text;

// The answer sent while it is made, collected whole: exactly its announced length, or the failure.
Result<std::string> streamed(const std::string& path) {
    auto literal = TRY(TextFileLiteral::open(path));
    if (!literal) return fail("grew while it was checked");
    std::string out;
    TRY(literal->write_to([&](std::string_view piece) {
        out += piece;
        return true;
    }));
    EXPECT_EQ(out.size(), literal->size()) << path;
    return out;
}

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
        EXPECT_EQ(streamed(path).value(), json::quote(text)) << shift;

        write_text(path, text + std::string(kPiece, 'c') + "\xC3(");
        EXPECT_EQ(read_text_file_literal(path).error().message(),
                  "reading " + path + " failed: stream did not contain valid UTF-8");
        EXPECT_EQ(streamed(path).error().message(), read_text_file_literal(path).error().message());
    }
    for (const auto& path :
         {(dir / "missing.json").string(), dir.path().string(), std::string("/proc/self/status")}) {
        EXPECT_EQ(read_text_file_literal(path).error().message(), read_text_file(path).error().message());
        EXPECT_EQ(streamed(path).error().message(), read_text_file(path).error().message());
    }
}

// Sent while it is made, the answer's length is out before the file is read again: a file changed since
// its check so that the literal would be another length or no text at all is cut short, never sent as
// another answer, and every piece before a broken one goes out whole, as it was read. A change that keeps
// both is sent as read, as any file changed while it is read is.
void expect_a_changed_file_cut_short_unless_as_checked(const TextFileLiteral::Helpers& helpers) {
    TempDir dir;
    const auto path = (dir / "preview.json").string();
    const std::string text = std::string(300'000, 'a') + "\"" + std::string(300'000, 'b');
    const auto overwrite = [&](std::uint64_t at, std::string_view bytes) {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(at));
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    constexpr std::size_t kPiece = 1 << 18;
    const std::string changed = "it changed while it was sent";
    const std::string broken = "stream did not contain valid UTF-8";
    struct Case {
        const char* what;
        std::function<void()> change;
        std::optional<std::string> sent;  // none: cut short, failing for `why`
        std::string why{};
        std::size_t literal_sent = 0;  // where cut short: this much of the literal as checked went out first
    };
    const Case cases[] = {
        {"an escape appears", [&] { overwrite(400'000, "\\"); }, std::nullopt, changed},
        {"an escape goes", [&] { overwrite(300'000, "x"); }, std::nullopt, changed},
        {"a broken character", [&] { overwrite(500'000, "\xFF"); }, std::nullopt, broken, 1 + kPiece},
        {"a broken character in the last piece", [&] { overwrite(590'000, "\xFF"); }, std::nullopt, broken,
         1 + 2 * kPiece + 1},
        {"cut short", [&] { std::filesystem::resize_file(path, 450'000); }, std::nullopt, changed, 450'002},
        {"cut short inside a character",
         [&] {
             overwrite(449'998, "\xC3\xB6");
             std::filesystem::resize_file(path, 449'999);
         },
         std::nullopt, broken, 450'000},
        {"grown", [&] { std::ofstream(path, std::ios::app | std::ios::binary) << "tail"; },
         json::quote(text)},
        {"other letters", [&] { overwrite(10, "xyz"); },
         json::quote(text.substr(0, 10) + "xyz" + text.substr(13))},
        {"other letters later", [&] { overwrite(550'000, "xyz"); },
         json::quote(text.substr(0, 550'000) + "xyz" + text.substr(550'003))},
    };
    for (const auto& c : cases) {
        write_text(path, text);
        const auto literal = TextFileLiteral::open(path, helpers).value();
        ASSERT_TRUE(literal) << c.what;
        EXPECT_EQ(literal->size(), json::quote(text).size()) << c.what;
        c.change();
        std::string out;
        const auto written = literal->write_to([&](std::string_view piece) {
            out += piece;
            return true;
        });
        if (c.sent) {
            EXPECT_TRUE(written) << c.what << ": " << written.error().message();
            EXPECT_EQ(out, *c.sent) << c.what;
            continue;
        }
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(written.error().message(), "reading " + path + " failed: " + c.why) << c.what;
        EXPECT_LT(out.size(), literal->size()) << c.what;
        if (c.literal_sent) {
            EXPECT_EQ(out, json::quote(text).substr(0, c.literal_sent)) << c.what;
        }
    }
}

TEST(TextFileLiteral, AFileChangedAfterItsCheckIsCutShortUnlessItsLiteralStaysAsChecked) {
    expect_a_changed_file_cut_short_unless_as_checked({});
}

// A sink that stops taking the pieces (the peer gone mid-answer) stops the reading too, wherever it stops:
// at the opening quote, at the first piece, in the middle while the pieces after are read ahead, at the
// last piece or at the closing quote. It is never handed another piece, and what it took is the literal's
// start. A text of one piece is sent without reading ahead.
TEST(TextFileLiteral, ASinkThatStopsTakingPiecesStopsTheReading) {
    TempDir dir;
    const auto path = (dir / "preview.json").string();
    constexpr std::size_t kPiece = 1 << 18;
    struct Case {
        std::size_t text_bytes;
        int taken;  // pieces the sink takes before it refuses one
    };
    // The long text goes out as the opening quote, 16 pieces, the empty one that finds the file's end and the
    // closing quote; the short one in one piece between them.
    const Case cases[] = {
        {16 * kPiece, 0},  {16 * kPiece, 1}, {16 * kPiece, 8}, {16 * kPiece, 16},
        {16 * kPiece, 18}, {100, 0},         {100, 1},         {100, 3},
    };
    std::string long_text;
    for (std::size_t i = 0; long_text.size() < 16 * kPiece; ++i)
        long_text += "\"sample\":" + std::to_string(i) + ",";
    for (const auto& c : cases) {
        const std::string text = long_text.substr(0, c.text_bytes);
        write_text(path, text);
        const auto what = std::to_string(c.text_bytes) + " bytes, refused after " + std::to_string(c.taken);
        const auto literal = TextFileLiteral::open(path).value();
        ASSERT_TRUE(literal) << what;
        int handed = 0;
        std::string out;
        const auto written = literal->write_to([&](std::string_view piece) {
            if (handed++ == c.taken) return false;
            out += piece;
            return true;
        });
        ASSERT_FALSE(written) << what;
        EXPECT_EQ(written.error().message(), "reading " + path + " failed: the answer was not taken whole")
            << what;
        EXPECT_EQ(handed, c.taken + 1) << what;
        EXPECT_EQ(out, json::quote(text).substr(0, out.size())) << what;
    }
}

// The same where the check was shared with tasks that take their parts at once, or with none that ever
// runs, so that the opener checked those parts itself.
TEST(TextFileLiteral, SentInPartsAFileChangedAfterItsCheckIsCutShortUnlessItsLiteralStaysAsChecked) {
    for (const bool tasks_run : {true, false})
        expect_a_changed_file_cut_short_unless_as_checked({[&](std::function<void()> task) {
                                                               if (tasks_run) task();
                                                           },
                                                           2, 100'000});
}

// Checked in parts, by the opener alone, by tasks that take every part before it or by threads beside it, a
// file gives the length or the failure of one check from its start, wherever a part's nominal start falls:
// inside a character, on an escape, inside a broken sequence, or on four bytes that continue no character.
TEST(TextFileLiteral, ACheckInPartsGivesTheLengthOrFailureOfAWholeCheck) {
    TempDir dir;
    const auto path = (dir / "preview.json").string();
    const std::string texts[] = {
        "",
        "ab",
        "plain text, long enough for many parts",
        "H\xC3\xB6he \xE2\x80\x93 \xF0\x9F\x8E\xA4 \xF0\x9F\x8E\xA4\xF0\x9F\x8E\xA4 \xC3\xB6\xC3\xB6\xC3\xB6 "
        "end",
        "\"quoted\"\n\ttab \\ back\x01\x1F\"\"\"\"\\\\\\\\",
        "ok \xF0\x9F\x8E\xA4\x80 then more text after it",
        "ok \x80\x80\x80\x80 four continuations",
        "ok \xE2\x82 cut character in the middle",
        "overlong \xC0\x80 and surrogate \xED\xA0\x80 here",
        "ends cut \xF0\x9F\x8E",
    };
    enum class Mode { OpenerAlone, TasksFirst, Threads };
    for (const auto& text : texts) {
        write_text(path, text);
        const auto whole = TextFileLiteral::open(path);
        for (std::uint64_t part_bytes : {4, 5, 6, 7, 11}) {
            for (Mode mode : {Mode::OpenerAlone, Mode::TasksFirst, Mode::Threads}) {
                // Declared first, so that every helper has ended before what it checks goes.
                std::vector<std::jthread> threads;
                TextFileLiteral::Helpers helpers{[&](std::function<void()> task) {
                                                     if (mode == Mode::TasksFirst) task();
                                                     if (mode == Mode::Threads) threads.emplace_back(task);
                                                 },
                                                 3, part_bytes};
                const auto parted = TextFileLiteral::open(path, helpers);
                const auto what = json::quote(text) + " in parts of " + std::to_string(part_bytes) +
                                  ", mode " + std::to_string(static_cast<int>(mode));
                ASSERT_EQ(parted.has_value(), whole.has_value()) << what;
                if (!whole) {
                    EXPECT_EQ(parted.error().message(), whole.error().message()) << what;
                    continue;
                }
                ASSERT_TRUE(*parted && *whole) << what;
                EXPECT_EQ((*parted)->size(), (*whole)->size()) << what;
                std::string out;
                EXPECT_TRUE((*parted)->write_to([&](std::string_view piece) {
                    out += piece;
                    return true;
                }));
                EXPECT_EQ(out, json::quote(text)) << what;
            }
        }
    }
}

}  // namespace
}  // namespace kelmo::gui
