#include "kelmo/hw/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "motion_test_support.hpp"

namespace kelmo::hw {
namespace {

using testing::ScratchDir;

ChildCommand on_path(const ScratchDir& dir, std::string program, std::vector<std::string> args = {}) {
    return ChildCommand{
        std::move(program), std::move(args), {{"PATH", dir.path().string() + ":/usr/bin:/bin"}}};
}

bool process_ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    // A zombie waiting for its reaper no longer runs.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

// A killed process ends a moment after the signal was sent: look for up to 5 s.
bool process_gone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (process_ended(pid)) return true;
        real_clock().sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ChildProcess, AProgramOnTheChildsPathGivesItsExactOutputAndStatus) {
    ScratchDir dir;
    dir.write("fixture.txt",
              std::string("HKEY_LOCAL_MACHINE\\X\r\n    FriendlyName    REG_SZ    K\xff\r\n", 45));
    dir.script("reg", "cat \"$(dirname \"$0\")/fixture.txt\"\necho \"args:$*\" >&2\nexit 0\n");
    const auto result = command_output_with_timeout(on_path(dir, "reg", {"query", "A B", "/s"}),
                                                    std::chrono::seconds(2), real_clock());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->stdout_bytes,
              std::string("HKEY_LOCAL_MACHINE\\X\r\n    FriendlyName    REG_SZ    K\xff\r\n", 45));
    EXPECT_EQ(result->stderr_bytes, "args:query A B /s\n");
}

TEST(ChildProcess, ANonZeroExitKeepsItsStatusAndStandardError) {
    ScratchDir dir;
    dir.script("powershell", "echo 'Get-CimInstance: access denied' >&2\nexit 3\n");
    const auto result =
        command_output_with_timeout(on_path(dir, "powershell"), std::chrono::seconds(8), real_clock());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_code, 3);
    EXPECT_EQ(result->stdout_bytes, "");
    EXPECT_EQ(result->stderr_bytes, "Get-CimInstance: access denied\n");
}

TEST(ChildProcess, ASleeperIsKilledAtTheLimitWithNothingLeftBehind) {
    ScratchDir dir;
    const auto pid_file = dir.path() / "grandchild.pid";
    dir.script("reg", "sleep 30 &\necho $! > '" + pid_file.string() + "'\necho started\nsleep 30\n");
    const auto result =
        command_output_with_timeout(on_path(dir, "reg"), std::chrono::seconds(1), real_clock());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (ChildFailure{ChildFailure::Kind::TimedOut, "timed out after 1000 ms"}));
    pid_t grandchild = 0;
    std::ifstream(pid_file) >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(process_gone(grandchild));
}

TEST(ChildProcess, AChildThatLeavesAHelperRunningReturnsWhenItExits) {
    // The helper keeps the pipes open; without ending the group the runner would wait for the limit.
    ScratchDir dir;
    const auto pid_file = dir.path() / "helper.pid";
    dir.script("reg", "sleep 30 &\necho $! > '" + pid_file.string() + "'\necho done\n");
    VirtualClock clock;
    const auto result = command_output_with_timeout(on_path(dir, "reg"), std::chrono::seconds(2), clock);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->stdout_bytes, "done\n");
    pid_t helper = 0;
    std::ifstream(pid_file) >> helper;
    EXPECT_TRUE(process_gone(helper));
}

TEST(ChildProcess, OutputLargerThanThePipeBufferArrivesWhole) {
    ScratchDir dir;
    dir.script("powershell",
               "head -c 1048576 /dev/zero | tr '\\0' 'x'\nhead -c 200000 /dev/zero | tr '\\0' 'e' >&2\n");
    const auto result =
        command_output_with_timeout(on_path(dir, "powershell"), std::chrono::seconds(8), real_clock());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->stdout_bytes, std::string(1048576, 'x'));
    EXPECT_EQ(result->stderr_bytes, std::string(200000, 'e'));
}

TEST(ChildProcess, AProgramThatIsNotThereFailsToStart) {
    ScratchDir dir;
    const auto result = command_output_with_timeout(ChildCommand{"reg", {}, {{"PATH", dir.path().string()}}},
                                                    std::chrono::seconds(2), real_clock());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ChildFailure::Kind::StartFailed);
    EXPECT_NE(result.error().message.find("reg"), std::string::npos);
}

TEST(ChildProcess, InvalidUtf8BecomesReplacementCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"\xe2\x82", "\xef\xbf\xbd"},                              // a cut-off sequence is one replacement
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // an overlong form is refused byte by byte
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate is not UTF-8
        {"\xf0\x9f\x8e\xa4", "\xf0\x9f\x8e\xa4"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(lossy_utf8(bytes), text) << bytes;
}

TEST(ChildProcess, OutputSplitsIntoLinesAtLineFeeds) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}}, {"a\r\nb\n", {"a", "b"}}, {"a\n\nb", {"a", "", "b"}}, {"a\r", {"a\r"}}, {"\n", {""}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(split_output_lines(text), lines) << text;
}

}  // namespace
}  // namespace kelmo::hw
