#pragma once
// A shell without a window: a main-thread task queue and an event fan-out to subscribers. It runs the
// loopback browser server and the one-command mode, and serves tests as a real event loop.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

class HeadlessShell final : public Shell {
  public:
    using EventListener = std::function<void(const std::string& event, const std::string& payload_json)>;

    void post(std::function<void()> task) override;
    // Fans the event out to every subscriber on the main thread, in emission order.
    void emit(std::string event, std::string payload_json) override;
    Window* window(std::string_view) override { return nullptr; }
    Status set_app_menu(const MenuBar& menu) override;
    void quit() override;
    // Whether `quit` has been asked, by a stop during the start, say: what is not started yet need not be.
    bool quitting();

    // Runs posted tasks on the calling thread (the main thread) until `quit`.
    void run();

    // Subscribers are called on the main thread. Safe from any thread.
    int subscribe(EventListener listener);
    void unsubscribe(int id);

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    std::mutex listeners_mutex_;
    std::map<int, EventListener> listeners_;
    int next_listener_ = 1;
};

}  // namespace kelmo::gui
