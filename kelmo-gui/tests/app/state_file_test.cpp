/*
 * Exercises writing and reading of the local state file on real files in temporary folders. A
 * write takes the lock, fills a temp file, copies the old state to the backup, removes the old
 * state and renames the temp file into its place, with a folder sync after the backup and after
 * the rename. A file system that fails on demand stops this at a chosen step, and the test then
 * looks at all three files. The reading tests separate an absent file from an unreadable or
 * damaged one and pin which JSON roots are accepted.
 */
#include "kelmo/gui/state_file.hpp"

#include <gtest/gtest.h>

#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::FaultyFileSystem;
using testing::read_text_if_present;
using testing::TempDir;
using testing::write_text;

// An empty list stays on its own line as [], and no line break follows the closing brace.
constexpr std::string_view kEmptyStateText = "{\n  \"localMeasurements\": [],\n  \"projectSnapshots\": []\n}";

TEST(StateFileText, EmptyStateIsExactlyFourLines) {
    EXPECT_EQ(local_state_text(LocalState{}).value(), kEmptyStateText);
}

TEST(SiblingPath, AppendsTheSuffixToTheLastComponent) {
    EXPECT_EQ(sibling_path_with_suffix("/a/b/state.json", ".tmp"),
              std::filesystem::path("/a/b/state.json.tmp"));
    // A path that ends in a slash has an empty last component, so the default file name is put
    // inside that folder.
    EXPECT_EQ(sibling_path_with_suffix("/a/b/", ".bak"),
              std::filesystem::path("/a/b/kelmo-desktop-local-state.json.bak"));
    // The byte 0xff never occurs in valid UTF-8. The unusable name gives way to the default one
    // while the folder /a is kept.
    EXPECT_EQ(sibling_path_with_suffix("/a/\xff", ".bak"),
              std::filesystem::path("/a/kelmo-desktop-local-state.json.bak"));
}

// What each failing step of the write sequence reports and leaves on disk, starting from a state file "OLD"
// and a backup "OLDER".
TEST(WriteLocalState, EveryFailingStepLeavesTheOldOrTheNewStateReadable) {
    struct Case {
        const char* step;
        // Counts the calls of that step from 1. It matters for sync_folder, which runs twice: once
        // for the backup and once for the commit.
        int nth;
        const char* message;  // {state}, {tmp}, {bak}, {dir} and {lock} stand for the paths
        // No value means the file must not exist after the write.
        std::optional<std::string> state, bak, tmp;
    };
    // Rows follow the order of the write, so each shows the disk as the earlier steps left it. Up
    // to the failed copy the backup still reads OLDER; from the first folder sync on it reads OLD.
    // When the rename fails, the state file has already been removed and the temp file is gone as
    // well, which leaves the backup as the one readable copy.
    const Case cases[] = {
        {"", 1, "", "NEW", "OLD", std::nullopt},
        {"create_directories", 1, "creating local state dir {dir} failed: boom (os error 5)", "OLD", "OLDER",
         std::nullopt},
        {"lock", 1, "locking local state {lock} failed: boom (os error 5)", "OLD", "OLDER", std::nullopt},
        {"write_file", 1, "writing local state temp {tmp} failed: boom (os error 5)", "OLD", "OLDER",
         std::nullopt},
        {"copy_file", 1, "backing up local state {state} to {bak} failed: boom (os error 5)", "OLD", "OLDER",
         "NEW"},
        {"sync_folder", 1, "backing up local state {state} to {bak} failed: boom (os error 5)", "OLD", "OLD",
         "NEW"},
        {"remove_file", 1, "replacing local state {state} failed: boom (os error 5)", "OLD", "OLD", "NEW"},
        {"rename", 1, "committing local state {tmp} to {state} failed: boom (os error 5)", std::nullopt,
         "OLD", std::nullopt},
        {"sync_folder", 2, "committing local state {tmp} to {state} failed: boom (os error 5)", "NEW", "OLD",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " #" + std::to_string(c.nth));
        TempDir dir;
        const auto state = dir / "app" / "state.json";
        const auto tmp = sibling_path_with_suffix(state, ".tmp");
        const auto bak = sibling_path_with_suffix(state, ".bak");
        write_text(state, "OLD");
        write_text(bak, "OLDER");
        FaultyFileSystem fs;
        fs.failing = c.step;
        fs.nth = c.nth;

        const auto written = write_local_state(state, "NEW", fs);
        std::string expected = c.message;
        auto put = [&](std::string_view name, const std::filesystem::path& path) {
            // The search starts over from the beginning after each replacement, because a message
            // can name a path more than once. It ends only because no inserted path contains the
            // placeholder itself.
            for (auto at = expected.find(name); at != std::string::npos; at = expected.find(name))
                expected.replace(at, name.size(), path.string());
        };
        put("{state}", state), put("{tmp}", tmp), put("{bak}", bak), put("{dir}", state.parent_path());
        put("{lock}", state_lock_path(state));
        // An empty message marks the row in which no step fails.
        if (expected.empty()) {
            EXPECT_TRUE(written) << written.error().message();
        } else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().message(), expected);
        }
        // The files are compared after success and failure alike, since an error text alone would
        // not show what was lost.
        EXPECT_EQ(read_text_if_present(state), c.state);
        EXPECT_EQ(read_text_if_present(bak), c.bak);
        EXPECT_EQ(read_text_if_present(tmp), c.tmp);
    }
}

