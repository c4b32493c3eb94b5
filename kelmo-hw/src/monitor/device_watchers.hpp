#pragma once
// The device-change watchers: udev on Linux, and one that reads a file descriptor.

#include <memory>

#include "kelmo/hw/hardware_monitor.hpp"

namespace kelmo::hw {

DeviceWatcherFactory udev_device_watcher_factory();
// A watcher that reads one byte per notification from a file descriptor (tests, scripts).
std::unique_ptr<DeviceWatcher> make_fd_device_watcher(int fd);

}  // namespace kelmo::hw
