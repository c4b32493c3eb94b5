#pragma once
// SIGINT and SIGTERM as a request to stop the application. A handler installed with sigaction writes a byte
// into a pipe, so a signal is seen whichever thread the system delivers it to and whatever that thread
// blocks (threads that libraries start before `main` included); one owned thread turns the bytes into calls.

#include <functional>
#include <thread>

#include "kelmo/core/error.hpp"

namespace kelmo::gui {

// Installs the handlers of SIGINT and SIGTERM, then lets both through where they were held back (by the
// program the user starts, launcher.cpp), so that one that came meanwhile reaches its handler now; the first
// thing the application does. The pipe stays open for the process's life, so a late signal can never write
// into a descriptor reused for something else.
Status install_stop_signal_handlers();

// Whether a SIGINT or SIGTERM has come and waits in the pipe for a watch to take it: the start-up asks before
// each step that starts work, so that a stop during the start ends the run instead of starting it first.
bool stop_signal_pending();

// Calls `on_stop` on a thread of its own for each SIGINT or SIGTERM, a signal that came before it was made
// included. Needs the handlers installed. Its destructor ends and joins the thread; signals after that wait
// in the pipe and change nothing.
class StopSignalWatch {
  public:
    explicit StopSignalWatch(std::function<void()> on_stop);
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

  private:
    int wake_fd_ = -1;  // an eventfd that ends the thread
    std::thread thread_;
};

}  // namespace kelmo::gui
