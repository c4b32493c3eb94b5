// The window module's entry point (see window_module.hpp).

#include "kelmo/gui/app_wiring.hpp"
#include "kelmo/gui/gtk_shell.hpp"
#include "kelmo/gui/stop_signals.hpp"
#include "kelmo/gui/window_module.hpp"

namespace kelmo::gui {
namespace {

Status run_window_mode(const AppConfig& config, const AppDefinition& definition) {
    auto shell = TRY(GtkShell::create(config, definition));
    Status ran;
    {
        StopSignalWatch signals([&shell] { shell->quit(); });
        ran = shell->run();
    }
    // Before the shell goes: the monitor's events and the commands' replies still reach it until then.
    shut_down_app(shell->app());
    return ran;
}

}  // namespace
}  // namespace kelmo::gui

extern "C" [[gnu::visibility("default")]] void kelmo_run_window(const kelmo::gui::WindowRun& run) {
    *run.outcome = kelmo::gui::run_window_mode(*run.config, *run.definition);
}
