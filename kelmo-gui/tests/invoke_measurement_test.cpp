// The built executable's one-command mode runs a whole batch on the simulated rig in virtual time, with a
// private home and data folders: the report on standard output, every event as one JSON line on standard
// error, the result file on disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kelmo/core/json.hpp"
#include "kelmo/hw/measurement.hpp"
#include "kelmo/hw/types.hpp"
#include "measurement_test_support.hpp"
#include "store_test_support.hpp"

// Two tests start the built program as a child process and judge it by its exit status and its two
// output streams. The first serialises a start request into the command line, then parses the
// report from standard output, opens the result files it names and reads the progress lines from
// standard error. The second sends a request that lacks a field and expects a refusal. Both hand
// run_desktop a complete environment list and a temporary folder, so no variable of the calling
// process reaches the child.
extern char** environ;

namespace kelmo::gui {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::unplaced;

struct DesktopRun {
    // Stays -1 when the program could not be started or was ended by a signal; a normal exit gives
    // 0 to 255, so the cases can't be confused.
    int exit_status = -1;
    std::string out;
    std::string err;
};

// Runs the executable with exactly `env` as its environment, standard output and error into files.
DesktopRun run_desktop(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::filesystem::path& scratch) {
    const std::string exe = std::string(KELMO_BINARY_DIR) + "/bin/kelmo-desktop";
    const auto out_path = scratch / "stdout.txt";
    const auto err_path = scratch / "stderr.txt";
    // Both streams go to files, not pipes: the parent reads nothing until the child has ended, and
    // a child filling a pipe in the meantime would block for good.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // These pointers borrow the text of `exe`, `args` and `env`, so those strings must stay
    // unchanged until posix_spawn returns. Both arrays need the closing null pointer, which is how
    // the callee finds their end.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    DesktopRun run;
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    int status = 0;
    // Waits without a time limit for the child to end, so the files read below are complete.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    run.out = read_text(out_path).value_or("");
    run.err = read_text(err_path).value_or("");
    return run;
}

// Splits at line feeds and drops them: "a\n\nb\n" gives "a", "" and "b", with no empty entry for
// the final line feed. A last line without one is kept, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // Needed to end the loop: npos + 1 wraps to 0, which would start again at the first line.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

TEST(InvokeMeasurement, AWholeBatchRunsOnTheSimulatedRigFromTheCommandLine) {
    TempDir dir;
    const auto home = dir / "home";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(dir / "tmp");
    const std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (dir / "xdg-data").string(),
        "XDG_CONFIG_HOME=" + (dir / "xdg-config").string(),
        "XDG_CACHE_HOME=" + (dir / "xdg-cache").string(),
        "XDG_STATE_HOME=" + (dir / "xdg-state").string(),
        "TMPDIR=" + (dir / "tmp").string(),
        "PATH=/usr/bin:/bin",
        "KELMO_RIG=simulated",
        "KELMO_SIM_SPEED=instant",
    };
    // Two result files of one height on the 3x3 array.
    hw::MeasurementRunRequest request = testing::simulated_rig_request(dir / "out");
    // The shared request has two heights and one index. One height here, with the index running
    // from the helper's 1 to 2, gives the two files expected below.
    request.profile = "3x3_10mic";
    request.serial_suffix = "1710";
    request.measurement_z_mm = {30.0};
    request.archive_dir = "Hall";
    request.file_prefix = "Seat 4";
    request.demo_index_end = 2;
    const std::string args = testing::start_args(request);

    const DesktopRun run =
        run_desktop({"--invoke", "start_measurement_command", args, "--events"}, env, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;

    auto report = json::read<hw::MeasurementRunReport>(run.out);
    ASSERT_TRUE(report.has_value()) << run.out;
    EXPECT_TRUE(report->success) << run.out;
    ASSERT_EQ(report->saved_files.size(), 2u);
    for (const auto& file : report->saved_files) {
        EXPECT_TRUE(file.starts_with((dir / "out" / "Hall" / "Seat_4").string())) << file;
        const auto text = read_text(file);
        ASSERT_TRUE(text.has_value()) << file;
        EXPECT_NE(text->find("\"3x3_10mic\""), std::string::npos);
    }
    // The size must be asserted before the entries are indexed, since a shorter list would be read
    // past its end.
    ASSERT_EQ(report->entries.size(), 2u);
    EXPECT_EQ(report->entries[0].display_name, "Seat_4_1");
    EXPECT_EQ(report->entries[1].display_name, "Seat_4_2");

    // Progress events: one JSON line each, in run order, the batch counter on each plan's messages.
    std::vector<hw::MeasurementProgressEvent> events;
    const std::string prefix = "{\"event\":\"measurement-progress\",\"payload\":";
    for (const auto& line : lines_of(run.err)) {
        // Standard error may carry other lines too; they are passed over, not counted as failures.
        if (!line.starts_with(prefix)) continue;
        ASSERT_TRUE(line.ends_with("}")) << line;
        // Cuts the payload out of its envelope by dropping the 42-character prefix and the closing
        // brace, so a line of 100 characters leaves 57. The prefix ends in a colon and the line
        // was just checked to end in a brace, so the length can't go below zero.
        auto event = json::read<hw::MeasurementProgressEvent>(
            std::string_view(line).substr(prefix.size(), line.size() - prefix.size() - 1));
        ASSERT_TRUE(event.has_value()) << line;
        events.push_back(*event);
    }
    ASSERT_GE(events.size(), 8u) << run.err;
    EXPECT_EQ(events.front(), unplaced("setup", "Preparing measurement settings", 0.02));
    EXPECT_EQ(events.back(), unplaced("complete", "Measurement saved and ready to assign", 1.0));
    const auto saving_second = std::find_if(events.begin(), events.end(), [](const auto& e) {
        return e.message == "Measurement 2 of 2: Saving Seat_4_2";
    });
    ASSERT_NE(saving_second, events.end());
    // The progress is compared with a tolerance because it is a floating-point value that may
    // carry rounding.
    EXPECT_NEAR(saving_second->progress, 0.96, 1e-12);
}

TEST(InvokeMeasurement, ARefusedStartExitsOneWithItsTextOnStandardError) {
    TempDir dir;
    const std::vector<std::string> env = {
        "HOME=" + (dir / "home").string(),
        "XDG_DATA_HOME=" + (dir / "xdg-data").string(),
        "TMPDIR=" + dir.path().string(),
        "PATH=/usr/bin:/bin",
        "KELMO_RIG=simulated",
        "KELMO_SIM_SPEED=instant",
    };
    // Only `profile` is given, so reading the arguments already fails and no measurement is
    // expected to start.
    const DesktopRun run =
        run_desktop({"--invoke", "start_measurement_command", "{\"request\":{\"profile\":\"4x4_18mic\"}}"},
                    env, dir.path());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    // Searched for, not compared whole, so further text on standard error doesn't fail the test;
    // the line feed in the pattern pins the end of the message.
    EXPECT_NE(run.err.find("invalid args `request` for command `start_measurement_command`: missing field "
                           "`serialSuffix`\n"),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace kelmo::gui
