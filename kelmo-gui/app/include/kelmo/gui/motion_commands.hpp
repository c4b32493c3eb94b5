#pragma once
// The motion commands: the stage's status, a warm-up request (the connection is made on the blocking pool)
// and a reset after a hardware change. They are the senders of "motion-status".

#include <cstdint>
#include <string>
#include <string_view>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/gui/async_runtime.hpp"
#include "kelmo/gui/shell.hpp"
#include "kelmo/hw/motion_manager.hpp"

namespace kelmo::gui {

struct MotionWarmRequest {
    std::string profile;
};
KELMO_JSON_RECORD(MotionWarmRequest, "MotionWarmRequest", field("profile", &MotionWarmRequest::profile));

inline constexpr std::string_view kMotionResetReason =
    "Hardware changed; motion connection will be reopened.";

// Sends "motion-status" with the status; delivery failures are the shell's to drop.
void emit_motion_status(App& app, const hw::MotionStatusState& status);

hw::MotionStatusState motion_status(hw::MotionControllerManager& manager);
// Registers a warm-up of the profile's stage, reports it and, when one must run, starts it on the blocking
// pool (its end is reported by a second event).
Result<hw::MotionStatusState> warm_motion_controller(App& app, hw::MotionControllerManager& manager,
                                                     const MotionWarmRequest& request, AsyncRuntime& runtime);
Result<hw::MotionStatusState> reset_motion_controller(App& app, hw::MotionControllerManager& manager,
                                                      const MotionWarmRequest& request);

}  // namespace kelmo::gui
