/*
 * Runs a command with a time limit and collects its standard output, standard error and exit code.
 * The program is resolved on the search path and started in its own process group with both
 * outputs on pipes. A loop then drains the pipes, looks for the child's exit, checks the limit and
 * waits briefly, in that order. The child is reaped on each way out of the loop, and signals go to
 * its group before the reaping, while its process id is still reserved.
 */
#include "kelmo/hw/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "fd_wait.hpp"

extern char** environ;

namespace kelmo::hw {
namespace {

std::string os_error(int err) {
    return std::strerror(err);
}

// Sole owner of a descriptor, with -1 for none. It can be moved but not copied, since two owners
// would close the same number twice, perhaps after it had been reused.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // May be called repeatedly: drain closes a pipe at its end, and the destructor later finds -1
    // and does nothing.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// "PATH=/bin" gives "PATH"; an entry without an equals sign is taken whole, because substr accepts
// npos as a length.
std::string variable_name(std::string_view entry) {
    return std::string(entry.substr(0, entry.find('=')));
}

// The child's environment: ours, with the command's variables set on top.
std::vector<std::string> child_environment(const ChildCommand& command) {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string name = variable_name(*e);
        bool replaced = false;
        // Overridden names are left out of the inherited part, not merely followed by the new
        // value, as a lookup in an environment with duplicates may find the first.
        for (const auto& [key, value] : command.env) replaced = replaced || key == name;
        if (!replaced) entries.emplace_back(*e);
    }
    for (const auto& [key, value] : command.env) entries.push_back(key + "=" + value);
    return entries;
}

// A PATH set for the command takes precedence over ours, so the program is searched for where the
// child itself would look.
std::string search_path(const ChildCommand& command) {
    for (const auto& [key, value] : command.env)
        if (key == "PATH") return value;
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    // The regular-file test is needed because folders commonly have the execute permission too.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path: used as given when it names a path, else the first executable match on the search path.
std::expected<std::string, ChildFailure> resolve_program(const ChildCommand& command) {
    if (command.program.empty())
        return std::unexpected(ChildFailure{ChildFailure::Kind::StartFailed, "no program given"});
    // Not checked for existence here; a wrong path surfaces as an error from posix_spawn.
    if (command.program.find('/') != std::string::npos) return command.program;
    const std::string path = search_path(command);
    std::size_t begin = 0;
    // An end at the text's length makes begin one larger, which stops the loop. For "/a::/b", 6
    // characters long, begin takes 0, 3 and 4, giving "/a", an empty entry and "/b", and then 7.
    while (begin <= path.size()) {
        std::size_t end = path.find(':', begin);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(begin, end - begin);
        // An empty entry is the current folder, which we never search.
        if (!dir.empty()) {
            std::string candidate = dir + "/" + command.program;
            if (is_executable_file(candidate)) return candidate;
        }
        begin = end + 1;
    }
    return std::unexpected(
        ChildFailure{ChildFailure::Kind::StartFailed,
                     fmt::format("{}: program not found ({})", command.program, os_error(ENOENT))});
}

// The pipes close themselves, but the process does not: whoever holds this must reap the pid.
struct Spawned {
    pid_t pid = -1;
    Fd out;
    Fd err;
};

std::expected<Spawned, ChildFailure> spawn(const ChildCommand& command) {
    auto program = resolve_program(command);
    if (!program) return std::unexpected(program.error());

    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child, and out of children started by
    // other threads. A stray copy of a write end would delay end of file.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return std::unexpected(ChildFailure{ChildFailure::Kind::StartFailed, os_error(errno)});
    // Wrapped at once, so that a failure of the second pipe closes the first pair.
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        return std::unexpected(ChildFailure{ChildFailure::Kind::StartFailed, os_error(errno)});
    Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made by dup2 do not carry close-on-exec, so these two survive into the
    // program.
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t no_signals;
    // Blocked and ignored signals are inherited across exec. The empty mask and the reset to
    // default actions let the child react normally to SIGPIPE, SIGINT and SIGTERM whatever this
    // process has set.
    sigemptyset(&no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    sigaddset(&default_signals, SIGINT);
    sigaddset(&default_signals, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &no_signals);
    posix_spawnattr_setsigdefault(&attr, &default_signals);
    // Zero makes the child the leader of a new group whose id equals its pid; the kills with a
    // negative pid depend on it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args_storage;
    args_storage.push_back(command.program);
    for (const auto& a : command.args) args_storage.push_back(a);
    std::vector<char*> argv;
    // Pointers are taken only after the storage is complete, as a growing vector would move its
    // strings and leave earlier pointers dangling. The environment below is built the same way.
    for (auto& a : args_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage = child_environment(command);
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // The error comes back as the return value, so rc is reported and not errno.
    const int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return std::unexpected(ChildFailure{ChildFailure::Kind::StartFailed,
                                            fmt::format("starting {}: {}", command.program, os_error(rc))});

    ::fcntl(out_read.get(), F_SETFL, ::fcntl(out_read.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(err_read.get(), F_SETFL, ::fcntl(err_read.get(), F_GETFL) | O_NONBLOCK);
    // On return the local write ends close. Without that the parent would itself hold the pipes
    // open and never see end of file.
    return Spawned{pid, std::move(out_read), std::move(err_read)};
}

// Reads what is available; closes the descriptor at end of file. Returns an error number, 0 when fine.
int drain(Fd& fd, std::string& into) {
    std::array<char, 16384> buffer;
    // Relies on the non-blocking mode set in spawn: an empty pipe then ends the call with 0 where
    // a blocking read would stall the time limit.
    while (fd.open()) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n > 0) {
            into.append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            fd.reset();
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        } else {
            // Saved first, since closing the descriptor may overwrite errno.
            const int err = errno;
            fd.reset();
            return err;
        }
    }
    return 0;
}

void wait_on_pipes(Clock& clock, Spawned& child, std::chrono::milliseconds timeout) {
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    // Closed pipes are left out, because a pipe at its end would report an event at once on each
    // wait.
    for (Fd* fd : {&child.out, &child.err})
        if (fd->open()) fds[count++] = pollfd{fd->get(), POLLIN, 0};
    poll_on_clock(clock, fds.data(), count, timeout);
}

// The group goes first and the leader is reaped after; the wait is repeated if a signal interrupts
// it, so no zombie remains.
void kill_group_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention: a child ended by SIGKILL, number 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ChildResult command_output_with_timeout(const ChildCommand& command, std::chrono::seconds limit,
                                        Clock& clock) {
    // Taken before the start, so the time spent starting the program counts against the limit.
    const auto start = clock.now();
    const auto deadline = start + limit;
    auto spawned = spawn(command);
    if (!spawned) return std::unexpected(spawned.error());
    Spawned& child = *spawned;
    ChildOutput output;

    for (;;) {
        // Drained on each turn, as a child that fills a pipe blocks in its write and would not
        // reach its exit.
        for (auto [fd, into] :
             {std::pair{&child.out, &output.stdout_bytes}, {&child.err, &output.stderr_bytes}}) {
            if (const int err = drain(*fd, *into); err != 0) {
                kill_group_and_reap(child.pid);
                return std::unexpected(ChildFailure{ChildFailure::Kind::CollectFailed, os_error(err)});
            }
        }

        // Look without reaping, so the process group is still ours to end when the child has exited.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            kill_group_and_reap(child.pid);
            return std::unexpected(ChildFailure{ChildFailure::Kind::PollFailed, os_error(err)});
        }
        // With WNOHANG a running child also gives success, leaving si_pid at 0 in the zeroed
        // structure, so the pid has to be compared.
        if (info.si_pid == child.pid) {
            // Anything the child left running in its group goes with it; then its pipes reach end of file.
            ::kill(-child.pid, SIGKILL);
            int status = 0;
            while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
            }
            output.exit_code = exit_code_of(status);
            // A process that moved to another group can still hold a pipe open. The deadline
            // bounds this wait, and reaching it returns the output gathered so far with the exit
            // code, not a timeout.
            while ((child.out.open() || child.err.open()) && clock.now() < deadline) {
                for (auto [fd, into] :
                     {std::pair{&child.out, &output.stdout_bytes}, {&child.err, &output.stderr_bytes}}) {
                    if (const int err = drain(*fd, *into); err != 0)
                        return std::unexpected(
                            ChildFailure{ChildFailure::Kind::CollectFailed, os_error(err)});
                }
                if (child.out.open() || child.err.open()) wait_on_pipes(clock, child, kChildPollPeriod);
            }
            return output;
        }

        // Tested after the exit check, so a child already found to have exited is not reported as
        // timed out. A limit of 2 s reads "timed out after 2000 ms".
        if (clock.now() - start >= limit) {
            kill_group_and_reap(child.pid);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
            return std::unexpected(
                ChildFailure{ChildFailure::Kind::TimedOut, fmt::format("timed out after {} ms", ms)});
        }
        // Wakes early when output arrives; otherwise the period bounds how late an exit or the
        // limit is noticed.
        wait_on_pipes(clock, child, kChildPollPeriod);
    }
}

// A final newline adds no empty line: "a\n" gives "a" alone, while "\n" gives one empty line and
// an empty text gives none.
std::vector<std::string> split_output_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        // A carriage return is dropped only as part of a line ending: "a\r\nb\r" gives "a" and
        // "b\r".
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        begin = end + 1;
    }
    return lines;
}

}  // namespace kelmo::hw
