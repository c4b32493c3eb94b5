#pragma once
// STAND-IN until the real command dispatcher lands: answers `engine_status`, `list_profiles` and
// `request_hardware_refresh` plausibly so the road from the page to the native side and back works end to
// end; every other name is declined ("Command {name} not found").

#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

bool stand_in_dispatch_command(App& app, const CommandCall& call, CommandReply reply);

}  // namespace kelmo::gui
