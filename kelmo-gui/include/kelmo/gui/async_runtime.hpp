#pragma once
// The runtime of the asynchronous commands: a fixed set of worker threads for the commands themselves and a
// blocking pool, which grows on demand, for the hardware and network work they wait for. A task that ends by
// an exception is caught at the pool's edge: a blocking task's caller gets "<what> task join failed: " and
// the cause instead of a result, and the process goes on.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace kelmo::gui {

class AsyncRuntime {
  public:
    explicit AsyncRuntime(std::size_t async_workers = 4, std::size_t max_blocking_threads = 64);
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    // Runs `task` on one of the async workers. An exception escaping it is written to standard error.
    void spawn(std::function<void()> task);

    // Runs `work` on the blocking pool and hands its value, or "<what> task join failed: <why>" when it ended
    // by an exception, to `done` (on the same pool thread).
    template <class Work, class Done>
    void spawn_blocking(std::string what, Work work, Done done) {
        using T = std::invoke_result_t<Work&>;
        submit_blocking([what = std::move(what), work = std::move(work), done = std::move(done)]() mutable {
            std::expected<T, std::string> outcome = run_caught<T>(what, work);
            done(std::move(outcome));
        });
    }

    // Blocks until no task is queued or running on either pool (tasks started meanwhile included).
    void wait_idle();

    // The text for a task that ended by `error`: "<what> task join failed: task panicked with message ...".
    static std::string join_failure_text(std::string_view what, std::exception_ptr error);

  private:
    struct Pool;
    template <class T, class Work>
    static std::expected<T, std::string> run_caught(const std::string& what, Work& work) {
        try {
            return work();
        } catch (...) {
            return std::unexpected(join_failure_text(what, std::current_exception()));
        }
    }
    void submit_blocking(std::function<void()> task);
    void task_done();

    std::mutex idle_mutex_;
    std::condition_variable idle_cv_;
    std::size_t outstanding_ = 0;
    std::unique_ptr<Pool> async_;
    std::unique_ptr<Pool> blocking_;
};

// The process's runtime, created on first use and never destroyed.
AsyncRuntime& command_runtime();

}  // namespace kelmo::gui
