#pragma once
// The runtime of the asynchronous commands: a few worker threads for the commands themselves and a blocking
// pool for the hardware and network work they wait for, each started as tasks need them. A task that ends by
// an exception is caught at the pool's edge: a blocking task's caller gets "<what> task join failed: " and
// the cause instead of a result, and the process goes on. The runtime owns its threads: `shutdown` lets the
// tasks still running end, tells long ones to give up through its stop token, and joins every thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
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

    // Raises the stop token, waits until every task queued or running has ended (with the tasks they start),
    // then joins every thread. A task handed over afterwards is dropped without running. Idempotent; never
    // called from a task of this runtime.
    void shutdown();
    // Raised by `shutdown`: work that may take long (a download, a retry loop) ends early when it sees it.
    std::stop_token stop_token() const { return stop_.get_token(); }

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
    // Counts a task in, or refuses it once the runtime has shut down.
    bool admit();
    void task_done();

    std::stop_source stop_;
    std::mutex idle_mutex_;
    std::condition_variable idle_cv_;
    std::size_t outstanding_ = 0;
    bool closed_ = false;
    std::unique_ptr<Pool> async_;
    std::unique_ptr<Pool> blocking_;
};

// Tasks run one at a time, in the order they were handed over, on the runtime's blocking pool: work that may
// wait long (for a lock another process holds) keeps its order without holding up the thread that hands it
// over. A task's exception is written to standard error and the next task runs.
class OrderedTasks {
  public:
    explicit OrderedTasks(AsyncRuntime& runtime) : runtime_(runtime) {}
    OrderedTasks(const OrderedTasks&) = delete;
    OrderedTasks& operator=(const OrderedTasks&) = delete;

    void spawn(std::string what, std::function<void()> task);

  private:
    void run_queued();

    AsyncRuntime& runtime_;
    std::mutex mutex_;
    std::deque<std::pair<std::string, std::function<void()>>> queued_;  // guarded by mutex_
    bool running_ = false;                                              // guarded by mutex_
};

// The process's runtime, created on first use; `main` shuts it down before it returns. Its memory is never
// freed, so a late caller finds a closed runtime rather than a destroyed one.
AsyncRuntime& command_runtime();

}  // namespace kelmo::gui
