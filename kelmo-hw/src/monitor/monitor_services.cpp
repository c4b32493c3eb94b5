// Wiring the monitor to the rest of the application.

#include "kelmo/hw/audio.hpp"
#include "kelmo/hw/hardware_log.hpp"
#include "kelmo/hw/hardware_monitor.hpp"
#include "kelmo/hw/sim_world.hpp"
#include "monitor/bluetooth_lookups.hpp"
#include "monitor/device_watchers.hpp"

namespace kelmo::hw {

MonitorServices default_monitor_services(EventSink emit, CalibrationStatusFn calibration_status) {
    MonitorServices services;
    services.clock = &real_clock();
    services.scan.clock = &real_clock();
    services.scan.list_audio_devices = [] { return hw::list_audio_devices(); };
    services.scan.log = [](std::string_view line) { append_hardware_log(line); };
    if (hw::simulated_rig_enabled()) {
        services.scan.bluetooth = make_simulated_bluetooth_lookup();
    } else {
        services.scan.bluetooth =
            make_bluetoothctl_lookup(std::make_shared<hw::SystemCommandRunner>(real_clock()));
    }
    services.calibration_status = std::move(calibration_status);
    services.emit = std::move(emit);
    services.watcher_factory = udev_device_watcher_factory();
    services.watcher_name = "udev device watcher";
    return services;
}

}  // namespace kelmo::hw
