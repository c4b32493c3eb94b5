#pragma once
// Runs the built executable's one-command mode in a private home folder on the simulated rig.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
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
// simulated rig. Each "NAME=value" of `changes` takes that variable's place; "NAME=" leaves it out.
inline std::vector<std::string> desktop_environment(const TempDir& home,
                                                    const std::vector<std::string>& changes = {}) {
    std::vector<std::string> own = changes;
    for (std::string entry :
         {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
          "TMPDIR=" + (home / "tmp").string(), std::string("APPDATA="), std::string("LOCALAPPDATA="),
          std::string("USERPROFILE="), std::string("KELMO_RIG=simulated"),
          std::string("KELMO_SIM_SPEED=instant"), std::string("KELMO_PROTECTED_STORE=memory")})
        own.push_back(std::move(entry));
    const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env_text;
    std::vector<std::string_view> named;  // the names `own` decides, the first entry of each winning
    for (const auto& entry : own) {
        if (std::find(named.begin(), named.end(), name_of(entry)) != named.end()) continue;
        named.push_back(name_of(entry));
        if (!entry.ends_with('=')) env_text.push_back(entry);
    }
    for (char** e = environ; *e; ++e)
        if (std::find(named.begin(), named.end(), name_of(*e)) == named.end()) env_text.emplace_back(*e);
    std::filesystem::create_directories(home / "tmp");
    return env_text;
}

// Starts the built executable with `args` in `home` (see `desktop_environment`, which `env_changes` are
// handed to), its standard output and error going to the given descriptors, and returns once the executable
// runs. A process that hangs ends by an alarm (kept across exec) after `kInvokeLimitSeconds` instead of
// hanging the test. With `hold_stop_signals` it starts with SIGINT and SIGTERM blocked, as a parent that
// holds them back would leave them.
inline pid_t start_desktop(const TempDir& home, std::vector<std::string> args, int out, int err,
                           const std::vector<std::string>& env_changes = {}, bool hold_stop_signals = false) {
    const std::string exe = std::string(KELMO_BINARY_DIR) + "/bin/kelmo-desktop";
    auto env_text = desktop_environment(home, env_changes);
    args.insert(args.begin(), exe);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env_text) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // Closed by the exec itself: once it reads as ended, the child runs the executable (a signal sent from
    // then on reaches the program, not the copy of this test).
    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(kInvokeLimitSeconds);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (hold_stop_signals) {
            sigset_t held;
            sigemptyset(&held);
            sigaddset(&held, SIGINT);
            sigaddset(&held, SIGTERM);
            ::sigprocmask(SIG_BLOCK, &held, nullptr);
        }
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(started[1]);
    char ignored = 0;
    while (pid > 0 && ::read(started[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(started[0]);
    return pid;
}

// Runs `kelmo-desktop --invoke ...` with HOME, XDG_DATA_HOME and TMPDIR inside `home`, on the simulated rig
// (`env_changes` as for `desktop_environment`).
inline InvokeRun invoke(const TempDir& home, const std::vector<std::string>& args,
                        const std::vector<std::string>& env_changes = {}) {
    std::vector<std::string> invoke_args = {"--invoke"};
    invoke_args.insert(invoke_args.end(), args.begin(), args.end());
    const auto out_path = home / "stdout.txt";
    const auto err_path = home / "stderr.txt";
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    InvokeRun run;
    if (out < 0 || err < 0) return run;
    const pid_t pid = start_desktop(home, std::move(invoke_args), out, err, env_changes);
    ::close(out);
    ::close(err);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = read_text(out_path);
    run.err = read_text(err_path);
    return run;
}

// `kelmo-desktop --serve 0` in `home`; its address comes from its first line; SIGTERM ends it.
class ServeProcess {
  public:
    explicit ServeProcess(const TempDir& home, const std::vector<std::string>& env_changes = {}) {
        const auto err_path = home / "serve-stderr.txt";
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int fds[2];
        if (err < 0 || ::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = start_desktop(home, {"--serve", "0"}, fds[1], err, env_changes);
        ::close(fds[1]);
        ::close(err);
        std::string line;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        out_ = fds[0];
        // "serving http://127.0.0.1:PORT/?token=TOKEN"
        const std::string prefix = "serving http://127.0.0.1:";
        const auto slash = line.find("/?token=");
        if (!line.starts_with(prefix) || slash == std::string::npos) return;
        port_ = std::stoi(line.substr(prefix.size(), slash - prefix.size()));
        token_ = line.substr(slash + 8);
    }
    ~ServeProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    const std::string& token() const { return token_; }
    // The process, for a test that ends it itself; the destructor then leaves it alone.
    pid_t release() { return std::exchange(pid_, -1); }

    // The HTTP status and body of one command.
    std::pair<int, std::string> call(const std::string& command, const std::string& args_json) const {
        auto result = post(command, args_json);
        if (!result) return {-1, ""};
        return {result->status, result->body};
    }
    // The whole answer of one command, its head included.
    httplib::Result post(const std::string& command, const std::string& args_json) const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        return client.Post("/bridge/invoke/" + command, {{"X-Kelmo-Bridge-Token", token_}}, args_json,
                           "application/json");
    }
    // The HTTP status and body of a GET, with the bridge token unless `with_token` is false.
    std::pair<int, std::string> get(const std::string& target, bool with_token = true) const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        httplib::Headers headers;
        if (with_token) headers.emplace("X-Kelmo-Bridge-Token", token_);
        auto result = client.Get(target, headers);
        if (!result) return {-1, ""};
        return {result->status, result->body};
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string token_;
};

}  // namespace kelmo::gui::testing
