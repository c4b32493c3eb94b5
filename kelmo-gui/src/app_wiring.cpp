#include "kelmo/gui/app_wiring.hpp"

#include <memory>

#include "kelmo/gui/assets.hpp"
#include "kelmo/gui/diagnostics.hpp"
#include "kelmo/gui/menu.hpp"
#include "kelmo/gui/motion_manager.hpp"
#include "kelmo/gui/commands.hpp"
#include "kelmo/gui/measurement_commands.hpp"
#include "kelmo/gui/protected_store.hpp"
#include "kelmo/gui/updater.hpp"

namespace kelmo::gui {

SetupHooks application_setup_hooks() {
    SetupHooks hooks;
    hooks.hardware_log_dir = hardware_log_dir();
    // Still to plug in (an empty hook is skipped): hooks.start_hardware_monitor, hooks.open_local_store.
    hooks.create_motion_manager = [](App& app) -> Status {
        if (!app.manage(std::make_shared<MotionControllerManager>()))
            return fail("a motion controller manager is already registered");
        return {};
    };
    hooks.create_run_state = [](App& app) -> Status {
        if (!app.manage(std::make_shared<MeasurementRunState>()))
            return fail("a measurement run state is already registered");
        return {};
    };
    hooks.icon_png = embedded_icon_png();
    return hooks;
}

AppDefinition application_definition() {
    AppDefinition definition;
    definition.dispatcher = [](App& app, const CommandCall& call, CommandReply reply) {
        return dispatch_protected_store_command(app, call, reply) || dispatch_command(app, call, std::move(reply));
    };
    definition.menu_handler = [](App& app, std::string_view id) {
        handle_menu_event(app, id, open_hardware_log_dir);
    };
    definition.setup = [](App& app) { return setup_app(app, application_setup_hooks()); };
    definition.updater = make_updater_handler(std::make_shared<Updater>(
        updater_settings_from_build(), curl_update_http(), process_installer_launcher()));
    return definition;
}

}  // namespace kelmo::gui
