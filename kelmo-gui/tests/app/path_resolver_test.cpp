#include "store/path_resolver.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// Sets the folder's modification time an hour back, as a folder nothing was written to for long: the
// resolver then keeps its listing from one command to the next.
void settle(const fs::path& folder) {
    struct timespec times[2]{};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

std::string expected(const fs::path& path) {
    return store_path_text(normalize_path(path.native()));
}

// A folder with a file, a link to it, a subfolder, a link to the subfolder and a dangling link.
struct Folder {
    TempDir dir;
    fs::path root = dir.path();
    Folder() {
        write_text(root / "data" / "a.json", "{}");
        write_text(root / "data" / "b.json", "{}");
        fs::create_directories(root / "data" / "sub");
        write_text(root / "data" / "sub" / "c.json", "{}");
        fs::create_symlink(root / "data" / "b.json", root / "data" / "link.json");
        fs::create_symlink(root / "data" / "sub", root / "data" / "sublink");
        fs::create_symlink(root / "data" / "gone.json", root / "data" / "dangling.json");
        fs::create_directory_symlink(root / "data", root / "via");
    }
    std::vector<fs::path> texts() const {
        const auto data = root / "data";
        return {data / "a.json",        data / "missing.json",
                data / "link.json",     data / "sub",
                data / "sub/",          data / "sub/.",
                data / "sub/..",        data / "sublink/c.json",
                data / "dangling.json", root / "via" / "a.json",
                root / "via//a.json",   fs::path(data.native() + "//a.json"),
                data / "a.json/x",      fs::path("relative-name.json"),
                fs::path("/"),          fs::path("")};
    }
};

TEST(PathResolver, ResolvesEveryKindOfPathAsEachAloneWould) {
    Folder folder;
    settle(folder.root / "data");
    PathResolver resolver;
    for (int command = 0; command < 2; ++command) {  // listing the folders, then with the listings kept
        resolver.start_command();
        for (const auto& text : folder.texts()) {
            EXPECT_EQ(resolver.resolved(text.native()), expected(text)) << text << " in command " << command;
            for (const auto& other : folder.texts())
                EXPECT_EQ(resolver.resolves_to(text.native(), expected(other), PathCaseRule::Exact),
                          expected(text) == expected(other))
                    << text << " against " << other;
        }
    }
}

// Between two commands a file becomes a link, a link is pointed elsewhere and a file is removed, in a folder
// whose listing the resolver keeps: the next command sees each change.
TEST(PathResolver, SeesEveryChangeOfAKeptFolderInTheNextCommand) {
    Folder folder;
    const auto data = folder.root / "data";
    settle(data);
    PathResolver resolver;
    resolver.start_command();
    for (const auto& text : folder.texts()) (void)resolver.resolved(text.native());

    fs::remove(data / "a.json");
    fs::create_symlink(data / "sub" / "c.json", data / "a.json");
    fs::remove(data / "link.json");
    fs::create_symlink(data / "sub" / "c.json", data / "link.json");
    fs::remove(data / "b.json");
    fs::remove(folder.root / "via");
    fs::create_directory_symlink(data / "sub", folder.root / "via");
    write_text(data / "sub" / "a.json", "{}");
    settle(data);  // even with its time set back again

    resolver.start_command();
    for (const auto& text : folder.texts())
        EXPECT_EQ(resolver.resolved(text.native()), expected(text)) << text;
    EXPECT_EQ(resolver.resolved((data / "a.json").native()), expected(data / "sub" / "c.json"));
    EXPECT_EQ(resolver.resolved((folder.root / "via" / "a.json").native()),
              expected(data / "sub" / "a.json"));
}

}  // namespace
}  // namespace kelmo::gui
