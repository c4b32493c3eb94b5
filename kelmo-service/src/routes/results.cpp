// Saved analysis results, filtered by run mode, job and measurement, and their impedance exports. Experiment
// results are for the roles that run experiments.

#include "jobs_area.hpp"
#include "result_store.hpp"
#include "routes/routes.hpp"

namespace kelmo::service {
namespace {

bool may_read_mode(Role role, std::string_view mode) {
    return mode != "EXPERIMENT" || role != Role::User;
}

// One of the caller's results: 404 for an unknown run or anybody else's, 403 for an experiment result the
// caller's role may not read.
Checked<AnalysisResult> readable_result(Context& ctx, const Caller& caller) {
    const auto run_id = ctx.request.params.at("runId");
    auto result = TRY(ctx.db().read([&](Connection& sql) { return find_result(sql, run_id); }));
    if (!result || result->owner_id != caller.user_id) return refuse(404, "Result not found");
    if (!may_read_mode(caller.role, result->run_mode)) return refuse(403, "Access denied");
    return std::move(*result);
}

Checked<Answer> list_results(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    ResultFilter filter;
    filter.mode = ctx.request.query_value("mode");
    if (filter.mode && !may_read_mode(caller.role, *filter.mode)) return refuse(403, "Access denied");
    filter.job_id = ctx.request.query_number("jobId");
    filter.measurement_id = ctx.request.query_number("measurementId");
    auto results =
        TRY(ctx.db().read([&](Connection& sql) { return owner_results(sql, caller.user_id, filter); }));
    return record_answer(200, results);
}

Checked<Answer> read_result(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    return record_answer(200, TRY(readable_result(ctx, caller)));
}

struct ExportProfile {
    std::string id;
    std::string label;
    bool available = false;
};
KELMO_JSON_RECORD(ExportProfile, "ExportProfile", field("id", &ExportProfile::id),
                  field("label", &ExportProfile::label), field("available", &ExportProfile::available));

// This service writes no impedance export formats of its own: the list is empty and every profile is
// unavailable.
Checked<Answer> export_profiles(Context& ctx) {
    TRY(require_session(ctx));
    return record_answer(200, std::vector<ExportProfile>{});
}

Checked<Answer> impedance_export(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    TRY(readable_result(ctx, caller));
    const auto profile = ctx.request.query_value("profile").value_or("");
    return refuse(400, "Export profile '" + profile + "' is not available");
}

}  // namespace

void register_results_routes(Routes& routes) {
    routes.add("GET", "results", list_results);
    routes.add("GET", "results/export-profiles", export_profiles);
    routes.add("GET", "results/:runId", read_result);
    routes.add("GET", "results/:runId/exports/impedance", impedance_export);
}

}  // namespace kelmo::service
