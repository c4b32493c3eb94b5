#pragma once
// The interface's commands: `dispatch_command` matches the call's name exactly against the command table,
// takes the handler's arguments in their declared order (command_args.hpp), runs the handler on the calling
// (main) thread or, for the asynchronous commands, as a task of the command runtime, and answers on the
// reply channel exactly once: the result as JSON, or one failure text (an error's contexts outermost first,
// joined by ": "). The commands that read or write files the user names (`read_text_file`, the golden-case
// commands) read their arguments on the calling thread and do their file work on the runtime's blocking
// pool; the local store's commands, which may wait for the state file's lock, run there one at a time in the
// order they were called. An exception that escapes any command's body, on either thread, is answered as
// "command {name} failed unexpectedly: {what}" instead of ending the process.

#include <optional>
#include <span>
#include <string_view>

#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

// False when the name is none of the commands (nothing is answered then).
bool dispatch_command(App& app, const CommandCall& call, CommandReply reply);

// A call answered on the calling thread, sparing it the trips through the event loop and the blocking pool,
// for a shell whose own thread may wait on files (the loopback server's connection threads): `read_text_file`
// where the shell streams its answer, guarded and answered exactly as `dispatch_command` would answer it
// (an exception escaping its work included). None for every other call, which goes to `dispatch_command`.
std::optional<CommandOutcome> answer_in_place(App& app, const CommandCall& call);

// The names of the command table, in table order.
std::span<const std::string_view> command_names();

}  // namespace kelmo::gui
