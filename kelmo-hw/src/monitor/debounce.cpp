// Turning bursts of device-change notifications into few, delayed scan requests: an audio scan 800 ms after
// the latest notification and, at most once a minute, a full scan 5 s after the one that scheduled it.

#include <limits>

#include "monitor/debounce.hpp"

namespace kelmo::hw {
namespace {

std::uint64_t saturating_increment(std::uint64_t value) {
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

}  // namespace

void schedule_device_change(DebounceState& state, DebounceTime now) {
    state.audio_revision = saturating_increment(state.audio_revision);
    state.audio_pending =
        DebouncedRequest{now + kAudioDebounce, state.audio_revision, ScanReason::DeviceEvent};
    if (!state.last_full_scheduled || now - *state.last_full_scheduled >= kFullCooldown) {
        state.last_full_scheduled = now;
        state.full_revision = saturating_increment(state.full_revision);
        state.full_pending =
            DebouncedRequest{now + kFullDebounce, state.full_revision, ScanReason::DeviceEvent};
    }
}

std::vector<std::pair<ScanKind, ScanReason>> take_due_debounced_requests(DebounceState& state,
                                                                         DebounceTime now) {
    std::vector<std::pair<ScanKind, ScanReason>> due;
    const auto take = [&](std::optional<DebouncedRequest>& pending, std::uint64_t revision, ScanKind kind) {
        if (pending && pending->due <= now && pending->revision == revision) {
            due.emplace_back(kind, pending->reason);
            pending.reset();
        }
    };
    take(state.audio_pending, state.audio_revision, ScanKind::Audio);
    take(state.full_pending, state.full_revision, ScanKind::Full);
    return due;
}

std::optional<DebounceTime> next_debounce_due(const DebounceState& state) {
    std::optional<DebounceTime> next;
    for (const auto& pending : {state.audio_pending, state.full_pending}) {
        if (pending && (!next || pending->due < *next)) next = pending->due;
    }
    return next;
}

}  // namespace kelmo::hw
