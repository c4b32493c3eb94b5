#pragma once
// Turning bursts of device-change notifications into few, delayed scan requests, and the fallback polling's
// period where there are no notifications.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kelmo/hw/hardware_monitor.hpp"

namespace kelmo::hw {

using DebounceTime =
    std::chrono::steady_clock::duration;  // on the debounce clock: time since its first reading

struct DebouncedRequest {
    DebounceTime due{};
    std::uint64_t revision = 0;
    ScanReason reason = ScanReason::DeviceEvent;
};

struct DebounceState {
    std::uint64_t audio_revision = 0;
    std::uint64_t full_revision = 0;
    std::optional<DebouncedRequest> audio_pending;
    std::optional<DebouncedRequest> full_pending;
    std::optional<DebounceTime> last_full_scheduled;
};

inline constexpr std::chrono::milliseconds kAudioDebounce{800};
inline constexpr std::chrono::seconds kFullDebounce{5};
inline constexpr std::chrono::seconds kFullCooldown{60};
inline constexpr std::chrono::seconds kFallbackPeriod{30};
inline constexpr int kFallbackPassesPerFull = 4;

// What one device-change notification does to the schedule.
void schedule_device_change(DebounceState& state, DebounceTime now);
std::vector<std::pair<ScanKind, ScanReason>> take_due_debounced_requests(DebounceState& state,
                                                                         DebounceTime now);
std::optional<DebounceTime> next_debounce_due(const DebounceState& state);

}  // namespace kelmo::hw
