/*
 * Runs batches of indexed tasks on a fixed set of threads, with the calling thread taking part as
 * worker 0. A call to for_each publishes the batch under the mutex, raises the generation number
 * and wakes the threads, which then draw indices from a shared counter until none are left or a
 * task has failed. The caller waits until every thread has reported back, and then rethrows the
 * recorded exception if there is one.
 */
#include "kelmo/core/worker_pool.hpp"

#include <algorithm>
#include <utility>

namespace kelmo {

namespace {

// The pool whose task the current thread is running, so a nested for_each does not wait for itself.
thread_local const WorkerPool* t_running_in = nullptr;

// Sets the marker for the current scope and restores the earlier value on exit, so a task of one
// pool may run a batch on another and still be recognised as the first pool's afterwards.
struct RunningIn {
    explicit RunningIn(const WorkerPool* pool) : previous(t_running_in) { t_running_in = pool; }
    ~RunningIn() { t_running_in = previous; }
    const WorkerPool* previous;
};

}  // namespace

WorkerPool& serial_pool() {
    // One worker means no extra threads: for_each on this pool runs as a plain loop on its caller.
    thread_local WorkerPool pool(1);
    return pool;
}

std::size_t analysis_worker_count() {
    const unsigned hardware = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown; the lower bound turns that
    // into one worker.
    return std::clamp<std::size_t>(hardware, 1, WorkerPool::kMaxWorkers);
}

WorkerPool::WorkerPool(std::size_t workers) {
    // The total includes the calling thread, so a request for 4 workers starts 3 threads, numbered
    // 1 to 3.
    const std::size_t total = std::clamp<std::size_t>(workers, 1, kMaxWorkers);
    threads_.reserve(total - 1);
    try {
        for (std::size_t w = 1; w < total; ++w) threads_.emplace_back([this, w] { work(w); });
    } catch (...) {
        // A thread that could not start leaves the pool unusable: stop the ones that did.
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkerPool::for_each(std::size_t count, const Task& task) {
    if (count == 0) return;
    if (threads_.empty() || count == 1 || t_running_in == this) {
        // In order on this thread; an exception leaves at the first failed task, as it would in a loop.
        for (std::size_t i = 0; i < count; ++i) task(i, 0);
        return;
    }
    // Held for the whole batch, so callers on different threads take turns and do not overwrite
    // each other's task and counters.
    std::lock_guard turn(turn_);
    {
        std::lock_guard lock(mutex_);
        task_ = &task;
        count_ = count;
        next_ = 0;
        failure_ = nullptr;
        // Counts all threads, including those that will find no index left. Each must check in
        // before the batch ends.
        busy_ = threads_.size();
        ++generation_;
    }
    wake_.notify_all();
    run_tasks(0);
    std::exception_ptr failure;
    {
        std::unique_lock lock(mutex_);
        // Waiting for the threads and not just for the indices ensures that none still uses task,
        // which belongs to the caller, or meets the next batch's counters halfway.
        done_.wait(lock, [this] { return busy_ == 0; });
        task_ = nullptr;
        failure = std::exchange(failure_, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
}

void WorkerPool::work(std::size_t worker) {
    // Starts below the first generation, so a thread that gets going after a batch was published
    // still joins it.
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        run_tasks(worker);
        std::lock_guard lock(mutex_);
        if (--busy_ == 0) done_.notify_one();
    }
}

void WorkerPool::run_tasks(std::size_t worker) {
    const RunningIn running(this);
    for (;;) {
        std::size_t i = 0;
        {
            std::lock_guard lock(mutex_);
            // After a failure no new index is handed out, but tasks already running finish.
            if (next_ >= count_ || failure_) return;
            i = next_++;
        }
        try {
            (*task_)(i, worker);
        } catch (...) {
            std::lock_guard lock(mutex_);
            // Several tasks may fail at the same time; the exception of the lowest index among
            // them is kept.
            if (!failure_ || i < failed_task_) {
                failure_ = std::current_exception();
                failed_task_ = i;
            }
        }
    }
}

}  // namespace kelmo
