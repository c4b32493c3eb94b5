#include "menu.hpp"

#include <array>

#include "kelmo/gui/app_config.hpp"

namespace kelmo::gui {

namespace {

MenuItem predefined(PredefinedItem kind, std::string text) {
    return MenuItem{std::move(text), kind, {}, {}};
}
MenuItem separator() {
    return predefined(PredefinedItem::Separator, "");
}
MenuItem own(std::string text, std::string id) {
    return MenuItem{std::move(text), std::nullopt, std::move(id), {}};
}

constexpr std::array<std::string_view, 7> kViewIds = {
    "view_zoom_in",      "view_zoom_out",   "view_zoom_reset",        "view_text_larger",
    "view_text_smaller", "view_text_reset", "view_toggle_inspection",
};

}  // namespace

MenuBar build_app_menu(const std::filesystem::path& hardware_log_dir) {
    AboutMetadata about;
    about.name = std::string(kProductName);
    about.version = std::string(kBuildString);
    about.short_version = std::string(kVersion);
    about.authors = {std::string(kAuthors)};
    about.comments =
        "Desktop build " + std::string(kBuildString) + ".\nHardware logs: " + hardware_log_dir.string();
    MenuItem about_item = predefined(PredefinedItem::About, "About " + std::string(kProductName));
    about_item.about = std::move(about);

    MenuBar bar;
    bar.menus = {
        Submenu{"File",
                {predefined(PredefinedItem::CloseWindow, "Close Window"),
                 predefined(PredefinedItem::Quit, "Exit")}},
        Submenu{"Edit",
                {predefined(PredefinedItem::Undo, "Undo"), predefined(PredefinedItem::Redo, "Redo"),
                 separator(), predefined(PredefinedItem::Cut, "Cut"),
                 predefined(PredefinedItem::Copy, "Copy"), predefined(PredefinedItem::Paste, "Paste"),
                 separator(), predefined(PredefinedItem::SelectAll, "Select All")}},
        Submenu{"View",
                {own("Zoom In", "view_zoom_in"), own("Zoom Out", "view_zoom_out"),
                 own("Reset Zoom", "view_zoom_reset"), separator(), own("Larger Text", "view_text_larger"),
                 own("Smaller Text", "view_text_smaller"), own("Reset Text Size", "view_text_reset"),
                 separator(), own("Toggle Measurement Inspection", "view_toggle_inspection")}},
        Submenu{"Window",
                {predefined(PredefinedItem::Minimize, "Minimize"),
                 predefined(PredefinedItem::Fullscreen, "Toggle Full Screen")}},
        Submenu{"Help",
                {std::move(about_item), own("Check for Updates", "help_check_for_updates"), separator(),
                 own("Open Hardware Logs", "help_open_hardware_logs")}},
    };
    return bar;
}

void handle_menu_event(App& app, std::string_view item_id, const std::function<Status()>& open_log_dir) {
    for (auto id : kViewIds) {
        if (item_id == id) {
            app.emit("kelmo-view-command", "\"" + std::string(id) + "\"");
            return;
        }
    }
    if (item_id == "help_check_for_updates") {
        app.emit("kelmo-update-command", "\"check\"");
    } else if (item_id == "help_open_hardware_logs" && open_log_dir) {
        (void)open_log_dir();
    }
}

}  // namespace kelmo::gui
