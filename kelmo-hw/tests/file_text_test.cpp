#include "kelmo/hw/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "motion_test_support.hpp"

using namespace kelmo::hw;
using kelmo::hw::testing::ScratchDir;

namespace {

// The error text of a read, or "<read N bytes>".
std::string read_outcome(const std::filesystem::path& path) {
    auto text = read_file_text(path);
    return text ? "<read " + std::to_string(text->size()) + " bytes>" : text.error().message();
}

std::string write_outcome(const std::filesystem::path& path, std::string_view text) {
    auto written = write_regular_file_text(path, text);
    return written ? "<written>" : written.error().message();
}

}  // namespace

// None of these may block, or read without end: a FIFO without a writer would wait forever, /dev/zero and
// /dev/urandom never end, a sparse file claims more than memory should hold.
TEST(FileText, ReadsOnlyRegularFilesWithinTheSizeBound) {
    ScratchDir dir;
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto huge = dir.path() / "huge.json";
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxFileTextBytes) + 1), 0);
        ::close(fd);
    }
    std::filesystem::create_symlink(fifo, dir.path() / "link-to-fifo");
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {dir.write("case.json", "{\"a\":1}"), "<read 7 bytes>"},
        {dir.write("empty", ""), "<read 0 bytes>"},
        {dir.path(), "Is a directory"},
        {dir.path() / "missing", "No such file or directory"},
        {dir.path() / "case.json" / "below", "Not a directory"},
        {fifo, "not a regular file"},
        {dir.path() / "link-to-fifo", "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {"/dev/urandom", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {huge, "file is larger than 256 MiB"},
        // A file under /proc that cannot be read from its start fails with the system's text.
        {"/proc/self/mem", "Input/output error"},
    };
    for (const auto& [path, outcome] : cases) EXPECT_EQ(read_outcome(path), outcome) << path;
}

TEST(FileText, WritesOnlyRegularFilesAndLeavesAnythingElseAlone) {
    ScratchDir dir;
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto old = dir.write("old.json", "a much longer old content");

    EXPECT_EQ(write_outcome(old, "new"), "<written>");
    EXPECT_EQ(read_file_text(old).value(), "new");
    EXPECT_EQ(write_outcome(dir.path() / "fresh.json", "{}"), "<written>");
    EXPECT_EQ(read_file_text(dir.path() / "fresh.json").value(), "{}");

    const std::pair<std::filesystem::path, std::string> refused[] = {
        {fifo, "not a regular file"},
        {"/dev/null", "not a regular file"},
        {dir.path(), "Is a directory"},
        {dir.path() / "missing" / "x.json", "No such file or directory"},
    };
    for (const auto& [path, outcome] : refused) EXPECT_EQ(write_outcome(path, "x"), outcome) << path;
    struct stat info {};
    ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}
