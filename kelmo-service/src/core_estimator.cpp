#include "core_estimator.hpp"

#include "kelmo/core/estimate/surface_impedance.hpp"

namespace kelmo::service {
namespace {

// Keeping the room out is a few tens of milliseconds beside a fit of a second or so.
constexpr double kPreparedShare = 0.02;

// What the data that were read fail on (a file that is no result, a body or pressures the estimate refuses)
// is the job's answer: the estimate is the same for the same data, and another attempt would only repeat it.
// Only a stop, and a measurement's file the node could not read while it had nothing else to fit, may go
// otherwise next time.
EstimateOutcome failed(const Job& job, const JobSources& sources, Error error) {
    const bool unread = job.measurement_id && !sources.measurement_file && sources.body.empty();
    if (unread || error.kind() == ErrorKind::Cancelled) return std::unexpected(std::move(error));
    return EstimateOutcome::final_failure(error.message());
}

}  // namespace

EstimateOutcome estimate_surface_impedance_artifact(const Job& job, const JobSources& sources,
                                                    const EstimateHooks& hooks) {
    const auto progress = [&](double done, std::string_view doing) {
        if (hooks.on_progress) hooks.on_progress(done, doing);
    };
    progress(0.0, "Keeping the room out");
    auto prepared_or = prepare_job(job, sources, hooks.stop_requested);
    if (!prepared_or) return failed(job, sources, std::move(prepared_or).error());
    const PreparedJob& prepared = *prepared_or;
    progress(kPreparedShare, "Fitting the surface impedance");
    const auto on_fit = [&](double done) {
        progress(kPreparedShare + (1.0 - kPreparedShare) * done, "Fitting the surface impedance");
    };
    // A measurement that leaves no band to report fails as the data do: the same data, the same answer.
    const auto estimate =
        estimate_surface_impedance(prepared.input, EstimateControl{hooks.stop_requested, on_fit});
    if (!estimate) return failed(job, sources, estimate.error());
    json::Value artifact = impedance_artifact(*estimate);
    (*artifact.as_object())["room"] = prepared.room;
    json::Writer writer(json::Style::Compact);
    writer.value(artifact);
    return Result<std::string>(writer.take());
}

}  // namespace kelmo::service
