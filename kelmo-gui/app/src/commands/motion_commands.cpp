#include "kelmo/gui/motion_commands.hpp"

#include <cstdio>

#include "kelmo/core/profiles.hpp"

namespace kelmo::gui {

void emit_motion_status(App& app, const hw::MotionStatusState& status) {
    app.emit("motion-status", hw::motion_status_json(status));
}

hw::MotionStatusState motion_status(hw::MotionControllerManager& manager) {
    return manager.status();
}

Result<hw::MotionStatusState> warm_motion_controller(App& app, hw::MotionControllerManager& manager,
                                                     const MotionWarmRequest& request,
                                                     AsyncRuntime& runtime) {
    MeasurementProfile profile = TRY(measurement_profile(request.profile));
    auto [status, must_run] = manager.begin_warm(profile.array_id, hw::kStageBaud);
    emit_motion_status(app, status);
    if (!status.connected && must_run) {
        runtime.spawn_blocking(
            "motion warm-up",
            [app = &app, manager, device = profile.array_id]() mutable {
                emit_motion_status(*app, manager.finish_warm(device, hw::kStageBaud));
                return true;
            },
            [](std::expected<bool, std::string> outcome) {
                if (!outcome) std::fprintf(stderr, "%s\n", outcome.error().c_str());
            });
    }
    return status;
}

Result<hw::MotionStatusState> reset_motion_controller(App& app, hw::MotionControllerManager& manager,
                                                      const MotionWarmRequest& request) {
    MeasurementProfile profile = TRY(measurement_profile(request.profile));
    hw::MotionStatusState status = manager.invalidate(profile.array_id, kMotionResetReason);
    emit_motion_status(app, status);
    return status;
}

}  // namespace kelmo::gui
