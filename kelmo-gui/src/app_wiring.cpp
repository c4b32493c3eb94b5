#include "kelmo/gui/app_wiring.hpp"

#include <memory>

#include "kelmo/core/types.hpp"
#include "kelmo/gui/assets.hpp"
#include "kelmo/gui/commands.hpp"
#include "kelmo/gui/diagnostics.hpp"
#include "kelmo/gui/hardware_monitor.hpp"
#include "kelmo/gui/local_store.hpp"
#include "kelmo/gui/measurement_commands.hpp"
#include "kelmo/gui/menu.hpp"
#include "kelmo/gui/motion_manager.hpp"
#include "kelmo/gui/protected_store.hpp"
#include "kelmo/gui/updater.hpp"
#include "kelmo/hw/calibration_cache.hpp"

namespace kelmo::gui {

SetupHooks application_setup_hooks() {
    SetupHooks hooks;
    hooks.hardware_log_dir = hardware_log_dir();
    hooks.start_hardware_monitor = [](App& app) -> Status {
        // The monitor's threads outlive nothing but the process; App lives as long as the event loop does.
        auto emit = [&app](std::string_view event, const std::string& payload) {
            app.emit(std::string(event), payload);
        };
        auto monitor = std::make_shared<HardwareMonitor>(default_monitor_services(
            emit, [](const std::string& dir, const std::string& profile, const std::string& suffix) {
                return hw::calibration_cache_status(dir, profile, suffix);
            }));
        monitor->start();
        if (!app.manage(monitor)) return fail("a hardware monitor is already registered");
        return {};
    };
    hooks.open_local_store = [](App& app) -> Status {
        LocalStoreOptions options;
        if (app.app_data_dir()) options.app_data_dir = *app.app_data_dir();
        auto store = TRY(LocalStore::open(options));
        if (!app.manage(std::make_shared<LocalStore>(std::move(store))))
            return fail("a local store is already registered");
        return {};
    };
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
        return dispatch_protected_store_command(app, call, reply) ||
               dispatch_command(app, call, std::move(reply));
    };
    definition.menu_handler = [](App& app, std::string_view id) {
        handle_menu_event(app, id, open_hardware_log_dir);
    };
    definition.setup = [](App& app) { return setup_app(app, application_setup_hooks()); };
    definition.updater = make_updater_handler(std::make_shared<Updater>(
        updater_settings_from_build(), curl_update_http(), installer_launcher_from_environment()));
    return definition;
}

}  // namespace kelmo::gui
