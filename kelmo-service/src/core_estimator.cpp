#include "core_estimator.hpp"

#include "kelmo/core/estimate/surface_impedance.hpp"

namespace kelmo::service {
namespace {

// Keeping the room out is a few tens of milliseconds beside a fit of a second or so.
constexpr double kPreparedShare = 0.02;

}  // namespace

EstimateOutcome estimate_surface_impedance_artifact(const Job& job, const JobSources& sources,
                                                    const EstimateHooks& hooks) {
    const auto progress = [&](double done, std::string_view doing) {
        if (hooks.on_progress) hooks.on_progress(done, doing);
    };
    progress(0.0, "Keeping the room out");
    auto prepared_or = prepare_job(job, sources, hooks.stop_requested);
    if (!prepared_or) return fail(std::move(prepared_or).error());
    const PreparedJob& prepared = *prepared_or;
    progress(kPreparedShare, "Fitting the surface impedance");
    const auto on_fit = [&](double done) {
        progress(kPreparedShare + (1.0 - kPreparedShare) * done, "Fitting the surface impedance");
    };
    const auto estimate =
        estimate_surface_bands(prepared.input, EstimateControl{hooks.stop_requested, on_fit});
    if (!estimate) return fail(estimate.error());
    // Every band withheld for what the measurement holds: that is the job's answer.
    if (auto why = nothing_reported(*estimate)) return EstimateOutcome::final_failure(std::move(*why));
    json::Value artifact = impedance_artifact(*estimate);
    (*artifact.as_object())["room"] = prepared.room;
    json::Writer writer(json::Style::Compact);
    writer.value(artifact);
    return Result<std::string>(writer.take());
}

}  // namespace kelmo::service
