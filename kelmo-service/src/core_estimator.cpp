#include "core_estimator.hpp"

#include "kelmo/core/surface_impedance.hpp"

namespace kelmo::service {

Result<std::string> estimate_surface_impedance_artifact(const Job&, std::string_view data,
                                                        const EstimateHooks& hooks) {
    const auto input = TRY(read_impedance_job(data));
    const auto estimate =
        TRY(estimate_surface_impedance(input, EstimateControl{hooks.stop_requested, hooks.on_epoch}));
    json::Writer writer(json::Style::Compact);
    writer.value(impedance_artifact(estimate));
    return writer.take();
}

}  // namespace kelmo::service
