#pragma once
// A shell that records events, an application around it, and a synchronous way to call a command through the
// real dispatcher (waiting for asynchronous commands to answer).

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelmo/gui/async_runtime.hpp"
#include "kelmo/gui/commands.hpp"
#include "kelmo/gui/shell.hpp"

namespace kelmo::gui::testing {

class EventRecordingShell final : public Shell {
  public:
    void post(std::function<void()> task) override { task(); }
    void emit(std::string event, std::string payload) override {
        {
            std::lock_guard lock(mutex_);
            events_.emplace_back(event, payload);
        }
        if (on_emit) on_emit(event, payload);
    }
    Window* window(std::string_view) override { return nullptr; }
    Status set_app_menu(const MenuBar&) override { return {}; }
    void quit() override {}

    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (auto& [name, payload] : events()) names.push_back(name);
        return names;
    }

    // Called on the emitting thread after the event is recorded (set before the first event).
    std::function<void(const std::string& event, const std::string& payload)> on_emit;

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

struct CommandFixture {
    EventRecordingShell shell;
    AppDefinition definition;
    App app{shell, definition, fail("no application-data folder in this test")};

    // The answer of one call; nullopt when the dispatcher does not know the name.
    std::optional<CommandOutcome> call(std::string name, std::string args_json = "{}",
                                       bool raw_payload = false) {
        CommandCall c{std::move(name), std::move(args_json), raw_payload};
        auto promise = std::make_shared<std::promise<CommandOutcome>>();
        auto future = promise->get_future();
        if (!dispatch_command(app, c,
                              [promise](CommandOutcome outcome) { promise->set_value(std::move(outcome)); }))
            return std::nullopt;
        CommandOutcome outcome = future.get();
        command_runtime().wait_idle();
        return outcome;
    }
    // The result text of a call that must succeed ("<error: ...>" otherwise).
    std::string ok(std::string name, std::string args_json = "{}") {
        auto outcome = call(std::move(name), std::move(args_json));
        if (!outcome) return "<unknown command>";
        if (!*outcome) return "<error: " + outcome->error() + ">";
        return **outcome;
    }
    // The failure text of a call that must fail.
    std::string error(std::string name, std::string args_json = "{}", bool raw_payload = false) {
        auto outcome = call(std::move(name), std::move(args_json), raw_payload);
        if (!outcome) return "<unknown command>";
        if (*outcome) return "<answered: " + **outcome + ">";
        return outcome->error();
    }
};

}  // namespace kelmo::gui::testing
