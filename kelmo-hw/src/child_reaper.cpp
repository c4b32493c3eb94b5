#include "kelmo/hw/child_reaper.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "kelmo/hw/thread_name.hpp"

extern char** environ;

namespace kelmo::hw {
namespace {

// A descriptor that becomes readable when the child ends. Through the system call: glibc 2.36's
// <sys/pidfd.h> declares pidfd_open without C linkage, so C++ cannot link against it.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

ChildReaper::~ChildReaper() {
    stop();
}

void ChildReaper::adopt(pid_t pid) {
    const int pidfd = open_pidfd(pid);
    std::lock_guard lock(mutex_);
    if (pidfd < 0 || stopping_) {
        // No way to wait for it without a thread of its own (or the reaper is gone): the system collects it
        // once the application has ended.
        if (pidfd >= 0) ::close(pidfd);
        return;
    }
    if (!thread_.joinable()) {
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0) {
            ::close(pidfd);
            return;
        }
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            ::close(wake_fd_);
            wake_fd_ = -1;
            ::close(pidfd);
            return;
        }
    }
    children_.push_back({pid, pidfd});
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
}

void ChildReaper::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (!thread_.joinable()) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
    }
    thread_.join();
    std::lock_guard lock(mutex_);
    for (const auto& child : children_) ::close(child.pidfd);
    children_.clear();
    ::close(wake_fd_);
    wake_fd_ = -1;
}

std::size_t ChildReaper::waiting() const {
    std::lock_guard lock(mutex_);
    return children_.size();
}

void ChildReaper::run() {
    name_this_thread_or_report("kelmo-reaper");
    for (;;) {
        std::vector<pollfd> waiting;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            waiting.push_back({wake_fd_, POLLIN, 0});
            for (const auto& child : children_) waiting.push_back({child.pidfd, POLLIN, 0});
        }
        if (::poll(waiting.data(), waiting.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waiting[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(wake_fd_, &count, sizeof count);
        }
        std::lock_guard lock(mutex_);
        std::erase_if(children_, [&](const Child& child) {
            for (std::size_t i = 1; i < waiting.size(); ++i) {
                if (waiting[i].fd != child.pidfd || waiting[i].revents == 0) continue;
                int status = 0;
                while (::waitpid(child.pid, &status, WNOHANG) < 0 && errno == EINTR) {
                }
                ::close(child.pidfd);
                return true;
            }
            return false;
        });
    }
}

ChildReaper& child_reaper() {
    // Never destroyed: `main` stops it, and a late adopter finds a stopped reaper, not a destroyed one.
    static ChildReaper* reaper = new ChildReaper();
    return *reaper;
}

Status spawn_unwaited(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail("no program to start");
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (auto& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    if (const int rc = ::posix_spawnp(&pid, args[0].c_str(), nullptr, nullptr, pointers.data(), environ);
        rc != 0)
        return fail(std::strerror(rc));
    child_reaper().adopt(pid);
    return {};
}

}  // namespace kelmo::hw
