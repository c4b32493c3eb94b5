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

// A killed process ends a moment after the signal was sent, a moment a busy machine stretches: the look ends
// as soon as it has gone, and gives up only after a minute.
bool process_gone(pid_t pid) {
    const auto give_up = real_clock().now() + std::chrono::seconds(60);
    while (!process_ended(pid)) {
        if (real_clock().now() > give_up) return false;
        real_clock().sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A limit no child of these tests comes near, however busy the machine: where the limit is not what a test
// is about, it only keeps a hung child from hanging the test.
constexpr std::chrono::seconds kNoLimit{120};

// Stands still until `ready` holds, then is an hour later: a limit falls only once the child has done what
// the test waits for, however slowly a busy machine runs it. Nothing waits on it but the child runner's
// polls, which look at the pipes in real time between readings.
class ClockHeldUntil final : public Clock {
  public:
    explicit ClockHeldUntil(std::function<bool()> ready) : ready_(std::move(ready)) {}
    SteadyTime now() const override { return ready_() ? SteadyTime{} + std::chrono::hours(1) : SteadyTime{}; }
    SystemTime system_now() const override { return SystemTime{}; }
    void sleep_for(std::chrono::nanoseconds) override {}
    bool wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, SteadyTime,
                    const std::function<bool()>& pred) override {
        return pred();
    }

  private:
    std::function<bool()> ready_;
};

TEST(ChildProcess, AProgramOnTheChildsPathGivesItsExactOutputAndStatus) {
    ScratchDir dir;
    dir.write("fixture.txt",
              std::string("HKEY_LOCAL_MACHINE\\X\r\n    FriendlyName    REG_SZ    K\xff\r\n", 45));
    dir.script("reg", "cat \"$(dirname \"$0\")/fixture.txt\"\necho \"args:$*\" >&2\nexit 0\n");
    const auto result =
        command_output_with_timeout(on_path(dir, "reg", {"query", "A B", "/s"}), kNoLimit, real_clock());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->stdout_bytes,
              std::string("HKEY_LOCAL_MACHINE\\X\r\n    FriendlyName    REG_SZ    K\xff\r\n", 45));
    EXPECT_EQ(result->stderr_bytes, "args:query A B /s\n");
}

TEST(ChildProcess, ANonZeroExitKeepsItsStatusAndStandardError) {
    ScratchDir dir;
    dir.script("powershell", "echo 'Get-CimInstance: access denied' >&2\nexit 3\n");
    const auto result = command_output_with_timeout(on_path(dir, "powershell"), kNoLimit, real_clock());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_code, 3);
    EXPECT_EQ(result->stdout_bytes, "");
    EXPECT_EQ(result->stderr_bytes, "Get-CimInstance: access denied\n");
}

TEST(ChildProcess, ASleeperIsKilledAtTheLimitWithNothingLeftBehind) {
    ScratchDir dir;
    const auto pid_file = dir.path() / "grandchild.pid";
    // The helper sleeps far longer than the test looks for its end, so only the kill ends it in time.
    dir.script("reg", "sleep 600 &\necho $! > '" + pid_file.string() + "'\necho started\nsleep 600\n");
    // The limit falls once the helper's pid is written whole.
    ClockHeldUntil clock([&] {
        std::ifstream in(pid_file);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        return text.ends_with('\n');
    });
    const auto result = command_output_with_timeout(on_path(dir, "reg"), std::chrono::seconds(1), clock);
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
    // The helper sleeps far longer than the test looks for its end, so only the group's end ends it in time;
    // a runner that waited for the pipes instead would return at the limit and leave the helper running.
    dir.script("reg", "sleep 600 &\necho $! > '" + pid_file.string() + "'\necho done\n");
    const auto result = command_output_with_timeout(on_path(dir, "reg"), kNoLimit, real_clock());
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
    const auto result = command_output_with_timeout(on_path(dir, "powershell"), kNoLimit, real_clock());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->stdout_bytes, std::string(1048576, 'x'));
    EXPECT_EQ(result->stderr_bytes, std::string(200000, 'e'));
}

TEST(ChildProcess, AProgramThatIsNotThereFailsToStart) {
    ScratchDir dir;
    const auto result = command_output_with_timeout(ChildCommand{"reg", {}, {{"PATH", dir.path().string()}}},
                                                    kNoLimit, real_clock());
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
