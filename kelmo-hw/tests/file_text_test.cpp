#include "kelmo/hw/file_text.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

namespace {

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A tmpfs of a few pages mounted over a folder while it lives; only root may mount one.
class SmallDisk {
  public:
    explicit SmallDisk(const std::filesystem::path& folder) : folder_(folder) {
        std::filesystem::create_directories(folder);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount(folder_.c_str());
    }
    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

}  // namespace

// A write that fails part-way leaves the old file, or none, under the final name, and no temporary file.
TEST(FileText, AResultFileIsWrittenWholeOrNotAtAll) {
    ScratchDir dir;
    const auto folder = dir.path() / "run";
    std::filesystem::create_directories(folder / "result.json");  // a folder can't be replaced by a file
    auto written = write_file_text(folder / "result.json", "{}");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "Is a directory");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"result.json"});

    ASSERT_TRUE(write_file_text(folder / "fresh.json", "{\"a\": 1}"));
    EXPECT_EQ(read_file_text(folder / "fresh.json").value(), "{\"a\": 1}");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"fresh.json", "result.json"}));
}

TEST(FileText, AFullDiskLeavesNoFileCutShort) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    ScratchDir dir;
    SmallDisk disk(dir.path() / "disk");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here";
    const auto folder = dir.path() / "disk";
    const std::string big(256 * 1024, 'x');
    ASSERT_TRUE(write_file_text(folder / "old.json", "old"));

    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"new.json", {"old.json"}},  // nothing under the new name
        {"old.json", {"old.json"}},  // the old content stays
    };
    for (const auto& [name, left] : cases) {
        auto written = write_file_text(folder / name, big);
        ASSERT_FALSE(written) << name;
        EXPECT_EQ(written.error().message(), "No space left on device");
        EXPECT_EQ(names_in(folder), left) << name;
        EXPECT_EQ(read_file_text(folder / "old.json").value(), "old");
    }
}
