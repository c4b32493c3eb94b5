#pragma once
// The hardware monitor: one cached picture of the measurement hardware (audio devices, the array's Bluetooth
// motion stage, calibration availability) as judged for the selected profile, refreshed by a scan worker on
// request, at start-up, after debounced device-change notifications and, where those are unavailable, by
// polling. Changes reach the interface as "hardware-status" and "hardware-snapshot" events.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/sinks.hpp"
#include "kelmo/hw/types.hpp"

namespace kelmo::hw {

// ---------------------------------------------------------------------------------------------------------
// Records

enum class ScanKind { Audio, Full };
enum class ScanReason { Manual, DeviceEvent, Startup, Fallback };

KELMO_JSON_ENUM(ScanKind, "ScanKind", {ScanKind::Audio, "audio"}, {ScanKind::Full, "full"})
KELMO_JSON_ENUM(ScanReason, "ScanReason", {ScanReason::Manual, "manual"},
                {ScanReason::DeviceEvent, "deviceEvent"}, {ScanReason::Startup, "startup"},
                {ScanReason::Fallback, "fallback"})

struct DeviceStatus {
    std::string name;
    std::string status;
    bool operator==(const DeviceStatus&) const = default;
};
KELMO_JSON_RECORD(DeviceStatus, "DeviceStatus", field("name", &DeviceStatus::name),
                  field("status", &DeviceStatus::status))

struct HardwareSnapshot {
    std::string profile;
    std::vector<DeviceStatus> input_devices;
    std::vector<DeviceStatus> output_devices;
    std::vector<DeviceStatus> bluetooth_devices;
    std::string recommended_input;
    std::string recommended_output;
    std::string expected_input_name;
    std::string expected_bluetooth_name;
    bool input_ready = false;
    bool output_ready = false;
    bool bluetooth_ready = false;
    hw::CalibrationCacheStatus calibration;
    std::vector<std::string> notes;
};
KELMO_JSON_RECORD(HardwareSnapshot, "HardwareSnapshot", field("profile", &HardwareSnapshot::profile),
                  field("inputDevices", &HardwareSnapshot::input_devices),
                  field("outputDevices", &HardwareSnapshot::output_devices),
                  field("bluetoothDevices", &HardwareSnapshot::bluetooth_devices),
                  field("recommendedInput", &HardwareSnapshot::recommended_input),
                  field("recommendedOutput", &HardwareSnapshot::recommended_output),
                  field("expectedInputName", &HardwareSnapshot::expected_input_name),
                  field("expectedBluetoothName", &HardwareSnapshot::expected_bluetooth_name),
                  field("inputReady", &HardwareSnapshot::input_ready),
                  field("outputReady", &HardwareSnapshot::output_ready),
                  field("bluetoothReady", &HardwareSnapshot::bluetooth_ready),
                  field("calibration", &HardwareSnapshot::calibration),
                  field("notes", &HardwareSnapshot::notes))

struct HardwareSnapshotState {
    HardwareSnapshot snapshot;
    std::optional<std::uint64_t> updated_at_ms;
    bool checking = false;
    std::optional<ScanKind> scan_kind;
    bool stale = true;
    std::uint64_t revision = 0;
};
KELMO_JSON_RECORD(HardwareSnapshotState, "HardwareSnapshotState",
                  field("snapshot", &HardwareSnapshotState::snapshot),
                  field("updatedAtMs", &HardwareSnapshotState::updated_at_ms),
                  field("checking", &HardwareSnapshotState::checking),
                  field("scanKind", &HardwareSnapshotState::scan_kind),
                  field("stale", &HardwareSnapshotState::stale),
                  field("revision", &HardwareSnapshotState::revision))

struct HardwareStatusState {
    bool checking = false;
    std::optional<ScanKind> scan_kind;
    std::optional<std::uint64_t> updated_at_ms;
    std::uint64_t revision = 0;
    bool operator==(const HardwareStatusState&) const = default;
};
KELMO_JSON_RECORD(HardwareStatusState, "HardwareStatusState",
                  field("checking", &HardwareStatusState::checking),
                  field("scanKind", &HardwareStatusState::scan_kind),
                  field("updatedAtMs", &HardwareStatusState::updated_at_ms),
                  field("revision", &HardwareStatusState::revision))

struct HardwareContextRequest {
    std::string profile = "3x3_10mic";
    std::string serial_suffix;
    std::string calibration_cache_dir;
    bool operator==(const HardwareContextRequest&) const = default;
};
KELMO_JSON_RECORD(HardwareContextRequest, "HardwareContextRequest",
                  field("profile", &HardwareContextRequest::profile),
                  field("serialSuffix", &HardwareContextRequest::serial_suffix),
                  field("calibrationCacheDir", &HardwareContextRequest::calibration_cache_dir))

struct HardwareRefreshRequest {
    ScanKind kind = ScanKind::Audio;
    ScanReason reason = ScanReason::Manual;
};
KELMO_JSON_RECORD(HardwareRefreshRequest, "HardwareRefreshRequest",
                  field("kind", &HardwareRefreshRequest::kind),
                  field("reason", &HardwareRefreshRequest::reason))

// ---------------------------------------------------------------------------------------------------------
// What the monitor is given: the calibration look-up, the inventory scan's services, device-change
// notifications

// Which calibration a profile and serial suffix would use; never fails.
using CalibrationStatusFn = std::function<hw::CalibrationCacheStatus(
    const std::string& cache_dir, const std::string& profile, const std::string& serial_suffix)>;

// Finds the array maker's Bluetooth devices. Logs its own steps; never fails (an empty list instead).
class BluetoothLookup {
  public:
    virtual ~BluetoothLookup() = default;
    virtual std::vector<DeviceStatus> lookup(const LineSink& log, Clock& clock) = 0;
};

// What one scan reads: the audio endpoints, the Bluetooth look-up (a full scan only), the log of its steps.
struct ScanServices {
    std::function<Result<std::vector<hw::AudioDeviceInfo>>()> list_audio_devices;
    std::shared_ptr<BluetoothLookup> bluetooth;
    LineSink log;
    Clock* clock = &real_clock();
};

// A source of device-change notifications (udev on Linux, a pipe in tests). `run` blocks, calling `on_change`
// for every notification, until the source ends or `stop_fd` becomes readable (success) or it fails (an
// error text).
class DeviceWatcher {
  public:
    virtual ~DeviceWatcher() = default;
    virtual Status run(const std::function<void()>& on_change, int stop_fd) = 0;
};

// Opens the platform's watcher; an error means notifications are unavailable here (fallback polling then).
using DeviceWatcherFactory = std::function<Result<std::unique_ptr<DeviceWatcher>>()>;

struct MonitorServices {
    ScanServices scan;
    CalibrationStatusFn calibration_status;
    EventSink emit;
    DeviceWatcherFactory watcher_factory;
    // How standard error names the watcher when it cannot start or stops.
    std::string watcher_name = "device watcher";
    Clock* clock = &real_clock();
};

// ---------------------------------------------------------------------------------------------------------
// The monitor

struct Rig;

// The services of a real process: the audio layer's device list, the rig's Bluetooth look-up, the given
// calibration status, the daily hardware log and the udev watcher. The monitor runs on the real clock even in
// the simulated rig's instant mode: it watches real time passing.
MonitorServices default_monitor_services(const Rig& rig, EventSink emit,
                                         CalibrationStatusFn calibration_status);

// Owns its threads: `stop` (or the destructor) ends every one of them and waits for it.
class HardwareMonitor {
  public:
    explicit HardwareMonitor(MonitorServices services);
    ~HardwareMonitor();
    HardwareMonitor(const HardwareMonitor&) = delete;
    HardwareMonitor& operator=(const HardwareMonitor&) = delete;

    // Starts the worker, debounce, start-up and watcher threads and queues the first audio scan. Where the
    // watcher cannot start, or its notifications stop, the watcher thread turns to `start_fallback_polling`.
    void start();
    // Wakes every thread of the monitor and joins it; a scan in progress finishes first. Requests made
    // afterwards only queue. Safe to call more than once, from any thread but the monitor's own.
    void stop();

    HardwareSnapshotState request_refresh(ScanKind kind, ScanReason reason);
    // The `hardware_snapshot` command: the cached state, never an event.
    HardwareSnapshotState snapshot_state();
    // The `set_hardware_context` command.
    HardwareSnapshotState set_context(HardwareContextRequest context);
    HardwareStatusState status_state();

    // Polls in place of device-change notifications: an audio scan every 30 s on the monitor's clock, and
    // a full scan after every fourth. Returns at once; `stop` ends it.
    void start_fallback_polling();

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace kelmo::hw
