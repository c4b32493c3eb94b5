/*
 * Carries SIGINT and SIGTERM out of signal context to a callback on an ordinary thread. The
 * handler writes one byte to a process-wide pipe; the watch's thread polls that pipe together with
 * an eventfd of its own, which the destructor uses to end it. Install the handlers before building
 * a watch: its thread loads the pipe's descriptor once, and poll ignores the -1 it would otherwise
 * find. A signal that arrives between the two steps waits in the pipe.
 */
#include "kelmo/gui/stop_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "kelmo/hw/thread_name.hpp"

namespace kelmo::gui {
namespace {

// The pipe's two ends; -1 until the handlers are installed.
std::atomic<int> signal_read_fd{-1};
std::atomic<int> signal_write_fd{-1};

extern "C" void on_stop_signal(int signal_number) {
    // The handler may interrupt code between a failed call and its look at errno, so the write
    // must leave no trace there.
    const int saved = errno;
    const char byte = static_cast<char>(signal_number);
    // A full pipe already holds a pending stop: dropping this byte loses nothing.
    [[maybe_unused]] const auto written = ::write(signal_write_fd.load(), &byte, 1);
    errno = saved;
}

std::string errno_text(std::string_view what) {
    return fmt::format("{} failed: {}", what, std::strerror(errno));
}

}  // namespace

Status install_stop_signal_handlers() {
    if (signal_write_fd.load() >= 0) return {};
    int fds[2];
    // Non-blocking, so that a full pipe cannot hang the handler inside whatever thread it
    // interrupted.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(errno_text("creating the signal pipe"));
    // Both ends are stored before the first sigaction, so the handler never finds -1.
    signal_read_fd = fds[0];
    signal_write_fd = fds[1];
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : {SIGINT, SIGTERM}) {
        if (::sigaction(signal_number, &action, nullptr) != 0)
            return fail(errno_text(fmt::format("installing the handler of signal {}", signal_number)));
        sigaddset(&held, signal_number);
    }
    // The launcher holds both back until now (launcher.cpp): one that came meanwhile reaches the handler
    // here.
    if (const int failed = ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr); failed != 0) {
        // pthread_sigmask returns its error instead of setting errno, which errno_text reads.
        errno = failed;
        return fail(errno_text("letting the stop signals through"));
    }
    return {};
}

bool stop_signal_pending() {
    const int signals = signal_read_fd.load();
    if (signals < 0) return false;
    pollfd waiting{signals, POLLIN, 0};
    // A zero timeout makes this a mere look; the byte stays in the pipe for a watch to read.
    return ::poll(&waiting, 1, 0) == 1;
}

StopSignalWatch::StopSignalWatch(std::function<void()> on_stop)
    : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "creating the signal watch");
    thread_ = std::thread([this, on_stop = std::move(on_stop)] {
        hw::name_this_thread_or_report("kelmo-signals");
        const int signals = signal_read_fd.load();
        for (;;) {
            pollfd waiting[2] = {{wake_fd_, POLLIN, 0}, {signals, POLLIN, 0}};
            if (::poll(waiting, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before the signals, so a watch being destroyed starts no further callback
            // even if a stop is also waiting.
            if (waiting[0].revents != 0) return;
            if (waiting[1].revents == 0) continue;
            char bytes[64];
            // Takes up to 64 queued bytes at once, so signals in quick succession can share one
            // callback.
            const auto got = ::read(signals, bytes, sizeof bytes);
            if (got > 0) on_stop();
        }
    });
}

StopSignalWatch::~StopSignalWatch() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
    // Joined before the close, as the thread still polls this descriptor. The join also waits for
    // a running callback, so the callback must not destroy its own watch.
    thread_.join();
    ::close(wake_fd_);
}

}  // namespace kelmo::gui
