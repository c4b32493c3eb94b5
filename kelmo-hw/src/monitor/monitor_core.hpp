#pragma once
// The monitor core: the cached picture and its change counter. Every operation expects the monitor lock held.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "monitor/snapshot_rules.hpp"

namespace kelmo::hw {

struct MonitorEvent {
    std::variant<HardwareStatusState, HardwareSnapshotState> event;
    std::string_view name() const;
    std::string payload_json() const;
};

struct MonitorCore {
    HardwareInventory inventory;
    HardwareContextRequest context;
    std::optional<std::string> fingerprint;
    std::uint64_t revision = 0;
    std::optional<ScanKind> pending;
    std::optional<ScanKind> in_progress;
    CalibrationStatusFn calibration_status;

    HardwareSnapshotState cached_snapshot();
    std::pair<HardwareSnapshotState, std::vector<MonitorEvent>> snapshot_state_with_events(
        HardwareSnapshot snapshot);
    // Merges a finished scan of the kind in progress (an audio scan replaces only the audio part).
    std::vector<MonitorEvent> complete_scan(HardwareInventory result);
    HardwareStatusState status_state() const;
    HardwareSnapshot rebuild() const { return build_snapshot(inventory, context, calibration_status); }

  private:
    HardwareSnapshotState compare(HardwareSnapshot snapshot, bool& raised);
};

std::string snapshot_fingerprint(const HardwareSnapshot& snapshot);

}  // namespace kelmo::hw
