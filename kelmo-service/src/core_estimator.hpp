#pragma once
// The estimate the service's node runs: the job's sources made into kelmo-core's estimate input
// (job_input.hpp), the surface impedance fitted to it, and the result's artifact with the room's word.

#include <string>

#include "compute_node.hpp"

namespace kelmo::service {

// The artifact (JSON text): kelmo-core's impedance artifact and `room` (job_input.hpp). A measurement that
// leaves no band to report (every band withheld, or none inside the job's bounds) is a final failure in a
// user's words, and so is any failure of the data that were read (a file that is no result, a body or
// pressures the estimate cannot use): the same data give the same answer. Not final: a stop, and a
// measurement's file that could not be read when the job has no body to fit instead.
EstimateOutcome estimate_surface_impedance_artifact(const Job& job, const JobSources& sources,
                                                    const EstimateHooks& hooks);

}  // namespace kelmo::service
