#pragma once
// Running a helper program with a time limit and capturing what it prints.
//
// `command_output_with_timeout` starts `program` (looked up on PATH unless it contains a "/") with its
// standard output and standard error on pipes and standard input left alone, in a process group of its own.
// While it runs, both pipes are drained (so a child that prints more than a pipe buffer never blocks), and
// every 50 ms the runner checks whether it has ended. When the child has ended, whatever else is still in its
// process group is killed, and the exit status and both outputs are returned. When the limit is reached
// first, the whole process group is killed and reaped and the failure says so; no process is left behind.
//
// Time is measured on the given `kelmo::Clock`. Each idle 50 ms poll also moves a virtual clock on by 50 ms,
// so a limit counted in virtual time still ends a child that never exits.
//
// Failures are values (`ChildFailure`), not texts, so each caller words them its own way:
//   kind StartFailed / PollFailed / CollectFailed: `message` is the operating system's error text;
//   kind TimedOut: `message` is "timed out after {limit in ms} ms".
//
// `lossy_utf8` (from kelmo-core) decodes what a child printed as UTF-8, each broken part becoming U+FFFD.
// `split_output_lines` splits decoded output at line feeds, dropping a carriage return before a line feed;
// a final line feed starts no further line, an empty output has no lines.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/utf8.hpp"

namespace kelmo::hw {

struct ChildCommand {
    std::string program;
    std::vector<std::string> args;
    // Variables set (or replaced) in the child's environment, on top of this process's environment.
    // A "PATH" entry here is also the path the program is looked up on.
    std::vector<std::pair<std::string, std::string>> env;
};

struct ChildOutput {
    // The exit status (0..255), or 128 + the signal number when the child was ended by a signal.
    int exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

struct ChildFailure {
    enum class Kind { StartFailed, PollFailed, CollectFailed, TimedOut };
    Kind kind = Kind::StartFailed;
    std::string message;
    bool operator==(const ChildFailure&) const = default;
};

using ChildResult = std::expected<ChildOutput, ChildFailure>;

// Period between two checks of a running child.
inline constexpr std::chrono::milliseconds kChildPollPeriod{50};

ChildResult command_output_with_timeout(const ChildCommand& command, std::chrono::seconds limit,
                                        Clock& clock);

// The seam through which code that runs helper programs is given them, so it can be tested with scripted
// output. `SystemCommandRunner` runs real processes with `command_output_with_timeout`.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    virtual ChildResult run(const ChildCommand& command, std::chrono::seconds limit) = 0;
};

class SystemCommandRunner final : public CommandRunner {
  public:
    explicit SystemCommandRunner(Clock& clock) : clock_(clock) {}
    ChildResult run(const ChildCommand& command, std::chrono::seconds limit) override {
        return command_output_with_timeout(command, limit, clock_);
    }

  private:
    Clock& clock_;
};

using kelmo::lossy_utf8;
std::vector<std::string> split_output_lines(std::string_view text);

}  // namespace kelmo::hw
