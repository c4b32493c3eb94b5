#pragma once
// A small, fixed set of threads that share out the independent tasks of one analysis step (the channels
// of a capture, the rows of a result). The pool owns its threads: they start with it and are stopped and
// joined when it is destroyed.
//
// Results do not depend on the number of workers: every task writes only its own outputs, and a task is
// computed by exactly the same code whichever worker takes it. Scratch space that a task needs can be kept
// per worker (the worker number runs from 0 to size() - 1; the calling thread is worker 0).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelmo {

// The number of workers the analysis uses on this machine: one per hardware thread, at most kMax; 1 when
// the count is unknown.
std::size_t analysis_worker_count();

class WorkerPool;

// The calling thread's pool of one worker (it starts no thread): the default pool of every analysis step, so
// that one form of a step serves the caller with a pool and the caller without.
WorkerPool& serial_pool();

class WorkerPool {
  public:
    static constexpr std::size_t kMaxWorkers = 8;

    // `workers` threads share the work, the calling thread included, so WorkerPool(1) starts no thread and
    // runs every task in order on the caller. 0 counts as 1; more than kMaxWorkers counts as kMaxWorkers.
    explicit WorkerPool(std::size_t workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t size() const { return threads_.size() + 1; }

    using Task = std::function<void(std::size_t task, std::size_t worker)>;

    // Runs task(0, w) .. task(count - 1, w) and returns when all are done. Tasks run in any order and at
    // the same time; each runs once. When tasks throw, no further task is started and the exception of the
    // lowest-numbered failed task is rethrown here. Calls from several threads take turns; a call from
    // inside a task runs its tasks in order on that worker.
    void for_each(std::size_t count, const Task& task);

  private:
    void work(std::size_t worker);
    void run_tasks(std::size_t worker);

    std::vector<std::thread> threads_;
    std::mutex turn_;  // one for_each at a time

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool stopping_ = false;
    std::uint64_t generation_ = 0;  // one per for_each that uses the threads
    std::size_t busy_ = 0;          // threads not yet finished with the current generation

    // The current call's work: set before the threads are woken, read by them until busy_ drops to 0.
    const Task* task_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;  // the next task to hand out
    std::size_t failed_task_ = 0;
    std::exception_ptr failure_;
};

}  // namespace kelmo
