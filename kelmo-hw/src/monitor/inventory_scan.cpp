// One hardware scan: the audio endpoints, and for a full scan the array maker's Bluetooth devices. A scan
// never fails; every problem becomes an empty list and a line in the hardware log.

#include <fmt/format.h>

#include <chrono>

#include "monitor/inventory_scan.hpp"

namespace kelmo::hw {
namespace {

// Builds a fresh inventory in one pass: the audio endpoints are listed on each call, the Bluetooth
// devices when the kind is full and a look-up is present. Stamps come from the system clock and
// durations from the steady clock, so setting the wall clock during a scan does not distort the
// logged times. The clock and the log are used without a check, so both must be set.
std::uint64_t elapsed_ms(Clock& clock, Clock::SteadyTime since) {
    const auto elapsed = clock.now() - since;
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::uint64_t epoch_ms(Clock::SystemTime time) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    // A time before the epoch becomes 0; casting a negative count to unsigned would wrap to a huge
    // stamp.
    return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

}  // namespace

HardwareInventory scan_inventory(ScanKind kind, const ScanServices& services) {
    Clock& clock = *services.clock;
    // Read once before any device is queried, so both parts of a full scan carry the same stamp:
    // its start, not its end.
    const std::uint64_t started_ms = epoch_ms(clock.system_now());
    const auto scan_started = clock.now();
    services.log(fmt::format("hardware scan start kind={}", log_form(kind)));

    HardwareInventory inventory;
    inventory.audio_scanned_at_ms = started_ms;
    const auto audio_started = clock.now();
    // On an error the list stays empty but the audio stamp set above remains, so the result still
    // counts as scanned.
    if (auto devices = services.list_audio_devices()) {
        inventory.audio_devices = std::move(*devices);
        services.log(fmt::format("audio scan ok devices={} elapsed_ms={}", inventory.audio_devices.size(),
                                 elapsed_ms(clock, audio_started)));
    } else {
        services.log(fmt::format("audio scan failed elapsed_ms={} error={}", elapsed_ms(clock, audio_started),
                                 devices.error().outermost()));
    }

    // An audio scan leaves the Bluetooth stamp unset; a full scan sets it even without a look-up.
    if (kind == ScanKind::Full) {
        inventory.bluetooth_scanned_at_ms = started_ms;
        if (services.bluetooth) inventory.bluetooth_devices = services.bluetooth->lookup(services.log, clock);
    }

    services.log(fmt::format(
        "hardware scan finish kind={} audio_devices={} bluetooth_devices={} elapsed_ms={}", log_form(kind),
        inventory.audio_devices.size(), inventory.bluetooth_devices.size(), elapsed_ms(clock, scan_started)));
    return inventory;
}

std::string_view log_form(ScanKind kind) {
    return kind == ScanKind::Audio ? "Audio" : "Full";
}

std::string_view log_form(ScanReason reason) {
    switch (reason) {
        case ScanReason::Manual:
            return "Manual";
        case ScanReason::DeviceEvent:
            return "DeviceEvent";
        case ScanReason::Startup:
            return "Startup";
        case ScanReason::Fallback:
            return "Fallback";
    }
    return "Manual";
}

}  // namespace kelmo::hw
