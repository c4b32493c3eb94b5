// Progress events, the batch mapping of several planned files onto one bar, and cancellation.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "kelmo/hw/measurement.hpp"

namespace kelmo::hw {
namespace {

// The in-plan progress of the first stage move and of "Saving"; the divisor is their difference as a double
// (0.8099999999999999), so that "Saving" maps to exactly the end of the plan's share.
constexpr double kPlanFirst = 0.14;
constexpr double kPlanLast = 0.95;
constexpr double kBatchSpan = 0.82;

double clamp_unit(double value) {
    if (std::isnan(value)) return value;
    return std::clamp(value, 0.0, 1.0);
}

}  // namespace

bool cancel_requested(const CancelFlag& cancel) {
    return cancel && cancel->load();
}

Status check_cancel(const CancelFlag& cancel) {
    if (cancel_requested(cancel)) return fail("measurement cancelled");
    return {};
}

Status sleep_with_cancel(Clock& clock, const CancelFlag& cancel, std::chrono::nanoseconds duration) {
    // Each slice sleeps what is left until the end, not a share of the duration, so that the time a busy
    // machine oversleeps a slice by comes off the next one instead of adding up over the slices.
    const auto end = clock.now() + std::max(duration, std::chrono::nanoseconds::zero());
    for (auto remaining = end - clock.now(); remaining > std::chrono::nanoseconds::zero();
         remaining = end - clock.now()) {
        TRY(check_cancel(cancel));
        clock.sleep_for(std::min<std::chrono::nanoseconds>(remaining, kCancelSlice));
    }
    return check_cancel(cancel);
}

void emit_progress(const MeasurementProgressSink& sink, std::string_view phase, std::string message,
                   double progress, std::optional<ProgressPosition> position) {
    if (!sink) return;
    MeasurementProgressEvent event;
    event.phase = std::string(phase);
    event.message = std::move(message);
    event.progress = clamp_unit(progress);
    if (position) {
        event.position_index = position->position_index;
        event.position_count = position->position_count;
        if (position->repeat_index != 0) event.repeat_index = position->repeat_index;
        event.repeat_count = position->repeat_count;
    }
    sink(std::move(event));
}

double batch_progress(double progress, std::uint64_t plan, std::uint64_t plans) {
    const double q = std::clamp((progress - kPlanFirst) / (kPlanLast - kPlanFirst), 0.0, 1.0);
    return ((static_cast<double>(plan) + q) / static_cast<double>(plans)) * kBatchSpan + kPlanFirst;
}

BatchProgressSink::BatchProgressSink(std::uint64_t plan, std::uint64_t plans, MeasurementProgressSink inner)
    : plan_(plan), plans_(plans), inner_(std::move(inner)) {}

void BatchProgressSink::operator()(MeasurementProgressEvent event) const {
    if (!inner_) return;
    if (plans_ >= 2) {
        event.progress = batch_progress(event.progress, plan_, plans_);
        if (event.phase != phase::kComplete) {
            event.message = fmt::format("Measurement {} of {}: {}", plan_ + 1, plans_, event.message);
        }
    }
    inner_(std::move(event));
}

}  // namespace kelmo::hw
