#pragma once
// Programs the application starts for the user and does not wait for (the file manager, the Bluetooth
// settings) run on as long as the user keeps them. One reaper thread collects each when it ends, so none
// lingers as a zombie, without a thread per program and without a SIGCHLD handler. At shutdown the reaper
// stops and a program still running is left running: the system collects it after the application has gone.

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelmo/core/error.hpp"

namespace kelmo::hw {

class ChildReaper {
  public:
    ChildReaper() = default;
    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // Collects the child `pid` once it ends. Starts the reaper's thread on first use.
    void adopt(pid_t pid);
    // Ends and joins the thread; later children are left to the system. Idempotent.
    void stop();
    // How many adopted children have not ended yet (tests).
    std::size_t waiting() const;

  private:
    struct Child {
        pid_t pid;
        int pidfd;
    };
    void run();

    mutable std::mutex mutex_;
    std::vector<Child> children_;
    int wake_fd_ = -1;  // an eventfd: a new child, or the stop
    bool stopping_ = false;
    std::thread thread_;
};

// The process's reaper; `main` stops it before it returns.
ChildReaper& child_reaper();

// Starts `argv[0]`, found on PATH, with `argv` and hands it to `child_reaper()`. Fails with the system's
// reason when the program cannot be started.
Status spawn_unwaited(const std::vector<std::string>& argv);

}  // namespace kelmo::hw
