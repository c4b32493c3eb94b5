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

#include "kelmo/gui/hardware_monitor.hpp"

namespace kelmo::gui {
namespace {

class UdevWatcher final : public DeviceWatcher {
  public:
    UdevWatcher(udev* context, udev_monitor* monitor) : udev_(context), monitor_(monitor) {}
    ~UdevWatcher() override {
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }

    Status run(const std::function<void()>& on_change) override {
        const int fd = udev_monitor_get_fd(monitor_);
        for (;;) {
            pollfd waiting{fd, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return fail(fmt::format("udev monitor poll failed: {}", std::strerror(errno)));
            }
            if ((waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return fail("udev monitor closed");
            udev_device* device = udev_monitor_receive_device(monitor_);
            if (device == nullptr) continue;
            const char* action = udev_device_get_action(device);
            const std::string_view what = action ? action : "";
            if (what == "add" || what == "remove" || what == "bind" || what == "unbind") on_change();
            udev_device_unref(device);
        }
    }

  private:
    udev* udev_;
    udev_monitor* monitor_;
};

class FdWatcher final : public DeviceWatcher {
  public:
    explicit FdWatcher(int fd) : fd_(fd) {}
    Status run(const std::function<void()>& on_change) override {
        char byte = 0;
        for (;;) {
            const auto got = ::read(fd_, &byte, 1);
            if (got == 1) {
                on_change();
            } else if (got == 0) {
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
        for (const char* subsystem : {"sound", "usb", "bluetooth", "tty"})
            udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem, nullptr);
        if (udev_monitor_enable_receiving(monitor) < 0) {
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

}  // namespace kelmo::gui
