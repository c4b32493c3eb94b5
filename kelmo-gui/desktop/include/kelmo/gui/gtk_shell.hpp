#pragma once
// The desktop window: GTK 3 with a WebKitGTK web view that shows the embedded interface from the custom
// scheme kelmo://localhost/, a native menu bar, and the page bridge (commands and events). Built only where
// GTK and WebKitGTK are found (KELMO_WITH_GTK), into the window module (window_module.hpp) and the tool that
// drives the window; nothing else links it.

#if KELMO_WITH_GTK

#include <functional>
#include <memory>
#include <string_view>

#include "kelmo/gui/app_config.hpp"
#include "kelmo/gui/shell.hpp"
#include "kelmo/gui/window_driver.hpp"

namespace kelmo::gui {

// The page's fixed origin; the web view's storage persists under it.
inline constexpr std::string_view kAppOrigin = "kelmo://localhost";

// Whether the web view may go to this address: the app's own pages, its blob: addresses and about: pages.
bool is_app_address(std::string_view uri);

class GtkShell final : public Shell {
  public:
    // Initialises GTK (fails without a display) and creates the configured windows, not yet shown, each
    // with its page loading.
    static Result<std::unique_ptr<GtkShell>> create(const AppConfig& config, const AppDefinition& definition);
    ~GtkShell() override;

    App& app();
    // Runs the setup hook, shows the windows, and then runs the event loop until the last window closes or
    // `quit` is called.
    Status run();

    void post(std::function<void()> task) override;
    void emit(std::string event, std::string payload_json) override;
    Window* window(std::string_view label) override;
    Status set_app_menu(const MenuBar& menu) override;
    void quit() override;

    // What a tool that drives the window may do in place of a user (the window check).
    WindowDriver& driver();

    struct Impl;

  private:
    GtkShell();
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelmo::gui

#endif
