#pragma once
// The grant of the shell's own commands (names "plugin:<module>|<command>") and the guard that checks every
// such call from the page against it. The application's own commands are outside this grant.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

// Which pages a row admits. Every row of the grant is local: only the app's own pages, never a page of
// another address.
enum class CallContext { Local };

// One granted command, for the window with the label `window`. No row is restricted by web view or scope.
struct ShellPermission {
    std::string_view command;
    CallContext context;
    std::string_view window;
};

// The resolved grant: 92 commands, all local, all for window "main", none denied.
std::span<const ShellPermission> shell_permissions();

// The granted commands that this shell carries out: the four the interface calls. Every other row is granted
// but answered as not offered.
std::span<const std::string_view> offered_shell_commands();

// The guard for one call of a shell command: nothing when the call may go on to the shell's own handler,
// otherwise the refusal the page gets, in this order:
//   not in the grant:                          "<name> not allowed"
//   from a page that is not the app's own:     "<name> not allowed outside the app's own pages"
//   from a window the grant does not name:     "<name> not allowed in window '<label>'"
//   granted, but not carried out by the shell: "<name> is not offered by this shell"
std::optional<std::string> shell_command_refusal(const CommandCall& call);

}  // namespace kelmo::gui
