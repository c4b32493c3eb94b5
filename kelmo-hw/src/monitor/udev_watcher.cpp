// Device-change notifications on Linux: a udev monitor on the subsystems where audio interfaces, USB devices,
// Bluetooth adapters and serial ports appear.

#include <libudev.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "monitor/device_watchers.hpp"

namespace kelmo::hw {
namespace {

enum class Ready { Source, Hangup, Stop };

// Waits until `fd` has something to read or `stop_fd` is readable (the stop wins).
Result<Ready> wait_readable(int fd, int stop_fd) {
    // The array is filled anew on each pass, so a wait cut short by a signal starts again from
    // cleared results.
    for (;;) {
        pollfd waiting[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        // The timeout of -1 waits without limit, so on a quiet source `stop_fd` is the only way to
        // end the wait.
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("poll failed: {}", std::strerror(errno)));
        }
        // Tested before the source, so a steady stream of events cannot hold up a stop. Any result
        // on `stop_fd` counts, including an error or a hang-up.
        if (waiting[1].revents != 0) return Ready::Stop;
        if ((waiting[0].revents & (POLLERR | POLLNVAL)) != 0) return fail("the descriptor failed");
        // A hang-up is reported even when unread bytes remain, so the caller chooses between
        // giving up and draining them.
        return (waiting[0].revents & POLLHUP) != 0 ? Ready::Hangup : Ready::Source;
    }
}

// Owns one reference to the context and one to the monitor from construction on, and gives them
// back in the reverse order of their creation.
class UdevWatcher final : public DeviceWatcher {
  public:
    UdevWatcher(udev* context, udev_monitor* monitor) : udev_(context), monitor_(monitor) {}
    ~UdevWatcher() override {
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }

    Status run(const std::function<void()>& on_change, int stop_fd) override {
        const int fd = udev_monitor_get_fd(monitor_);
        for (;;) {
            auto ready = wait_readable(fd, stop_fd);
            if (!ready) return fail(std::move(ready).error().context("udev monitor"));
            if (*ready == Ready::Stop) return {};
            if (*ready == Ready::Hangup) return fail("udev monitor closed");
            udev_device* device = udev_monitor_receive_device(monitor_);
            // A wake-up need not yield a device; go back to waiting instead of treating it as an
            // error.
            if (device == nullptr) continue;
            const char* action = udev_device_get_action(device);
            // The action can be null, and a string_view must not be built from a null pointer.
            const std::string_view what = action ? action : "";
            // Other actions, such as "change", are ignored. The callback runs on this thread, once
            // per event and without merging bursts, so the next event is not read until it
            // returns.
            if (what == "add" || what == "remove" || what == "bind" || what == "unbind") on_change();
            udev_device_unref(device);
        }
    }

  private:
    udev* udev_;
    udev_monitor* monitor_;
};

// Turns bytes on a descriptor into change notifications. It only reads from the descriptor and
// does not close it, so the descriptor must stay open while `run` is active.
class FdWatcher final : public DeviceWatcher {
  public:
    explicit FdWatcher(int fd) : fd_(fd) {}
    Status run(const std::function<void()>& on_change, int stop_fd) override {
        char byte = 0;
        for (;;) {
            auto ready = wait_readable(fd_, stop_fd);
            if (!ready) return fail(std::move(ready).error().context("reading device notifications"));
            if (*ready == Ready::Stop) return {};
            // Hangup is deliberately read like Source: bytes written before the other end closed
            // are still delivered, and the read that returns 0 then ends the loop.
            const auto got = ::read(fd_, &byte, 1);
            // The byte's value is ignored and one byte is taken at a time, so three bytes written
            // give three calls.
            if (got == 1) {
                on_change();
            } else if (got == 0) {
                // End of input is a normal finish here, whereas UdevWatcher reports a hang-up as a
                // failure.
                return {};
            } else if (errno != EINTR) {
                return fail(fmt::format("reading device notifications failed: {}", std::strerror(errno)));
            }
        }
    }

  private:
    int fd_;
};

}  // namespace

DeviceWatcherFactory udev_device_watcher_factory() {
    return []() -> Result<std::unique_ptr<DeviceWatcher>> {
        // Without the udev daemon the monitor opens but never delivers anything: count that as unavailable.
        struct stat st {};
        if (::stat("/run/udev/control", &st) != 0) return fail("udev is not running (no /run/udev/control)");
        udev* context = udev_new();
        if (context == nullptr) return fail("udev_new failed");
        udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
        if (monitor == nullptr) {
            udev_unref(context);
            return fail("udev_monitor_new_from_netlink failed");
        }
        // The matches are alternatives: a device passes when it belongs to one of the four
        // subsystems. The null device type accepts all types. They are added before receiving is
        // enabled, so that the filter is in place from the first event.
        for (const char* subsystem : {"sound", "usb", "bluetooth", "tty"})
            udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem, nullptr);
        if (udev_monitor_enable_receiving(monitor) < 0) {
            // The watcher takes ownership only in the last step, so each earlier failure has to
            // release what was acquired up to that point.
            udev_monitor_unref(monitor);
            udev_unref(context);
            return fail("udev_monitor_enable_receiving failed");
        }
        return std::make_unique<UdevWatcher>(context, monitor);
    };
}

std::unique_ptr<DeviceWatcher> make_fd_device_watcher(int fd) {
    return std::make_unique<FdWatcher>(fd);
}

}  // namespace kelmo::hw
