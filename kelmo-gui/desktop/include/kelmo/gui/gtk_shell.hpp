#pragma once
// The desktop window: GTK 3 with a WebKitGTK web view that shows the embedded interface from the custom
// scheme kelmo://localhost/, a native menu bar, and the page bridge (commands and events). Built only where
// GTK and WebKitGTK are found (KELMO_WITH_GTK), into the window module (window_module.hpp) and the tool that
// drives the window; nothing else links it.

#if KELMO_WITH_GTK

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelmo/gui/app_config.hpp"
#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

// The page's fixed origin; the web view's storage persists under it.
inline constexpr std::string_view kAppOrigin = "kelmo://localhost";

// Whether the web view may go to this address: the app's own pages, its blob: addresses and about: pages.
bool is_app_address(std::string_view uri);

// Answers in place of the user for the page's dialogs; an empty member leaves that dialog to the user.
struct DialogAnswers {
    std::function<std::optional<std::string>(const std::string& suggested_name)> save_path;  // downloads
    std::function<bool(const std::string& message)> confirm;                                 // confirm()
};

class GtkShell final : public Shell {
  public:
    // Initialises GTK (fails without a display) and creates the configured windows.
    static Result<std::unique_ptr<GtkShell>> create(const AppConfig& config, const AppDefinition& definition);
    ~GtkShell() override;

    App& app();
    // Loads each window's page, runs the setup hook, and then the event loop until the last window closes
    // or `quit` is called.
    Status run();

    void post(std::function<void()> task) override;
    void emit(std::string event, std::string payload_json) override;
    Window* window(std::string_view label) override;
    Status set_app_menu(const MenuBar& menu) override;
    void quit() override;

    // For tools that drive the window (main thread): runs `body` as an async function in the page and hands
    // back its result as JSON text; clicks a menu entry by id or label; loads an address; saves the window
    // as PNG; counts addresses that were refused; reports each finished page load.
    void run_javascript(std::string_view label, std::string body,
                        std::function<void(Result<std::string>)> done);
    bool activate_menu_item(std::string_view id_or_label);
    void navigate(std::string_view label, std::string uri);
    void save_screenshot(std::string_view label, std::string png_path, std::function<void(Status)> done);
    int refused_navigations() const;
    void on_page_loaded(std::function<void(std::string_view label, std::string uri)> callback);
    // Runs before the event loop starts, after setup.
    void on_ready(std::function<void()> callback);
    // For tools that cannot click dialogs: answer downloads and confirm() without asking.
    void answer_dialogs(DialogAnswers answers);
    // Reports each finished download with the file it was saved to.
    void on_download_finished(std::function<void(std::string path)> callback);
    // Presses and releases a key in the window as the keyboard would; `accelerator` is GTK accelerator text
    // ("<Primary>a", "F11"). The shortcut a menu entry shows ("Shift+Ctrl+Z"; empty for none, nothing for no
    // such entry). How often the window's full screen was toggled. The width of the window's icon, 0 for
    // none.
    bool press_key(std::string_view label, const std::string& accelerator);
    std::optional<std::string> menu_shortcut(std::string_view id_or_label);
    int full_screen_toggles(std::string_view label);
    int icon_width(std::string_view label);

    struct Impl;

  private:
    GtkShell();
    std::unique_ptr<Impl> impl_;
};

// Creates the shell and runs it: the desktop application.
Status run_window(const AppConfig& config, const AppDefinition& definition);

}  // namespace kelmo::gui

#endif
