#pragma once
// Runs the built executable's one-command mode in a private home folder on the simulated rig.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store_test_support.hpp"

extern char** environ;

namespace kelmo::gui::testing {

// Far above any command's run time on the simulated rig; only a hang reaches it.
inline constexpr unsigned kInvokeLimitSeconds = 300;

struct InvokeRun {
    int status = -1;  // the exit status; -1 when the process ended by a signal (the alarm included)
    std::string out;
    std::string err;
};

// The environment of the built executable with HOME, XDG_DATA_HOME and TMPDIR inside `home`, on the
// simulated rig.
inline std::vector<std::string> desktop_environment(const TempDir& home) {
    std::vector<std::string> env_text;
    const std::vector<std::string> replaced = {"HOME",      "XDG_DATA_HOME",   "TMPDIR",
                                               "APPDATA",   "LOCALAPPDATA",    "USERPROFILE",
                                               "KELMO_RIG", "KELMO_SIM_SPEED", "KELMO_PROTECTED_STORE"};
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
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
    return env_text;
}

// Runs `kelmo-desktop --invoke ...` with HOME, XDG_DATA_HOME and TMPDIR inside `home`, on the simulated rig.
inline InvokeRun invoke(const TempDir& home, const std::vector<std::string>& args) {
    const std::string exe = std::string(KELMO_BINARY_DIR) + "/bin/kelmo-desktop";
    auto env_text = desktop_environment(home);

    std::vector<std::string> argv_text = {exe, "--invoke"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    for (auto& e : env_text) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    const auto out_path = home / "stdout.txt";
    const auto err_path = home / "stderr.txt";
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    InvokeRun run;
    if (out < 0 || err < 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A command that hangs ends the run by this alarm (kept across exec) instead of hanging the test.
        ::alarm(kInvokeLimitSeconds);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = read_text(out_path).value_or("");
    run.err = read_text(err_path).value_or("");
    return run;
}

}  // namespace kelmo::gui::testing
