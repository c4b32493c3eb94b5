#pragma once
// The window mode as a module of its own. GTK 3 and WebKitGTK bring some 130 libraries whose loading and
// relocation cost hundreds of milliseconds before `main`; the executable does not link them, and opens the
// module (`kelmo-desktop-window.so`, beside the executable) only once the window is to be shown, so that
// --serve, --invoke and every check before the window never load them. The module takes the rest of the
// application from the executable that opened it.

#include <filesystem>

#include "kelmo/gui/app_config.hpp"
#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

// What the module's entry point gets: the configuration and definition `main` built, and where it leaves the
// outcome of the window's run.
struct WindowRun {
    const AppConfig* config = nullptr;
    const AppDefinition* definition = nullptr;
    Status* outcome = nullptr;
};

// The module's one entry point: the window's whole life (the shell made, the stop signals watched, the event
// loop run, the application's work ended before the shell goes), its failure left in `run.outcome`.
inline constexpr const char* kWindowEntryName = "kelmo_run_window";
using WindowEntry = void(const WindowRun& run);

// Where the executable at `exe` finds its window module.
std::filesystem::path window_module_path(const std::filesystem::path& exe);

// Opens the window module of the running executable and runs the window through it. Fails when the module
// cannot be opened (missing, or built apart from this executable) or the window fails.
Status run_window_module(const AppConfig& config, const AppDefinition& definition);

}  // namespace kelmo::gui
