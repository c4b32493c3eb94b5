#pragma once
// What a tool that drives the desktop window may do with it, in place of a user: run script in the page,
// press keys, click menu entries, answer dialogs, save the window as an image, and read back what the
// window did. The window check drives the GTK window through it. Every call is made on the main thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kelmo/core/error.hpp"

namespace kelmo::gui {

// Answers in place of the user for the page's dialogs; an empty member leaves that dialog to the user.
struct DialogAnswers {
    std::function<std::optional<std::string>(const std::string& suggested_name)> save_path;  // downloads
    std::function<bool(const std::string& message)> confirm;                                 // confirm()
};

class WindowDriver {
  public:
    virtual ~WindowDriver() = default;

    // Runs `body` as an async function in the window's page and hands back its result as JSON text.
    virtual void run_javascript(std::string_view label, std::string body,
                                std::function<void(Result<std::string>)> done) = 0;
    // Clicks a menu entry by id or label; false for no such entry.
    virtual bool activate_menu_item(std::string_view id_or_label) = 0;
    virtual void navigate(std::string_view label, std::string uri) = 0;
    // Saves the window, menu bar and page, as PNG.
    virtual void save_screenshot(std::string_view label, std::string png_path,
                                 std::function<void(Status)> done) = 0;
    // How many addresses the window refused to load.
    virtual int refused_navigations() const = 0;
    // Reports each finished page load.
    virtual void on_page_loaded(std::function<void(std::string_view label, std::string uri)> callback) = 0;
    // For tools that cannot click dialogs: answer downloads and confirm() without asking.
    virtual void answer_dialogs(DialogAnswers answers) = 0;
    // Reports each finished download with the file it was saved to.
    virtual void on_download_finished(std::function<void(std::string path)> callback) = 0;
    // Presses and releases a key in the window as the keyboard would; `accelerator` is GTK accelerator text
    // ("<Primary>a", "F11").
    virtual bool press_key(std::string_view label, const std::string& accelerator) = 0;
    // The shortcut a menu entry shows ("Shift+Ctrl+Z"; empty for none, nothing for no such entry).
    virtual std::optional<std::string> menu_shortcut(std::string_view id_or_label) = 0;
    // How often the window's full screen was toggled.
    virtual int full_screen_toggles(std::string_view label) = 0;
    // The width of the window's icon, 0 for none.
    virtual int icon_width(std::string_view label) = 0;
};

}  // namespace kelmo::gui