// The pieces reach the file whole and in order, however many there are and wherever one is empty.
TEST(WriteFilePieces, WritesEveryPieceInOrder) {
    // Piece i is i % 13 bytes long, and every seventh is empty besides: piece 8 is eight letters
    // "i", while pieces 0, 7, 13 and 14 are empty.
    std::vector<std::string> many;
    for (int i = 0; i < 3000; ++i)
        many.push_back(i % 7 == 0 ? "" : std::string(static_cast<std::size_t>(i % 13), 'a' + i % 26));
    const std::vector<std::vector<std::string>> cases = {{}, {""}, {"a", "", "bc"}, many};
    for (const auto& texts : cases) {
        SCOPED_TRACE(std::to_string(texts.size()) + " pieces");
        // The views point into `texts`, which outlives the write.
        const std::vector<std::string_view> pieces(texts.begin(), texts.end());
        std::string whole;
        for (const auto& text : texts) whole += text;
        TempDir dir;
        const auto file = dir / "out";
        // The file already holds longer text, so a write that did not cut it off would show: "a",
        // "", "bc" must leave exactly "abc", and no pieces at all an empty file.
        write_text(file, "an older and longer text than some pieces make");
        ASSERT_TRUE(system_file_system().write_file_pieces(file, pieces));
        EXPECT_EQ(read_text_if_present(file), whole);
    }
}

// The backup is one generation deep. After ONE, TWO and THREE it holds TWO, and ONE is gone.
TEST(WriteLocalState, FirstWriteMakesNoBackupAndCreatesMissingFolders) {
    TempDir dir;
    const auto state = dir / "a" / "b" / "state.json";
    ASSERT_TRUE(write_local_state(state, "ONE"));
    EXPECT_EQ(read_text_if_present(state), "ONE");
    EXPECT_FALSE(read_text_if_present(sibling_path_with_suffix(state, ".bak")));
    ASSERT_TRUE(write_local_state(state, "TWO"));
    ASSERT_TRUE(write_local_state(state, "THREE"));
    EXPECT_EQ(read_text_if_present(state), "THREE");
    EXPECT_EQ(read_text_if_present(sibling_path_with_suffix(state, ".bak")), "TWO");
}

TEST(WriteLocalState, APathWithoutParentIsRefused) {
    // std::filesystem gives "/" as the parent of "/", so testing for an empty parent path would
    // not catch this one.
    const auto written = write_local_state("/", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "local state path / has no parent");
}

