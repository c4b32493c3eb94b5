/*
 * Checks the list of shell commands granted to the main window and the guard that rules on each
 * call. One test reads the grant row by row and compares its tallies with a fixed table. The other
 * hands made-up calls to the guard and compares the refusal text, where no text means the call may
 * go on. A change to the grant has to be carried into the total, the table and any guard case it
 * touches.
 */
#include "shell_permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace kelmo::gui {
namespace {

TEST(ShellPermissions, TheGrantHolds92LocalCommandsForMainByModule) {
    const auto grant = shell_permissions();
    ASSERT_EQ(grant.size(), 92u);
    // Holds views, not copies, so `grant` has to stay alive for as long as the set is used.
    std::set<std::string_view> names;
    std::map<std::string, int> per_module;
    for (const auto& row : grant) {
        EXPECT_TRUE(names.insert(row.command).second) << "listed twice: " << row.command;
        EXPECT_EQ(row.context, CallContext::Local) << row.command;
        EXPECT_EQ(row.window, "main") << row.command;
        // These two checks end the test before the module is cut out: with no bar in the name,
        // substr would take all of it and count it as a module of its own.
        ASSERT_TRUE(row.command.starts_with("plugin:")) << row.command;
        ASSERT_NE(row.command.find('|'), std::string_view::npos) << row.command;
        // "plugin:window|title" counts under "plugin:window".
        ++per_module[std::string(row.command.substr(0, row.command.find('|')))];
    }
    // The counts add up to the 92 asserted above, so a command added to one module changes both
    // places.
    const std::map<std::string, int> expected = {
        {"plugin:app", 7},     {"plugin:event", 4},     {"plugin:image", 5}, {"plugin:menu", 22},
        {"plugin:path", 8},    {"plugin:resources", 1}, {"plugin:tray", 11}, {"plugin:updater", 4},
        {"plugin:webview", 4}, {"plugin:window", 26},
    };
    EXPECT_EQ(per_module, expected);
    // Only this direction is required: a command may be granted and still not offered, as
    // "plugin:window|title" is below.
    for (auto offered : offered_shell_commands())
        EXPECT_TRUE(names.contains(offered)) << "offered but not granted: " << offered;
}

TEST(ShellPermissions, TheGuardAnswersEveryCallByTheGrantTheCallerAndWhatIsOffered) {
    const CallOrigin app_main{"main", true};
    struct Case {
        const char* what;
        const char* name;
        CallOrigin origin;
        std::optional<std::string> refusal;
    };
    // The cases also fix which refusal wins. An unlisted name gets the plain "not allowed" even
    // from a remote page, and a remote page hears about pages even when the command is not
    // offered.
    const Case cases[] = {
        {"offered", "plugin:event|listen", app_main, std::nullopt},
        {"offered", "plugin:event|unlisten", app_main, std::nullopt},
        {"offered", "plugin:updater|check", app_main, std::nullopt},
        {"offered", "plugin:updater|download_and_install", app_main, std::nullopt},
        {"listed but not offered", "plugin:window|title", app_main,
         "plugin:window|title is not offered by this shell"},
        {"listed but not offered", "plugin:updater|install", app_main,
         "plugin:updater|install is not offered by this shell"},
        {"listed but not offered", "plugin:menu|set_as_windows_menu_for_nsapp", app_main,
         "plugin:menu|set_as_windows_menu_for_nsapp is not offered by this shell"},
        {"unlisted", "plugin:window|set_title", app_main, "plugin:window|set_title not allowed"},
        {"unlisted", "plugin:fs|read_file", app_main, "plugin:fs|read_file not allowed"},
        {"unlisted: names match exactly", "plugin:event|Listen", app_main, "plugin:event|Listen not allowed"},
        {"unlisted: names match exactly", "plugin:event|listen ", app_main,
         "plugin:event|listen  not allowed"},
        {"unlisted, its line break shown escaped", "plugin:fs|read\nfile", app_main,
         "\"plugin:fs|read\\nfile\" not allowed"},
        {"unlisted, whoever asks", "plugin:shell|open", CallOrigin{"other", false},
         "plugin:shell|open not allowed"},
        {"remote page", "plugin:event|listen", CallOrigin{"main", false},
         "plugin:event|listen not allowed outside the app's own pages"},
        {"remote page learns nothing of what is offered", "plugin:window|title", CallOrigin{"main", false},
         "plugin:window|title not allowed outside the app's own pages"},
        {"an origin nobody set", "plugin:updater|check", CallOrigin{},
         "plugin:updater|check not allowed outside the app's own pages"},
        {"other window", "plugin:updater|check", CallOrigin{"other", true},
         "plugin:updater|check not allowed in window 'other'"},
        {"other window: labels match exactly", "plugin:event|listen", CallOrigin{"Main", true},
         "plugin:event|listen not allowed in window 'Main'"},
        {"the transports without windows", "plugin:event|listen", main_window_origin(), std::nullopt},
    };
    for (const auto& c : cases) {
        // The arguments are the same empty object throughout, so only the name and the origin can
        // change the answer.
        CommandCall call{c.name, "{}"};
        call.origin = c.origin;
        EXPECT_EQ(shell_command_refusal(call), c.refusal) << c.what << ": " << c.name;
    }
}

}  // namespace
}  // namespace kelmo::gui
