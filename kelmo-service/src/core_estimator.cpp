#include "core_estimator.hpp"

#include "kelmo/core/estimate/surface_impedance.hpp"

namespace kelmo::service {

Result<std::string> estimate_surface_impedance_artifact(const Job&, std::string_view data,
                                                        const EstimateHooks& hooks) {
    const auto input = TRY(read_impedance_job(data));
    // The node counts the work in the job's epochs.
    const auto on_progress = [&](double done) {
        if (hooks.on_epoch) hooks.on_epoch(static_cast<int>(done * input.epochs), input.epochs);
    };
    const auto estimate =
        TRY(estimate_surface_impedance(input, EstimateControl{hooks.stop_requested, on_progress}));
    json::Writer writer(json::Style::Compact);
    writer.value(impedance_artifact(estimate));
    return writer.take();
}

}  // namespace kelmo::service
