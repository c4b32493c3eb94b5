// The one-command mode creates only the shared state its command reads: each command, dispatched with
// exactly that state registered, must find it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "kelmo/gui/app_wiring.hpp"
#include "kelmo/gui/commands.hpp"
#include "kelmo/gui/headless_shell.hpp"
#include "kelmo/gui/local_store.hpp"
#include "kelmo/gui/measurement_commands.hpp"
#include "kelmo/hw/hardware_monitor.hpp"
#include "kelmo/hw/motion_manager.hpp"
#include "kelmo/hw/rig.hpp"
#include "kelmo/test_support/temp_dir.hpp"

namespace kelmo::gui {
namespace {

TEST(InvokeNeeds, CommandsAskForTheirOwnStateOnly) {
    const std::pair<const char*, StateNeeds> cases[] = {
        {"import_local_measurement_path", {false, true, false, false}},
        {"list_local_measurements", {false, true, false, false}},
        {"desktop_sync_status", {false, true, false, false}},
        {"dismiss_local_store_notices", {false, true, false, false}},
        {"request_desktop_sync", {false, false, false, false}},
        {"read_text_file", {false, false, false, false}},
        {"validate_case_command", {false, false, false, false}},
        {"engine_status", {false, false, false, false}},
        {"hardware_snapshot", {true, false, false, false}},
        {"warm_motion_controller", {false, false, true, false}},
        {"start_measurement_command", {false, false, true, true}},
        {"cancel_measurement_command", {false, false, false, true}},
        {"no_such_command", {false, false, false, false}},
    };
    for (const auto& [command, needs] : cases) EXPECT_EQ(state_needed_by(command), needs) << command;
}

TEST(InvokeNeeds, EveryCommandFindsTheStateItReadsWhenOnlyThatIsRegistered) {
    test_support::TempDir data;
    const hw::Rig rig = hw::real_rig();
    for (std::string_view name : command_names()) {
        // These two start desktop programs and read no state.
        if (name == "choose_output_folder" || name == "open_bluetooth_settings") continue;
        const StateNeeds needs = state_needed_by(name);
        HeadlessShell shell;
        AppDefinition definition;
        App app(shell, definition, data.path());
        // Never started: a monitor that only answers from its cache.
        if (needs.hardware_monitor) {
            hw::MonitorServices services;
            services.calibration_status = [](const std::string&, const std::string&, const std::string&) {
                return hw::CalibrationCacheStatus{};
            };
            app.manage(std::make_shared<hw::HardwareMonitor>(std::move(services)));
        }
        if (needs.local_store) {
            LocalStoreOptions options;
            options.app_data_dir = data.path();
            auto store = LocalStore::open(options);
            ASSERT_TRUE(store) << store.error().message();
            app.manage(std::make_shared<LocalStore>(std::move(*store)));
        }
        if (needs.motion_manager) app.manage(std::make_shared<hw::MotionControllerManager>(rig));
        if (needs.run_state) app.manage(std::make_shared<MeasurementRunState>(hw::run_environment(rig)));

        auto answer = std::make_shared<std::promise<CommandOutcome>>();
        auto future = answer->get_future();
        // With no arguments every command refuses, but only after it has looked its state up.
        ASSERT_TRUE(dispatch_command(app, {std::string(name), "{}"},
                                     [answer](CommandOutcome outcome) { answer->set_value(outcome); }));
        ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
        const CommandOutcome outcome = future.get();
        const std::string text = outcome ? *outcome : outcome.error();
        EXPECT_EQ(text.find("state not managed"), std::string::npos) << name << ": " << text;
    }
}

}  // namespace
}  // namespace kelmo::gui
