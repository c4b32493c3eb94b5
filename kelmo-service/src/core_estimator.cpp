#include "core_estimator.hpp"

#include "kelmo/core/estimate/surface_impedance.hpp"

namespace kelmo::service {
namespace {

// Keeping the room out is a few tens of milliseconds beside a fit of a second or so.
constexpr double kPreparedShare = 0.02;

}  // namespace

Result<std::string> estimate_surface_impedance_artifact(const Job& job, const JobSources& sources,
                                                        const EstimateHooks& hooks) {
    const auto progress = [&](double done, std::string_view doing) {
        if (hooks.on_progress) hooks.on_progress(done, doing);
    };
    progress(0.0, "Keeping the room out");
    const PreparedJob prepared = TRY(prepare_job(job, sources, hooks.stop_requested));
    progress(kPreparedShare, "Fitting the surface impedance");
    const auto on_fit = [&](double done) {
        progress(kPreparedShare + (1.0 - kPreparedShare) * done, "Fitting the surface impedance");
    };
    const auto estimate =
        TRY(estimate_surface_impedance(prepared.input, EstimateControl{hooks.stop_requested, on_fit}));
    json::Value artifact = impedance_artifact(estimate);
    (*artifact.as_object())["room"] = prepared.room;
    json::Writer writer(json::Style::Compact);
    writer.value(artifact);
    return writer.take();
}

}  // namespace kelmo::service
