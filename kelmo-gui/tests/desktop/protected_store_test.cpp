#include "kelmo/gui/protected_store.hpp"

#include <gtest/gtest.h>

#include "kelmo/gui/commands.hpp"
#include "kelmo/gui/headless_shell.hpp"

namespace kelmo::gui {
namespace {

TEST(ProtectedStore, PartsAreSeparateAndOnlyTheFourKeysAreHeld) {
    ProtectedStore store(nullptr);
    ASSERT_TRUE(store.set(StorePart::Persistent, "kelmo_beta_web_token", "t1"));
    EXPECT_EQ(store.get(StorePart::Persistent, "kelmo_beta_web_token").value(), "t1");
    EXPECT_EQ(store.get(StorePart::UntilExit, "kelmo_beta_web_token").value(), std::nullopt);
    ASSERT_TRUE(store.remove(StorePart::Persistent, "kelmo_beta_web_token"));
    EXPECT_EQ(store.get(StorePart::Persistent, "kelmo_beta_web_token").value(), std::nullopt);
    EXPECT_FALSE(store.set(StorePart::Persistent, "kelmo_beta_web_theme", "dark"));
}

TEST(ProtectedStore, CommandsAnswerAsTheInterfaceExpects) {
    HeadlessShell shell;
    AppDefinition definition;
    App app(shell, definition, std::filesystem::path("/nonexistent"));
    ASSERT_TRUE(app.manage(std::make_shared<ProtectedStore>(nullptr)));
    struct Case {
        const char* name;
        const char* args;
        CommandOutcome expected;
    };
    const Case cases[] = {
        {"protected_store_get", R"({"request":{"part":"local","key":"kelmo_desktop_refresh_token"}})",
         "null"},
        {"protected_store_set",
         R"({"request":{"part":"local","key":"kelmo_desktop_refresh_token","value":"r\"1"}})", "null"},
        {"protected_store_get", R"({"request":{"part":"local","key":"kelmo_desktop_refresh_token"}})",
         R"("r\"1")"},
        {"protected_store_get", R"({"request":{"part":"session","key":"kelmo_desktop_refresh_token"}})",
         "null"},
        {"protected_store_remove", R"({"request":{"part":"local","key":"kelmo_desktop_refresh_token"}})",
         "null"},
        {"protected_store_get", R"({"request":{"part":"local","key":"kelmo_desktop_refresh_token"}})",
         "null"},
        {"protected_store_set", R"({"request":{"part":"local","key":"kelmo_view_zoom","value":"1"}})",
         std::unexpected(std::string("unknown protected store key: kelmo_view_zoom"))},
        {"protected_store_get", R"({"request":{"part":"disk","key":"kelmo_beta_web_token"}})",
         std::unexpected(std::string("unknown protected store part: disk"))},
        {"protected_store_set", R"({"request":{"part":"local","key":"kelmo_beta_web_token"}})",
         std::unexpected(std::string("protected store request needs a text value"))},
    };
    for (const auto& c : cases) {
        std::optional<CommandOutcome> got;
        CommandReply reply = [&](CommandOutcome o) { got = std::move(o); };
        ASSERT_TRUE(dispatch_command(app, CommandCall{c.name, c.args}, std::move(reply))) << c.name;
        ASSERT_TRUE(got.has_value()) << c.args;
        EXPECT_EQ(*got, c.expected) << c.args;
    }
    EXPECT_FALSE(dispatch_command(app, CommandCall{"protected_store_list", "{}"}, [](CommandOutcome) {}));
}

}  // namespace
}  // namespace kelmo::gui
