/*
 * Runs posted tasks one at a time on whichever thread calls `run`, fed from other threads through
 * a queue under `mutex_`. `emit` goes through that same queue, so listeners run in `run`'s thread,
 * not the emitter's. The listener table has its own lock.
 */
#include "kelmo/gui/headless_shell.hpp"

#include <vector>

namespace kelmo::gui {

void HeadlessShell::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void HeadlessShell::emit(std::string event, std::string payload_json) {
    post([this, event = std::move(event), payload = std::move(payload_json)] {
        std::vector<EventListener> listeners;
        {
            // Copied under the lock and called after it, so a listener may subscribe or
            // unsubscribe without deadlock; one removed meanwhile still gets this event.
            std::lock_guard lock(listeners_mutex_);
            for (auto& [id, listener] : listeners_) listeners.push_back(listener);
        }
        for (auto& listener : listeners) listener(event, payload);
    });
}

// Without a window there is no menu bar to show it in.
Status HeadlessShell::set_app_menu(const MenuBar&) {
    return {};
}

void HeadlessShell::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
}

bool HeadlessShell::quitting() {
    std::lock_guard lock(mutex_);
    return quit_;
}

void HeadlessShell::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
            // Checked before the queue: tasks still waiting at `quit` are not run.
            if (quit_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs unlocked, so the task itself may post or quit.
        task();
    }
}

int HeadlessShell::subscribe(EventListener listener) {
    std::lock_guard lock(listeners_mutex_);
    int id = next_listener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void HeadlessShell::unsubscribe(int id) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.erase(id);
}

}  // namespace kelmo::gui
