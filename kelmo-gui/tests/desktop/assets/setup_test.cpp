#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelmo/gui/assets.hpp"
#include "kelmo/gui/setup.hpp"

namespace kelmo::gui {
namespace {

// A shell that records what setup asks of it, optionally with a window "main".
class RecordingShell final : public Shell {
  public:
    class RecordingWindow final : public Window {
      public:
        explicit RecordingWindow(std::vector<std::string>& log) : log_(log) {}
        std::string_view label() const override { return "main"; }
        Status set_icon(const RgbaImage& icon) override {
            log_.push_back("icon " + std::to_string(icon.width) + "x" + std::to_string(icon.height) + " " +
                           std::to_string(icon.pixels.size()));
            return {};
        }

      private:
        std::vector<std::string>& log_;
    };

    explicit RecordingShell(bool with_window) : main_(log) { has_window_ = with_window; }
    void post(std::function<void()> task) override { task(); }
    void emit(std::string event, std::string payload) override {
        log.push_back("emit " + event + " " + payload);
    }
    Window* window(std::string_view label) override {
        return has_window_ && label == "main" ? &main_ : nullptr;
    }
    Status set_app_menu(const MenuBar& menu) override {
        log.push_back("menu " + std::to_string(menu.menus.size()));
        return {};
    }
    void quit() override {}

    std::vector<std::string> log;

  private:
    RecordingWindow main_;
    bool has_window_ = false;
};

struct Monitor {};
struct Store {};
struct Motion {};
struct RunState {};

template <class T>
std::function<Status(App&)> registers(std::vector<std::string>& log, std::string name) {
    return [&log, name](App& app) -> Status {
        log.push_back(name);
        if (!app.manage(std::make_shared<T>())) return fail(name + " registered twice");
        return {};
    };
}

SetupHooks recording_hooks(std::vector<std::string>& log) {
    SetupHooks hooks;
    hooks.hardware_log_dir = "/logs";
    hooks.start_hardware_monitor = registers<Monitor>(log, "monitor");
    hooks.open_local_store = registers<Store>(log, "store");
    hooks.create_motion_manager = registers<Motion>(log, "motion");
    hooks.create_run_state = registers<RunState>(log, "run state");
    hooks.icon_png = embedded_icon_png();
    return hooks;
}

TEST(SetupApp, RunsItsStepsInOrderAndSetsThe512PixelIcon) {
    RecordingShell shell(true);
    AppDefinition definition;
    App app(shell, definition, fail("no data dir in this test"));
    ASSERT_TRUE(setup_app(app, recording_hooks(shell.log)));
    const std::vector<std::string> expected = {"menu 5", "monitor",   "store",
                                               "motion", "run state", "icon 512x512 1048576"};
    EXPECT_EQ(shell.log, expected);
    EXPECT_NE(app.try_state<Monitor>(), nullptr);
    EXPECT_NE(app.try_state<Store>(), nullptr);
    EXPECT_NE(app.try_state<Motion>(), nullptr);
    EXPECT_NE(app.try_state<RunState>(), nullptr);
}

TEST(SetupApp, WithoutWindowMainSucceedsWithoutAnIcon) {
    RecordingShell shell(false);
    AppDefinition definition;
    App app(shell, definition, fail("none"));
    ASSERT_TRUE(setup_app(app, recording_hooks(shell.log)));
    const std::vector<std::string> expected = {"menu 5", "monitor", "store", "motion", "run state"};
    EXPECT_EQ(shell.log, expected);
    EXPECT_NE(app.try_state<RunState>(), nullptr);
}

TEST(SetupApp, AStoreThatCannotOpenEndsSetupAfterTheMenuAndMonitor) {
    RecordingShell shell(true);
    AppDefinition definition;
    App app(shell, definition, fail("none"));
    SetupHooks hooks = recording_hooks(shell.log);
    hooks.open_local_store = [&](App&) -> Status {
        shell.log.push_back("store");
        return fail(Error("creating app data dir /x").context("opening the local store"));
    };
    auto result = setup_app(app, hooks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "opening the local store: creating app data dir /x");
    const std::vector<std::string> expected = {"menu 5", "monitor", "store"};
    EXPECT_EQ(shell.log, expected);
    EXPECT_NE(app.try_state<Monitor>(), nullptr);
    EXPECT_EQ(app.try_state<Motion>(), nullptr);
}

TEST(SetupApp, AnIconThatIsNoPngEndsSetupBeforeTheWindowIsTouched) {
    RecordingShell shell(true);
    AppDefinition definition;
    App app(shell, definition, fail("none"));
    SetupHooks hooks = recording_hooks(shell.log);
    const std::uint8_t not_png[] = {1, 2, 3};
    hooks.icon_png = not_png;
    auto result = setup_app(app, hooks);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("decoding the window icon: "))
        << result.error().message();
    EXPECT_EQ(shell.log.back(), "run state");
}

TEST(SharedState, OneObjectPerTypeNeverReplaced) {
    RecordingShell shell(false);
    AppDefinition definition;
    App app(shell, definition, fail("none"));
    auto first = std::make_shared<Store>();
    EXPECT_TRUE(app.manage(first));
    EXPECT_FALSE(app.manage(std::make_shared<Store>()));
    EXPECT_EQ(app.try_state<Store>(), first.get());
    EXPECT_EQ(app.try_state<Monitor>(), nullptr);
}

}  // namespace
}  // namespace kelmo::gui
