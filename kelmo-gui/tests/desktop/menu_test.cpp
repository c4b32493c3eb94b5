/*
 * Checks how menu item ids turn into shell events and what the application menu holds. The event
 * tests hand an id to handle_menu_event together with an App built on a recording shell and a
 * callback that counts its calls, then look at what was recorded and how often the callback ran.
 * The menu test needs no shell: it flattens the built menu bar into text lines and compares them
 * in order, then reads the details of the about item.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu.hpp"

namespace kelmo::gui {
namespace {

// A shell without windows that keeps the emitted events in order. Tasks handed to post run at once
// on the caller's stack, so whatever they emit is already recorded when the call under test
// returns.
class EventRecorder final : public Shell {
  public:
    void post(std::function<void()> task) override { task(); }
    void emit(std::string event, std::string payload) override { events.emplace_back(event, payload); }
    Window* window(std::string_view) override { return nullptr; }
    Status set_app_menu(const MenuBar&) override { return {}; }
    void quit() override {}
    std::vector<std::pair<std::string, std::string>> events;
};

TEST(MenuEvents, EachOwnItemIdGivesItsEvent) {
    struct Case {
        const char* id;
        const char* event;
        const char* payload;
    };
    // Payloads are JSON text, so the quotes are part of the expected value. The view ids travel as
    // their own payload under one shared event, while the update id maps to a different event with
    // the payload "check".
    const Case cases[] = {
        {"view_zoom_in", "kelmo-view-command", "\"view_zoom_in\""},
        {"view_zoom_out", "kelmo-view-command", "\"view_zoom_out\""},
        {"view_zoom_reset", "kelmo-view-command", "\"view_zoom_reset\""},
        {"view_text_larger", "kelmo-view-command", "\"view_text_larger\""},
        {"view_text_smaller", "kelmo-view-command", "\"view_text_smaller\""},
        {"view_text_reset", "kelmo-view-command", "\"view_text_reset\""},
        {"view_toggle_inspection", "kelmo-view-command", "\"view_toggle_inspection\""},
        {"help_check_for_updates", "kelmo-update-command", "\"check\""},
    };
    for (const auto& c : cases) {
        // A fresh shell for each case, so the count of one event below belongs to this id alone.
        EventRecorder shell;
        AppDefinition definition;
        App app(shell, definition, fail("none"));
        int opened = 0;
        // The comma expression counts the call and then returns a default Status. For these ids
        // the callback must not run, so opened stays 0.
        handle_menu_event(app, c.id, [&] { return ++opened, Status{}; });
        ASSERT_EQ(shell.events.size(), 1u) << c.id;
        EXPECT_EQ(shell.events[0].first, c.event) << c.id;
        EXPECT_EQ(shell.events[0].second, c.payload) << c.id;
        EXPECT_EQ(opened, 0) << c.id;
    }
}

TEST(MenuEvents, OpenHardwareLogsOpensTheFolderAndOtherIdsDoNothing) {
    // Ids must match exactly: another letter case, a trailing space, an empty id or a plain label
    // such as "Copy" neither emits an event nor opens the folder.
    const std::pair<const char*, int> cases[] = {
        {"help_open_hardware_logs", 1}, {"View_Zoom_In", 0}, {"view_zoom_in ", 0}, {"", 0}, {"Copy", 0},
    };
    for (auto [id, opens] : cases) {
        EventRecorder shell;
        AppDefinition definition;
        App app(shell, definition, fail("none"));
        int opened = 0;
        // a failing opener is ignored
        handle_menu_event(app, id, [&] { return ++opened, Status(fail("no explorer")); });
        EXPECT_TRUE(shell.events.empty()) << id;
        EXPECT_EQ(opened, opens) << id;
    }
}

TEST(AppMenu, HasTheFiveMenusWithTheirLabelsAndIds) {
    MenuBar bar = build_app_menu("/home/op/logs");
    std::vector<std::string> lines;
    for (const auto& menu : bar.menus) {
        // Writes one line per item, such as "View | Zoom In #view_zoom_in". A menu without items
        // would leave no line and so go unnoticed by the comparison.
        for (const auto& item : menu.items) {
            std::string line = menu.text + " | ";
            if (item.predefined == PredefinedItem::Separator)
                line += "---";
            else
                line += item.text + (item.id.empty() ? "" : " #" + item.id) +
                        (item.predefined ? " (predefined)" : "");
            lines.push_back(line);
        }
    }
    // Order counts, so adding, moving or renaming an item in build_app_menu means changing this
    // list too.
    const std::vector<std::string> expected = {
        "File | Close Window (predefined)",
        "File | Exit (predefined)",
        "Edit | Undo (predefined)",
        "Edit | Redo (predefined)",
        "Edit | ---",
        "Edit | Cut (predefined)",
        "Edit | Copy (predefined)",
        "Edit | Paste (predefined)",
        "Edit | ---",
        "Edit | Select All (predefined)",
        "View | Zoom In #view_zoom_in",
        "View | Zoom Out #view_zoom_out",
        "View | Reset Zoom #view_zoom_reset",
        "View | ---",
        "View | Larger Text #view_text_larger",
        "View | Smaller Text #view_text_smaller",
        "View | Reset Text Size #view_text_reset",
        "View | ---",
        "View | Toggle Measurement Inspection #view_toggle_inspection",
        "Window | Minimize (predefined)",
        "Window | Toggle Full Screen (predefined)",
        "Help | About KELMO Dererirazev Ovazova (predefined)",
        "Help | Check for Updates #help_check_for_updates",
        "Help | ---",
        "Help | Open Hardware Logs #help_open_hardware_logs",
    };
    EXPECT_EQ(lines, expected);

    // Help is the fifth menu, hence index 4, and the about entry is its first item. at() throws if
    // the comparison above failed because the menus are too few, as EXPECT_EQ lets the test run
    // on.
    const auto& about = bar.menus.at(4).items.at(0).about;
    ASSERT_TRUE(about);
    EXPECT_EQ(about->name, "KELMO Dererirazev Ovazova");
    EXPECT_EQ(about->version, "0.0.3+20260606.2039.5aa8f9e");
    // The short version is the part of the full version before the '+'.
    EXPECT_EQ(about->short_version, "0.0.3");
    EXPECT_EQ(about->authors, std::vector<std::string>{"KELMO"});
    // The second line carries the folder path that was passed to build_app_menu.
    EXPECT_EQ(about->comments, "Desktop build 0.0.3+20260606.2039.5aa8f9e.\nHardware logs: /home/op/logs");
}

}  // namespace
}  // namespace kelmo::gui
