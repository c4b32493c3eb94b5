#pragma once
// Where the application's pieces are plugged into the shell: the dispatcher, the menu handler and the
// shared-state objects of setup. Every mode of the executable (window, loopback server, one command) starts
// from this one definition.

#include "kelmo/gui/setup.hpp"
#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

// The hooks that create the shared state, in setup's order.
SetupHooks application_setup_hooks();

// Dispatcher, menu-event handler and setup hook (with `application_setup_hooks`).
AppDefinition application_definition();

}  // namespace kelmo::gui
