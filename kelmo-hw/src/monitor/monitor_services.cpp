// Wiring the monitor to the rest of the application.

#include "audio/device_route.hpp"
#include "kelmo/hw/hardware_log.hpp"
#include "kelmo/hw/hardware_monitor.hpp"
#include "kelmo/hw/rig.hpp"
#include "monitor/device_watchers.hpp"

namespace kelmo::hw {

// Fills the monitor's services with the real clock, the audio listing, the hardware log and the
// udev watcher, and takes the Bluetooth look-up from the rig. The scan has a clock field of its
// own; both fields get the same clock, so scan stamps and the monitor's waits share one time
// source.
MonitorServices default_monitor_services(const Rig& rig, EventSink emit,
                                         CalibrationStatusFn calibration_status) {
    MonitorServices services;
    services.clock = &real_clock();
    services.scan.clock = &real_clock();
    services.scan.list_audio_devices = [] { return hw::list_audio_devices(); };
    services.scan.log = [](std::string_view line) { append_hardware_log(line); };
    services.scan.bluetooth = rig.bluetooth;
    services.calibration_status = std::move(calibration_status);
    services.emit = std::move(emit);
    services.watcher_factory = udev_device_watcher_factory();
    services.watcher_name = "udev device watcher";
    return services;
}

}  // namespace kelmo::hw
