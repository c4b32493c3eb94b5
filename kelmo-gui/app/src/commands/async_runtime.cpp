#include "kelmo/gui/async_runtime.hpp"

#include <cstdio>

#include "kelmo/hw/thread_name.hpp"

namespace kelmo::gui {

// A queue served by worker threads: another thread starts when a task arrives and every thread is busy, up
// to the limit.
struct AsyncRuntime::Pool {
    Pool(hw::ThreadName name, std::size_t limit) : name_(name), limit_(limit) {}
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void push(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
            if (idle_ < queue_.size() && threads_.size() < limit_) start_thread();
        }
        cv_.notify_one();
    }

  private:
    void start_thread() {
        threads_.emplace_back([this] { serve(); });
    }
    void serve() {
        hw::name_this_thread_or_report(name_);
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                --idle_;
                if (queue_.empty()) return;  // stopping with nothing left
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
    }

    hw::ThreadName name_;
    std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

AsyncRuntime::AsyncRuntime(std::size_t async_workers, std::size_t max_blocking_threads)
    // Threads start as tasks come: a run that gives the runtime none (or only its shutdown) starts none.
    : async_(std::make_unique<Pool>(hw::ThreadName("kelmo-async"), async_workers)),
      blocking_(std::make_unique<Pool>(hw::ThreadName("kelmo-blocking"), max_blocking_threads)) {}

AsyncRuntime::~AsyncRuntime() {
    shutdown();
}

void AsyncRuntime::shutdown() {
    stop_.request_stop();
    {
        std::unique_lock lock(idle_mutex_);
        if (closed_) return;
        // Only tasks hand over tasks by now (the shell and the servers have stopped), and each is counted
        // until it ends: once the count is zero nothing can arrive but refused work.
        idle_cv_.wait(lock, [this] { return outstanding_ == 0; });
        closed_ = true;
    }
    async_.reset();
    blocking_.reset();
}

bool AsyncRuntime::admit() {
    std::lock_guard lock(idle_mutex_);
    if (closed_) return false;
    ++outstanding_;
    return true;
}

void AsyncRuntime::spawn(std::function<void()> task) {
    if (!admit()) return;
    async_->push([this, task = std::move(task)] {
        try {
            task();
        } catch (...) {
            std::fprintf(stderr, "%s\n", join_failure_text("async", std::current_exception()).c_str());
        }
        task_done();
    });
}

void AsyncRuntime::submit_blocking(std::function<void()> task) {
    if (!admit()) return;
    blocking_->push([this, task = std::move(task)] {
        try {
            task();
        } catch (...) {
            // Only the completion callback can get here; the work's own exceptions are already answers.
            std::fprintf(stderr, "%s\n", join_failure_text("blocking", std::current_exception()).c_str());
        }
        task_done();
    });
}

void AsyncRuntime::task_done() {
    std::lock_guard lock(idle_mutex_);
    if (--outstanding_ == 0) idle_cv_.notify_all();
}

void AsyncRuntime::wait_idle() {
    std::unique_lock lock(idle_mutex_);
    idle_cv_.wait(lock, [this] { return outstanding_ == 0; });
}

std::string AsyncRuntime::join_failure_text(std::string_view what, std::exception_ptr error) {
    std::string why = "task panicked";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        why = "task panicked with message \"" + std::string(e.what()) + "\"";
    } catch (...) {
    }
    return std::string(what) + " task join failed: " + why;
}

void OrderedTasks::spawn(std::string what, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queued_.emplace_back(std::move(what), std::move(task));
        if (running_) return;
        running_ = true;
    }
    // One pool task at a time takes the queue's tasks in turn, until it finds the queue empty.
    runtime_.spawn_blocking(
        "ordered",
        [this] {
            run_queued();
            return true;
        },
        [](const std::expected<bool, std::string>&) {});
}

void OrderedTasks::run_queued() {
    for (;;) {
        std::pair<std::string, std::function<void()>> next;
        {
            std::lock_guard lock(mutex_);
            if (queued_.empty()) {
                running_ = false;
                return;
            }
            next = std::move(queued_.front());
            queued_.pop_front();
        }
        try {
            next.second();
        } catch (...) {
            std::fprintf(stderr, "%s\n",
                         AsyncRuntime::join_failure_text(next.first, std::current_exception()).c_str());
        }
    }
}

AsyncRuntime& command_runtime() {
    static AsyncRuntime* runtime = new AsyncRuntime();
    return *runtime;
}

}  // namespace kelmo::gui
