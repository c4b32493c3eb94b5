#pragma once
// The seam between the application and the desktop shell that hosts it.
//
// The application hands the shell three things (`AppDefinition`): the command dispatcher, the menu-event
// handler and the setup hook. The shell hands the application one `App`: the event emitter, window lookup by
// label, the application menu, the main-thread queue and the shared state registered by type. Everything
// the interface and the commands need of the shell goes through these two; a backend (the GTK window, the
// loopback browser server, the headless runner, a recording fake in tests) implements `Shell`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "kelmo/core/error.hpp"

namespace kelmo::gui {

// ---------------------------------------------------------------------------------------------------------
// Commands

// Who made a call: the calling window's label and whether the page in it is the app's own (served by the
// shell), never a page of another address. The shell's own commands are granted by both; an origin left
// unset is granted nothing.
struct CallOrigin {
    std::string window;
    bool app_page = false;
};

// The caller that transports without windows stand for: the loopback server (whose page has shown the
// bridge token) and the command line count as the app's own page in the window "main".
CallOrigin main_window_origin();

// An answer sent while it is made: its length, known before the first byte goes out, and the writer that
// hands its bytes to a sink in pieces. A failed write has handed over fewer than `size` bytes.
struct StreamedAnswer {
    std::uint64_t size = 0;
    std::function<Status(const std::function<bool(std::string_view)>& sink)> write;
};

// Offered by a shell that can send an answer while it is made (the loopback server): a command with a long
// answer may leave it here, and reply with an empty text, instead of making the whole text first. Filled
// before the reply, so that the shell sees it once the reply has arrived.
struct AnswerStream {
    std::optional<StreamedAnswer> answer;
};

// One call of the interface: the command name and its argument object as JSON text ("{}" when none came).
struct CommandCall {
    std::string name;
    std::string args_json = "{}";
    // The page sent a raw byte payload instead of a JSON argument object (no command accepts one).
    bool raw_payload = false;
    CallOrigin origin{};
    // Null where every answer is a whole text.
    std::shared_ptr<AnswerStream> stream{};
};

// The answer to one call: the result as JSON text, or the failure text that the interface shows unchanged.
using CommandOutcome = std::expected<std::string, std::string>;
// Takes exactly one answer. May be called from any thread; the shell carries it back to the page.
using CommandReply = std::function<void(CommandOutcome)>;

class App;

// A call answered on the calling thread, or none when it is left to the event loop.
using InPlaceCommands = std::function<std::optional<CommandOutcome>(App& app, const CommandCall& call)>;

// The application's commands. Returns false when the name is not one of its commands (the shell then answers
// "Command {name} not found"); otherwise it answers on `reply` exactly once, at once or later, from any
// thread. Called on the main thread.
using CommandDispatcher = std::function<bool(App& app, const CommandCall& call, CommandReply reply)>;

// The desktop updater's two calls ("check", "download_and_install"), answered like a command. The shell's
// default answers "updater not available".
using UpdaterHandler =
    std::function<void(App& app, std::string_view action, const CommandCall& call, CommandReply)>;

// ---------------------------------------------------------------------------------------------------------
// Menus and windows

enum class PredefinedItem {
    Separator,
    CloseWindow,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Minimize,
    Fullscreen,
    About,
};

struct AboutMetadata {
    std::string name;
    std::string version;
    std::string short_version;
    std::vector<std::string> authors;
    std::string comments;
};

// A predefined entry (carried out by the shell itself) or one of the program's own, which has an id and
// reaches the menu-event handler when clicked.
struct MenuItem {
    std::string text;  // empty for a separator
    std::optional<PredefinedItem> predefined;
    std::string id;                      // own entries only
    std::optional<AboutMetadata> about;  // the About entry only
};

struct Submenu {
    std::string text;
    std::vector<MenuItem> items;
};

struct MenuBar {
    std::vector<Submenu> menus;
};

// An image as 8-bit RGBA pixels, rows top to bottom.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

class Window {
  public:
    virtual ~Window() = default;
    virtual std::string_view label() const = 0;
    virtual Status set_icon(const RgbaImage& icon) = 0;
};

// ---------------------------------------------------------------------------------------------------------
// The shell

class Shell {
  public:
    virtual ~Shell() = default;

    // Runs `task` on the main thread after the tasks posted before it. Safe from any thread.
    virtual void post(std::function<void()> task) = 0;
    // Pushes an event to every listener of the interface. Safe from any thread; events reach the page on the
    // main thread in the order they were emitted. Delivery failures are dropped.
    virtual void emit(std::string event, std::string payload_json) = 0;
    // The window with that label, or nullptr. Main thread only.
    virtual Window* window(std::string_view label) = 0;
    // Installs the application-wide menu on every window that shows it. Main thread only.
    virtual Status set_app_menu(const MenuBar& menu) = 0;
    // Ends the event loop.
    virtual void quit() = 0;
};

// ---------------------------------------------------------------------------------------------------------
// The application handle

// What `main` registers with a shell before running it.
struct AppDefinition {
    CommandDispatcher dispatcher;
    // Offered the calls of a shell whose own threads may do a command's file work (the loopback server's
    // connection threads) before they go to the event loop: answers one there, or none to leave it to
    // `dispatcher`. Empty: every call goes to `dispatcher`.
    InPlaceCommands in_place;
    std::function<void(App& app, std::string_view item_id)> menu_handler;
    std::function<Status(App& app)> setup;
    UpdaterHandler updater;  // empty: "updater not available"
};

// Handed to setup, the menu handler and every command: the shell, the application-data folder and the
// shared state, at most one object per type, registered during setup and never replaced.
class App {
  public:
    App(Shell& shell, const AppDefinition& definition, Result<std::filesystem::path> app_data_dir)
        : shell_(shell), definition_(definition), app_data_dir_(std::move(app_data_dir)) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Shell& shell() const { return shell_; }
    const AppDefinition& definition() const { return definition_; }
    void emit(std::string event, std::string payload_json) const {
        shell_.emit(std::move(event), std::move(payload_json));
    }
    Window* window(std::string_view label) const { return shell_.window(label); }
    // The per-user roaming application-data folder named by the application identifier (not created here),
    // or why it cannot be found.
    const Result<std::filesystem::path>& app_data_dir() const { return app_data_dir_; }

    // Registers `object` as the shared state of type T. A second object of the same type is refused (false).
    template <class T>
    bool manage(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        return state_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(object))).second;
    }
    // The shared state of type T, or nullptr when none is registered.
    template <class T>
    T* try_state() const {
        std::lock_guard lock(mutex_);
        auto it = state_.find(std::type_index(typeid(T)));
        return it == state_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

  private:
    Shell& shell_;
    const AppDefinition& definition_;
    Result<std::filesystem::path> app_data_dir_;
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> state_;
};

// The answer the shell gives for a name the dispatcher does not know.
std::string command_not_found_text(std::string_view name);

// Routes one call from the page: a shell command ("plugin:...") passes the permission guard
// (`shell_command_refusal`) and is answered here, the rest goes to the dispatcher. Main thread.
void route_invoke(App& app, const CommandCall& call, CommandReply reply);

}  // namespace kelmo::gui