TEST(ReadLocalStateFile, TellsAbsentFromUnreadableAndDamaged) {
    TempDir dir;
    // An absent file is a success without a value, so a first start can be told from a failed
    // read.
    EXPECT_EQ(read_local_state_file(dir / "missing.json").value(), std::nullopt);

    // The object itself is complete; the x after it is what makes the file damaged.
    write_text(dir / "bad.json", "{\"localMeasurements\": [] } x");
    auto bad = read_local_state_file(dir / "bad.json");
    ASSERT_FALSE(bad);
    // outermost() gives just the step that failed, while message() also carries the cause, here
    // the reader's position.
    EXPECT_EQ(bad.error().outermost(), "parsing local state " + (dir / "bad.json").string());
    EXPECT_NE(bad.error().message().find("trailing characters at line 1 column"), std::string::npos)
        << bad.error().message();

    // The byte 0xe9 followed by a quote is not valid UTF-8. It is refused in the reading step,
    // before any parsing, hence the different wording.
    write_text(dir / "latin1.json", "{\"x\": \"\xe9\"}");
    auto latin1 = read_local_state_file(dir / "latin1.json");
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().outermost(), "reading local state " + (dir / "latin1.json").string());

    // A FIFO in place of the state file is refused at once instead of blocking the start.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    // Nobody has the FIFO open for writing, so an ordinary blocking open for reading would not
    // return here.
    auto fifo = read_local_state_file(dir / "fifo.json");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message(),
              "reading local state " + (dir / "fifo.json").string() + ": not a regular file");
}

TEST(ReadLocalStateFile, RootRules) {
    struct Case {
        const char* text;
        const char* error;  // a part of the error text, or "" when the text reads
    };
    // Either list may be missing and an unknown key is passed over, but a repeated key is an error
    // and so is a root that is not an object.
    const Case cases[] = {
        {"{}", ""},
        {"{\"localMeasurements\": []}", ""},
        {"{\"projectSnapshots\": [], \"extra\": {\"deep\": [1, 2]}}", ""},
        {" \n{\"localMeasurements\": [], \"projectSnapshots\": []} \n", ""},
        {"{\"localMeasurements\": [], \"localMeasurements\": []}", "duplicate field `localMeasurements`"},
        {"[\"a\", \"b\"]", "invalid type"},
        {"\"text\"", "expected struct LocalState"},
        {"null", "expected struct LocalState"},
        {"{} {}", "trailing characters"},
        {"\xEF\xBB\xBF{}", ""},  // byte-order mark: must fail, checked below
        {"", "EOF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto state = json::read<LocalState>(c.text);
        // This has to come before the test for an empty error text: the byte-order mark row has an
        // empty one too and would otherwise be expected to read.
        if (std::string_view(c.text).starts_with("\xEF\xBB\xBF")) {
            EXPECT_FALSE(state);
        } else if (*c.error == '\0') {
            EXPECT_TRUE(state) << state.error().message();
        } else {
            ASSERT_FALSE(state);
            EXPECT_NE(state.error().message().find(c.error), std::string::npos) << state.error().message();
        }
    }
}

TEST(ReadLocalStateFile, NestingDeeperThan127LevelsIsRefused) {
    auto nested = [](int levels) {
        return std::string(static_cast<std::size_t>(levels), '[') +
               std::string(static_cast<std::size_t>(levels), ']');
    };
    // The root, the list and the record take three levels; the kept value the rest.
    auto with_hardware = [&](int levels) {
        // The root object is one level, so 126 nested lists make 127 and still read, while 127
        // lists make 128 and fail. The limit holds although the depth lies under a key that the
        // state does not keep.
        return "{\"projectSnapshots\": [], \"extra\": " + nested(levels) + "}";
    };
    EXPECT_TRUE(json::read<LocalState>(with_hardware(126)));
    auto too_deep = json::read<LocalState>(with_hardware(127));
    ASSERT_FALSE(too_deep);
    EXPECT_NE(too_deep.error().message().find("recursion limit exceeded"), std::string::npos);
}

}  // namespace
}  // namespace kelmo::gui
