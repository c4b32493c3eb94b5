// The owned threads of the process: the command runtime's pools, the child reaper, the stop-signal watch
// and the thread-name helper.

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "kelmo/core/clock.hpp"
#include "kelmo/gui/async_runtime.hpp"
#include "kelmo/gui/stop_signals.hpp"
#include "kelmo/hw/child_reaper.hpp"
#include "kelmo/hw/thread_name.hpp"

namespace kelmo::gui {
namespace {

using namespace std::chrono_literals;

std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 5000; ++i) {
        if (pred()) return true;
        real_clock().sleep_for(2ms);
    }
    return pred();
}

TEST(ThreadNames, AFifteenByteNameIsSetAndReadBack) {
    std::string seen;
    kelmo::Status named;
    std::thread([&] {
        named = hw::name_this_thread("kelmo-hwmonitor");
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        seen = buffer;
    }).join();
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_EQ(seen, "kelmo-hwmonitor");
}

TEST(RuntimeShutdown, RunningAndQueuedTasksFinishTheirFollowUpsRunAndEveryThreadIsJoined) {
    const std::size_t before = thread_count();
    auto runtime = std::make_unique<AsyncRuntime>(2, 4);
    std::atomic<int> finished{0};
    std::atomic<bool> saw_stop{false};
    std::atomic<bool> release{false};
    for (int i = 0; i < 3; ++i) {
        runtime->spawn([&] {
            // A long task that gives up once the runtime stops, then hands over a follow-up.
            while (!runtime->stop_token().stop_requested() && !release) real_clock().sleep_for(1ms);
            saw_stop = runtime->stop_token().stop_requested();
            runtime->spawn_blocking(
                "follow-up", [] { return 1; },
                [&](std::expected<int, std::string> value) { finished += value.value_or(0); });
        });
    }
    ASSERT_TRUE(eventually([&] { return thread_count() > before; }));
    runtime->shutdown();
    EXPECT_TRUE(saw_stop);
    EXPECT_EQ(finished, 3);
    EXPECT_EQ(thread_count(), before);

    bool ran = false;
    runtime->spawn([&] { ran = true; });  // refused: dropped without running
    runtime->shutdown();                  // a second shutdown changes nothing
    EXPECT_FALSE(ran);
    release = true;
}

TEST(ChildReaper, AnEndedChildIsCollectedAndOneStillRunningIsLeftRunningAtStop) {
    hw::ChildReaper reaper;
    const std::size_t before = thread_count();
    const auto spawn = [](const char* program, std::vector<const char*> args) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            args.insert(args.begin(), program);
            args.push_back(nullptr);
            ::execvp(program, const_cast<char* const*>(args.data()));
            ::_exit(127);
        }
        return pid;
    };
    const pid_t quick = spawn("true", {});
    const pid_t slow = spawn("sleep", {"30"});
    ASSERT_GT(quick, 0);
    ASSERT_GT(slow, 0);
    reaper.adopt(quick);
    reaper.adopt(slow);
    ASSERT_TRUE(eventually([&] { return reaper.waiting() == 1; }));
    // Collected: no zombie of it is left to wait for.
    EXPECT_EQ(::waitpid(quick, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    reaper.stop();
    EXPECT_EQ(thread_count(), before);
    EXPECT_EQ(::kill(slow, 0), 0) << "the running program must not be ended";
    ::kill(slow, SIGKILL);
    ::waitpid(slow, nullptr, 0);
}

TEST(StopSignals, ASigtermReachesTheWatchEvenWhenItCameFirstAndTheSenderBlocksIt) {
    ASSERT_TRUE(install_stop_signal_handlers());
    // Sent before the watch exists: the handler keeps it in the pipe.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    std::atomic<int> stops{0};
    {
        StopSignalWatch watch([&] { ++stops; });
        ASSERT_TRUE(eventually([&] { return stops.load() >= 1; }));
        // Whichever thread the system picks runs the handler; the sender itself blocks both signals.
        std::thread([&] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            sigaddset(&set, SIGINT);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            ::kill(::getpid(), SIGINT);
        }).join();
        ASSERT_TRUE(eventually([&] { return stops.load() >= 2; }));
    }
    // With the watch gone the signal still ends nothing.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    real_clock().sleep_for(20ms);
    EXPECT_EQ(stops, 2);
}

}  // namespace
}  // namespace kelmo::gui
