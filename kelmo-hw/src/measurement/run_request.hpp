#pragma once
// The bounds of a batch request: what a real rig can do, checked before anything moves or is written, and
// the shape of the batch the request asks for.

#include <cstdint>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/hw/measurement.hpp"

namespace kelmo::hw::detail {

// How far below each measurement height the stage is commanded.
inline constexpr double kTargetOffsetMm = 5.0;

// A request within the bounds: the stage's command targets (one per height), the captures at each
// height, and every capture of one result file.
struct CheckedRunRequest {
    std::vector<double> targets;
    std::uint64_t repeats = 0;
    std::uint64_t total = 0;
    MeasurementOutputPlans plans;
};

// Refuses the request's first value beyond what a rig can do (a batch with no practical end, a stage sent
// beyond its travel, a capture too long to hold in memory), in the order the request is read, with a
// message that names the member; `sample_rate_hz` is the profile's, whose Nyquist bounds the frequencies.
Result<CheckedRunRequest> check_run_request(const MeasurementRunRequest& request, double sample_rate_hz);

}  // namespace kelmo::hw::detail
