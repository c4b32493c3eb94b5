#pragma once
// The estimate the service's node runs: kelmo-core's fit of the surface impedance to the array's pressures.

#include <string>
#include <string_view>

#include "compute_node.hpp"

namespace kelmo::service {

// The job's data (its body's lists, epochs and learning rate) in, the result's artifact (JSON text) out.
Result<std::string> estimate_surface_impedance_artifact(const Job& job, std::string_view data,
                                                        const EstimateHooks& hooks);

}  // namespace kelmo::service
