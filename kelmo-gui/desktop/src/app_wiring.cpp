/*
 * Decides which shared objects a run needs, builds the hooks that create them, and tears the
 * result down again. A command name is looked up in four fixed lists to give a `StateNeeds`. That
 * choice is carried inside the definition until the shell runs setup, and only then are the hooks
 * built and called. Each hook registers its object with `App`, where `shut_down_app` later finds
 * it by type.
 */
#include "kelmo/gui/app_wiring.hpp"

#include <algorithm>
#include <memory>

#include "kelmo/core/types.hpp"
#include "kelmo/gui/assets.hpp"
#include "kelmo/gui/async_runtime.hpp"
#include "kelmo/gui/commands.hpp"
#include "kelmo/gui/local_store.hpp"
#include "kelmo/gui/measurement_commands.hpp"
#include "kelmo/gui/protected_store.hpp"
#include "kelmo/gui/updater.hpp"
#include "kelmo/hw/calibration_cache.hpp"
#include "kelmo/hw/child_reaper.hpp"
#include "kelmo/hw/hardware_log.hpp"
#include "kelmo/hw/hardware_monitor.hpp"
#include "kelmo/hw/motion_manager.hpp"
#include "menu.hpp"

namespace kelmo::gui {

namespace {

// The commands that read each shared-state object (by its argument key in the dispatcher).
constexpr std::string_view kMonitorCommands[] = {"hardware_snapshot", "set_hardware_context",
                                                 "request_hardware_refresh"};
constexpr std::string_view kStoreCommands[] = {
    "list_local_measurements",
    "import_local_measurement_path",
    "rename_local_measurement",
    "assign_local_measurements",
    "delete_local_measurements",
    "mark_local_measurement_uploading",
    "mark_local_measurement_uploaded",
    "mark_local_measurement_upload_failed",
    "sync_project_snapshots",
    "list_project_snapshots",
    // The pool's notices are found while the store opens and kept beside its file.
    "desktop_sync_status",
    "dismiss_local_store_notices",
};
// `start_measurement_command` is also in the run-state list, so a one-command measurement gets
// both objects; `cancel_measurement_command` gets the run state alone.
constexpr std::string_view kMotionCommands[] = {"motion_status", "warm_motion_controller",
                                                "reset_motion_controller", "start_measurement_command"};
constexpr std::string_view kRunStateCommands[] = {"start_measurement_command", "cancel_measurement_command"};

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view command) {
    return std::find(std::begin(names), std::end(names), command) != std::end(names);
}

}  // namespace

// The values are positional, so their order must match the fields of `StateNeeds`.
// "start_measurement_command" gives {false, false, true, true}; a name in no list gives four times
// false, not the struct's defaults of true.
StateNeeds state_needed_by(std::string_view command) {
    return {listed(kMonitorCommands, command), listed(kStoreCommands, command),
            listed(kMotionCommands, command), listed(kRunStateCommands, command)};
}

SetupHooks application_setup_hooks(const hw::Rig& rig, StateNeeds needs) {
    SetupHooks hooks;
    hooks.hardware_log_dir = hw::hardware_log_dir();
    // The rig is captured by value because the hook runs later, when the caller's reference may be
    // gone.
    hooks.start_hardware_monitor = [rig](App& app) -> Status {
        // `shut_down_app` stops the monitor's threads before the shell and App go.
        auto emit = [&app](std::string_view event, std::string_view payload) {
            app.emit(std::string(event), std::string(payload));
        };
        auto monitor = std::make_shared<hw::HardwareMonitor>(hw::default_monitor_services(
            rig, emit, [](const std::string& dir, const std::string& profile, const std::string& suffix) {
                return hw::calibration_cache_status(dir, profile, suffix);
            }));
        // Started before it is registered, so whoever finds the monitor through `App` finds it
        // already started.
        monitor->start();
        if (!app.manage(monitor)) return fail("a hardware monitor is already registered");
        return {};
    };
    hooks.open_local_store = [](App& app) -> Status {
        LocalStoreOptions options;
        if (app.app_data_dir()) options.app_data_dir = *app.app_data_dir();
        // A failed open leaves the hook here with its error, before anything is registered.
        auto store = TRY(LocalStore::open(options));
        if (!app.manage(std::make_shared<LocalStore>(std::move(store))))
            return fail("a local store is already registered");
        return {};
    };
    hooks.create_motion_manager = [rig](App& app) -> Status {
        if (!app.manage(std::make_shared<hw::MotionControllerManager>(rig)))
            return fail("a motion controller manager is already registered");
        return {};
    };
    hooks.create_run_state = [rig](App& app) -> Status {
        if (!app.manage(std::make_shared<MeasurementRunState>(hw::run_environment(rig))))
            return fail("a measurement run state is already registered");
        return {};
    };
    hooks.icon_png = embedded_icon_png();
    // All four hooks are built first and the unneeded ones emptied here, which setup treats as a
    // step to skip. For "list_local_measurements" only `open_local_store` remains; the icon and
    // log folder stay in any case.
    if (!needs.hardware_monitor) hooks.start_hardware_monitor = nullptr;
    if (!needs.local_store) hooks.open_local_store = nullptr;
    if (!needs.motion_manager) hooks.create_motion_manager = nullptr;
    if (!needs.run_state) hooks.create_run_state = nullptr;
    return hooks;
}

AppDefinition application_definition(const hw::Rig& rig, StateNeeds needs) {
    AppDefinition definition;
    definition.dispatcher = dispatch_command;
    definition.in_place = answer_in_place;
    definition.menu_handler = [](App& app, std::string_view id) {
        handle_menu_event(app, id, hw::open_hardware_log_dir);
    };
    definition.setup = [rig, needs](App& app) { return setup_app(app, application_setup_hooks(rig, needs)); };
    // Unlike the four shared states, the updater is made right here, whatever `needs` says, and
    // not during setup.
    definition.updater = make_updater_handler(std::make_shared<Updater>(
        updater_settings_from_build(), curl_update_http(), installer_launcher_from_environment()));
    return definition;
}

// `try_state` gives null for an object that was not needed or that a failed setup never reached,
// so this also works after a partial start.
void shut_down_app(App& app) {
    // First what could still be busy for long, so the commands waiting on it end promptly.
    if (auto* run_state = app.try_state<MeasurementRunState>()) run_state->cancel();
    if (auto* manager = app.try_state<hw::MotionControllerManager>()) manager->shut_down();
    if (auto* monitor = app.try_state<hw::HardwareMonitor>()) monitor->stop();
    // This waits for running commands, so it must follow the cancellations above: put first, it
    // could wait out a whole measurement.
    command_runtime().shutdown();
    // Last, so the reaper is still there while the remaining commands finish.
    hw::child_reaper().stop();
}

}  // namespace kelmo::gui
