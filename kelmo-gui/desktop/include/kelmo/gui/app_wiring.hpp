#pragma once
// Where the application's pieces are plugged into the shell: the dispatcher, the menu handler and the
// shared-state objects of setup, and the orderly end of what they started. Every mode of the executable
// (window, loopback server, one command) starts from this one definition.

#include <string_view>

#include "kelmo/gui/setup.hpp"
#include "kelmo/gui/shell.hpp"
#include "kelmo/hw/rig.hpp"

namespace kelmo::gui {

// Which shared-state objects setup creates. The window and the loopback server create all four; the
// one-command mode only those its command reads (a store command opens the store and starts no monitor).
struct StateNeeds {
    bool hardware_monitor = true;
    bool local_store = true;
    bool motion_manager = true;
    bool run_state = true;
    bool operator==(const StateNeeds&) const = default;
};

// The shared state that `command` reads: nothing for a file, profile or cloud command.
StateNeeds state_needed_by(std::string_view command);

// The hooks that create the shared state on the rig, in setup's order; a state not needed gets an empty hook.
SetupHooks application_setup_hooks(const hw::Rig& rig, StateNeeds needs = {});

// Dispatcher, menu-event handler and setup hook (with `application_setup_hooks(rig, needs)`).
AppDefinition application_definition(const hw::Rig& rig, StateNeeds needs = {});

// Ends, in order, what setup and the commands started, once the shell's event loop has ended and before
// the shell and `app` go: a measurement run is cancelled, a motion warm-up ends at its next step, the
// hardware monitor's threads are joined, the commands still running finish (long ones see the command
// runtime's stop token) and the runtime's and the child reaper's threads are joined. Every change a command
// made to the store is on disk when it returns. Once per process: no command runs afterwards.
void shut_down_app(App& app);

}  // namespace kelmo::gui
