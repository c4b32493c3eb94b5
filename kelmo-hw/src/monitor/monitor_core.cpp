// The monitor's cached picture: every answer is rebuilt from it, and its JSON text is compared with the last
// one so that the revision grows exactly when something the interface sees has changed.

#include <algorithm>

#include "monitor/monitor_core.hpp"

namespace kelmo::hw {
namespace {

// Holds the last inventory and derives snapshots, statuses and events from it. Cached reads,
// context changes and finished scans alike pass through `compare`, which serialises the rebuilt
// snapshot and raises the revision when the text differs from the stored fingerprint. Events are
// returned rather than sent, so the caller can emit them after releasing the lock.
std::optional<std::uint64_t> newest_scan(const HardwareInventory& inventory) {
    const auto& audio = inventory.audio_scanned_at_ms;
    const auto& bluetooth = inventory.bluetooth_scanned_at_ms;
    if (audio && bluetooth) return std::max(*audio, *bluetooth);
    return audio ? audio : bluetooth;
}

}  // namespace

std::string snapshot_fingerprint(const HardwareSnapshot& snapshot) {
    return json::write_compact(snapshot);
}

std::string_view MonitorEvent::name() const {
    return std::holds_alternative<HardwareStatusState>(event) ? "hardware-status" : "hardware-snapshot";
}

std::string MonitorEvent::payload_json() const {
    return std::visit([](const auto& state) { return json::write_compact(state); }, event);
}

HardwareStatusState MonitorCore::status_state() const {
    HardwareStatusState status;
    status.checking = pending.has_value() || in_progress.has_value();
    // A running scan wins over a queued one: with an audio scan in progress and a full one
    // pending, the status says audio.
    status.scan_kind = in_progress ? in_progress : pending;
    status.updated_at_ms = newest_scan(inventory);
    status.revision = revision;
    return status;
}

HardwareSnapshotState MonitorCore::compare(HardwareSnapshot snapshot, bool& raised) {
    std::string text = snapshot_fingerprint(snapshot);
    // The first comparison finds no fingerprint and counts as a change, taking the revision from 0
    // to 1.
    raised = !fingerprint || *fingerprint != text;
    if (raised) {
        ++revision;
        fingerprint = std::move(text);
    }
    const HardwareStatusState status = status_state();
    HardwareSnapshotState state;
    state.snapshot = std::move(snapshot);
    state.updated_at_ms = status.updated_at_ms;
    state.checking = status.checking;
    state.scan_kind = status.scan_kind;
    // Stale means that no scan time is recorded yet, not that the data is old.
    state.stale = !status.updated_at_ms.has_value();
    state.revision = revision;
    return state;
}

// Stores a new fingerprint too, so a change found here raises no event later; the returned answer
// alone carries it.
HardwareSnapshotState MonitorCore::cached_snapshot() {
    bool raised = false;
    return compare(rebuild(), raised);
}

std::pair<HardwareSnapshotState, std::vector<MonitorEvent>> MonitorCore::snapshot_state_with_events(
    HardwareSnapshot snapshot) {
    bool raised = false;
    HardwareSnapshotState state = compare(std::move(snapshot), raised);
    std::vector<MonitorEvent> events;
    if (raised) events.push_back({state});
    return {std::move(state), std::move(events)};
}

std::vector<MonitorEvent> MonitorCore::complete_scan(HardwareInventory result) {
    // Read before the reset, because the kind decides how the result is merged.
    const ScanKind kind = in_progress.value_or(ScanKind::Full);
    in_progress.reset();
    // An audio result has no Bluetooth part, so replacing the whole inventory would wipe the
    // devices found by the last full scan.
    if (kind == ScanKind::Audio) {
        inventory.audio_devices = std::move(result.audio_devices);
        inventory.audio_scanned_at_ms = result.audio_scanned_at_ms;
    } else {
        inventory = std::move(result);
    }
    return snapshot_state_with_events(rebuild()).second;
}

}  // namespace kelmo::hw
