// The store commands through the headless entry of the built executable, in a private home folder: the
// pool outlives the process, events go to standard error, a refusal exits 1 with its text.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kelmo/core/json.hpp"
#include "kelmo/gui/local_store.hpp"
#include "store_test_support.hpp"

// One test drives three separate runs of the program against the same home folder: an import, a
// listing and a refused rename. What the second run knows of the first can come only through the
// files under that folder, which is how the test shows that the pool is kept on disk. The helper
// builds the child's environment and arguments, forks, and collects exit status and output. Each
// run overwrites the output files of the one before, so the helper returns their text by value.
extern char** environ;

namespace kelmo::gui {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

struct Run {
    // Remains -1 if an output file can't be opened, the fork fails or a signal ends the child.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `kelmo-desktop --invoke ...` with HOME, XDG_DATA_HOME and TMPDIR inside `home`, on the simulated rig.
Run invoke(const TempDir& home, const std::vector<std::string>& args) {
    const std::string exe = std::string(KELMO_BINARY_DIR) + "/bin/kelmo-desktop";
    std::vector<std::string> env_text;
    // Names removed from the inherited environment. Those set again below would otherwise appear
    // twice, leaving it open which value the child sees; APPDATA, LOCALAPPDATA and USERPROFILE are
    // only removed.
    const std::vector<std::string> replaced = {"HOME",      "XDG_DATA_HOME",   "TMPDIR",
                                               "APPDATA",   "LOCALAPPDATA",    "USERPROFILE",
                                               "KELMO_RIG", "KELMO_SIM_SPEED", "KELMO_PROTECTED_STORE"};
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        // Takes the text before the first equals sign and compares it whole: "HOME=/root" gives
        // "HOME" and is dropped, while "HOMEPAGE=x" stays.
        const auto name = entry.substr(0, entry.find('='));
        if (std::find(replaced.begin(), replaced.end(), name) == replaced.end()) env_text.emplace_back(entry);
    }
    env_text.push_back("HOME=" + home.path().string());
    env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env_text.push_back("TMPDIR=" + (home / "tmp").string());
    env_text.push_back("KELMO_RIG=simulated");
    env_text.push_back("KELMO_SIM_SPEED=instant");
    env_text.push_back("KELMO_PROTECTED_STORE=memory");
    std::filesystem::create_directories(home / "tmp");

    std::vector<std::string> argv_text = {exe, "--invoke"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    // The pointers are taken only after both text vectors are complete, since a later push_back
    // could move the strings and leave them dangling.
    for (auto& a : argv_text) argv.push_back(a.data());
    for (auto& e : env_text) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    const auto out_path = home / "stdout.txt";
    const auto err_path = home / "stderr.txt";
    // O_CLOEXEC closes these descriptors at execve; the copies dup2 makes as 1 and 2 don't inherit
    // the flag and stay open for the program.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Run run;
    if (out < 0 || err < 0) return run;
    const pid_t pid = ::fork();
    // The child makes only calls that are allowed after a fork in a threaded process, so all
    // strings and arrays are built beforehand. If execve fails, _exit gives status 127 without
    // running the parent's exit handlers.
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    int status = 0;
    // The check for a positive pid matters: after a failed fork, waitpid(-1) would wait for any
    // child.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = read_text(out_path).value_or("");
    run.err = read_text(err_path).value_or("");
    return run;
}

TEST(StoreInvoke, AnImportedFileIsListedByTheNextProcessAndARefusalExitsOne) {
    TempDir home;
    const auto path = (home / "results" / "hall.json").string();
    write_text(path,
               R"({"clientMeasurementId":"0f8fad5b-d9cb-469f-a165-70867728950e","metadata":{"producer":{},)"
               R"("measurement":{"measuredAt":"2026-06-06T20:39:12Z","profile":"3x3_10mic"},)"
               R"("hardware":{},"calibration":{}}})");
    // `members` is spliced in right after the path, so it must be empty or begin with a comma, as
    // in `,"displayName":"x"`.
    const auto request = [&](std::string_view members) {
        return fmt::format(R"({{"request":{{"ownerUsername":"alice","path":{}{}}}}})", json::quote(path),
                           members);
    };

    auto imported = invoke(home, {"import_local_measurement_path", request(""), "--events"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    auto record = json::read<LocalMeasurementRecord>(imported.out);
    ASSERT_TRUE(record) << imported.out;
    EXPECT_EQ(record->jsonPath, path);
    EXPECT_NE(imported.err.find(R"({"event":"local-measurements-changed","payload":null})"),
              std::string::npos)
        << imported.err;
    EXPECT_TRUE(
        std::filesystem::exists(home / "data" / std::string(kApplicationId) / std::string(kStateFileName)));

    // The import was made for "alice" and the listing asks for "Alice": the same record must come
    // back despite the different case.
    auto listed = invoke(home, {"list_local_measurements", R"({"request":{"ownerUsername":"Alice"}})"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Compared byte for byte, which also pins the compact form, the absence of other records and
    // the single closing line feed.
    EXPECT_EQ(listed.out, "[" + json::write_compact(*record) + "]\n");

    // The name is two spaces, not an empty string, so the refusal must also cover names that are
    // blank.
    auto refused = invoke(home, {"rename_local_measurement", request(R"(,"displayName":"  ")")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("measurement name cannot be empty\n"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace kelmo::gui
