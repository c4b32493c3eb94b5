#include "kelmo/core/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(WorkerPool, RunsEveryTaskOnceOnAWorkerOfThePool) {
    const std::pair<std::size_t, std::size_t> cases[] = {{1, 0}, {1, 5}, {3, 1}, {3, 200}, {8, 1000}};
    for (auto [workers, count] : cases) {
        kelmo::WorkerPool pool(workers);
        ASSERT_EQ(pool.size(), workers);
        std::vector<std::atomic<int>> runs(count);
        std::atomic<bool> worker_in_range = true;
        pool.for_each(count, [&](std::size_t task, std::size_t worker) {
            ++runs[task];
            if (worker >= pool.size()) worker_in_range = false;
        });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i], 1) << workers << " workers, task " << i;
        EXPECT_TRUE(worker_in_range);
    }
}

TEST(WorkerPool, SizeCountsTheCallerAndStaysWithinTheLimit) {
    EXPECT_EQ(kelmo::WorkerPool(0).size(), 1u);
    EXPECT_EQ(kelmo::WorkerPool(100).size(), kelmo::WorkerPool::kMaxWorkers);
    const std::size_t machine = kelmo::analysis_worker_count();
    EXPECT_GE(machine, 1u);
    EXPECT_LE(machine, kelmo::WorkerPool::kMaxWorkers);
}

TEST(WorkerPool, RethrowsTheFailureOfTheLowestFailedTaskAndStaysUsable) {
    for (std::size_t workers : {1, 4}) {
        kelmo::WorkerPool pool(workers);
        std::atomic<std::size_t> started = 0;
        try {
            pool.for_each(64, [&](std::size_t task, std::size_t) {
                ++started;
                if (task == 9 || task == 20) throw std::out_of_range("task " + std::to_string(task));
            });
            ADD_FAILURE() << "no exception on " << workers << " workers";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), "task 9") << workers << " workers";
        }
        // Tasks after a failure are not started (those already handed out still finish). One worker shows it
        // exactly; with several, the others may take every task left before the failure is recorded, since a
        // busy machine can hold the failing worker between its throw and the pool's catch.
        if (workers == 1) {
            EXPECT_EQ(started.load(), 10u);
        }
        std::atomic<std::size_t> after = 0;
        pool.for_each(10, [&](std::size_t, std::size_t) { ++after; });
        EXPECT_EQ(after, 10u);
    }
}

TEST(WorkerPool, ATaskCanShareOutWorkOfItsOwnAndCallersFromSeveralThreadsTakeTurns) {
    kelmo::WorkerPool pool(4);
    std::atomic<std::size_t> inner = 0;
    pool.for_each(
        6, [&](std::size_t, std::size_t) { pool.for_each(5, [&](std::size_t, std::size_t) { ++inner; }); });
    EXPECT_EQ(inner, 30u);

    std::atomic<std::size_t> total = 0;
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                pool.for_each(7, [&](std::size_t task, std::size_t) { total += task; });
        });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(total, 3u * 20u * 21u);
}

}  // namespace
