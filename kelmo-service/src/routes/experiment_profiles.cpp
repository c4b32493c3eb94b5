// Experiment profiles (list, copy, save, archive, the global default) and experiment runs of a measurement.
// Profiles are for the roles that run experiments; built-in profiles and the global default are changed only
// by managers and administrators.

#include "body_members.hpp"
#include "jobs_area.hpp"
#include "measurement_refs.hpp"
#include "profile_store.hpp"
#include "routes/routes.hpp"

namespace kelmo::service {
namespace {

// Serves the routes that read and change experiment profiles and that queue experiment jobs from
// them. Each handler checks the session and the role first, reads the body where it takes one, and
// then does its database work in one read or transaction whose lambda gives back either a record
// or a refusal; TRY passes a refusal straight out as the answer. The profile routes load the
// profile before they judge it, so an unknown id gives 404 ahead of any 403 or 409 about the
// profile. New jobs are announced to the jobs area only after the transaction that inserted them
// has succeeded.
bool runs_experiments(Role role) {
    return role != Role::User;
}
bool manages_defaults(Role role) {
    return role == Role::Manager || role == Role::Admin;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Blank text has to leave here, because substr throws when it is given npos as its start. The
    // empty result is what copy and save take as "no name".
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    // Both positions are inclusive, hence the + 1: in "  ab " first is 2 and last is 3, so two
    // characters are kept.
    return std::string(text.substr(first, last - first + 1));
}

// A missing session is refused before the role is looked at, so only a signed-in plain user gets
// this 403.
Checked<Caller> experiment_caller(const Context& ctx) {
    auto caller = TRY(require_session(ctx));
    if (!runs_experiments(caller.role)) return refuse(403, "Access denied");
    return caller;
}

// Runs on the caller's connection, so the profile is read in the same transaction that then
// changes it. A path without a usable number looks up id 0.
Checked<ExperimentProfile> profile_of(Connection& sql, const Context& ctx) {
    auto profile = TRY(find_profile(sql, ctx.request.number_param("id").value_or(0)));
    if (!profile) return refuse(404, "Profile not found");
    return std::move(*profile);
}

Checked<Answer> list_profiles(Context& ctx) {
    TRY(experiment_caller(ctx));
    return record_answer(200, TRY(ctx.db().read([](Connection& sql) { return all_profiles(sql); })));
}

// A custom copy under the given name, else "Copy of <name>".
Checked<Answer> copy(Context& ctx) {
    TRY(experiment_caller(ctx));
    auto body = TRY(read_json_body(ctx.request));
    // A missing name and one of spaces only both end up empty, which selects the fallback name
    // below.
    const auto name = trimmed(TRY(text_member(body, "name")).value_or(""));
    const auto now = ctx.now_text();
    auto copied = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<ExperimentProfile> {
        auto from = TRY(profile_of(sql, ctx));
        // The fallback needs the source's name, so it can only be built once the profile is
        // loaded: a blank name for "Basic" gives "Copy of Basic".
        return TRY(copy_profile(sql, from, name.empty() ? "Copy of " + from.name : name, now));
    }));
    return record_answer(201, copied);
}

// Absent members do not all mean "unchanged": without configJson the stored configuration stays,
// but without autoRunEnabled the flag is saved as false, and without a description the edit
// carries none. The name must be sent every time.
Checked<Answer> save(Context& ctx) {
    auto caller = TRY(experiment_caller(ctx));
    auto body = TRY(read_json_body(ctx.request));
    ProfileEdit edit;
    edit.name = trimmed(TRY(text_member(body, "name")).value_or(""));
    edit.description = TRY(text_member(body, "description"));
    edit.auto_run_enabled = TRY(bool_member(body, "autoRunEnabled")).value_or(false);
    const auto config = TRY(text_member(body, "configJson"));
    const auto now = ctx.now_text();
    auto saved = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<ExperimentProfile> {
        auto profile = TRY(profile_of(sql, ctx));
        // The right to change the profile is judged before the new name, so a caller without it
        // gets 403 even when the name is empty too.
        if (profile.scope == "BUILTIN" && !manages_defaults(caller.role))
            return refuse(403, "Access denied",
                          "Only a manager or administrator may change a built-in profile.");
        if (edit.name.empty()) return refuse(400, "Bad request", "A profile needs a name.");
        // The configuration to keep is known only after the profile is read, so it is filled into
        // a copy and the parsed edit stays as it was sent.
        auto full = edit;
        full.config_json = config.value_or(profile.config_json);
        return TRY(save_profile(sql, profile.id, full, now));
    }));
    return record_answer(200, saved);
}

Checked<Answer> archive(Context& ctx) {
    auto caller = TRY(experiment_caller(ctx));
    const auto now = ctx.now_text();
    auto archived = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<ExperimentProfile> {
        auto profile = TRY(profile_of(sql, ctx));
        // This comes before the role check and has no exception, so an administrator gets 409 for
        // the global default as well.
        if (profile.is_global_default)
            return refuse(409, "Conflict", "The global default profile cannot be archived.");
        // Custom profiles pass here for every role that experiment_caller lets in.
        if (profile.scope == "BUILTIN" && !manages_defaults(caller.role)) return refuse(403, "Access denied");
        return TRY(archive_profile(sql, profile.id, now));
    }));
    return record_answer(200, archived);
}

Checked<Answer> global_default(Context& ctx) {
    auto caller = TRY(experiment_caller(ctx));
    const auto now = ctx.now_text();
    auto chosen = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<ExperimentProfile> {
        auto profile = TRY(profile_of(sql, ctx));
        if (!manages_defaults(caller.role))
            return refuse(403, "Access denied",
                          "Only a manager or administrator may set the global default.");
        // Together with the refusal in archive, this keeps a profile from being archived and the
        // global default at once, whichever of the two is asked for first.
        if (profile.archived_at)
            return refuse(409, "Conflict", "An archived profile cannot be the global default.");
        return TRY(make_global_default(sql, profile.id, now));
    }));
    return record_answer(200, chosen);
}

// The training settings of a profile's configuration that an experiment run takes along.
void take_training(const ExperimentProfile& profile, NewJob& job) {
    // A configuration that does not parse, or has no "training" member, is no error: the job keeps
    // its defaults and is still queued.
    auto config = json::parse(profile.config_json);
    const auto* training = config ? config->find("training") : nullptr;
    if (training == nullptr) return;
    // A key that is missing or does not hold a number gives no value.
    const auto number = [&](std::string_view key) -> std::optional<double> {
        const auto* v = training->find(key);
        return v != nullptr && v->is_number() ? std::optional<double>(v->as_number()->as_double())
                                              : std::nullopt;
    };
    // A count a job may not have leaves the node's own.
    if (auto epochs = number("epochs"); epochs && *epochs >= 1 && *epochs <= static_cast<double>(kMaxEpochs))
        job.epochs = static_cast<std::int64_t>(*epochs);
    // Unlike epochs, these are assigned even when the key is missing, and the job then carries no
    // value for them.
    job.learning_rate = number("learningRate");
    job.freq_min = number("freqMin");
    job.freq_max = number("freqMax");
}

// One experiment job per chosen profile, on the first node.
Checked<Answer> experiment_runs(Context& ctx) {
    auto caller = TRY(experiment_caller(ctx));
    auto body = TRY(read_json_body(ctx.request));
    // Stays empty when profileIds is missing or not an array; the answer is then 200 with an empty
    // list and nothing is queued. Repeated ids are kept, so [4, 4] makes two jobs of profile 4.
    std::vector<std::int64_t> ids;
    if (const auto* list = body.find("profileIds"); list != nullptr && list->is_array()) {
        for (const auto& item : *list->as_array()) {
            // Only whole numbers pass: 3.0 equals itself after the cast, while 3.5 becomes 3 and
            // is refused.
            const auto* n = item.as_number();
            if (n == nullptr ||
                n->as_double() != static_cast<double>(static_cast<std::int64_t>(n->as_double())))
                return refuse(400, "Bad request", "Unknown experiment profile.");
            ids.push_back(static_cast<std::int64_t>(n->as_double()));
        }
    }
    auto& area = jobs_area(ctx);
    const auto servers = area.compute_servers();
    // With no compute server the jobs are still created, just without a node id.
    const auto server =
        servers.empty() ? std::optional<std::int64_t>() : std::optional<std::int64_t>(servers.front().id);
    const auto now = ctx.now_text();
    auto jobs = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<std::vector<Job>> {
        // Somebody else's measurement gets the same 404 as one that does not exist, so the answer
        // does not reveal that it is there.
        auto measurement = TRY(find_measurement_ref(sql, ctx.request.number_param("id").value_or(0)));
        if (!measurement || measurement->owner_id != caller.user_id)
            return refuse(404, "Measurement not found");
        // All profiles are looked up before the first insert, so an unknown id refuses the request
        // while no job has been written yet.
        std::vector<ExperimentProfile> chosen;
        for (auto id : ids) {
            auto profile = TRY(find_profile(sql, id));
            if (!profile) return refuse(400, "Bad request", "Unknown experiment profile.");
            chosen.push_back(std::move(*profile));
        }
        std::vector<Job> created;
        for (const auto& profile : chosen) {
            NewJob job;
            job.job_name = measurement->title + "-" + profile.name;
            job.run_mode = "EXPERIMENT";
            job.measurement_id = measurement->id;
            job.compute_server_id = server;
            job.compute_server_name = area.node_name(server);
            job.experiment_profile_id = profile.id;
            job.experiment_profile_name = profile.name;
            // Stored with the job, so that it stays on record which version of the configuration
            // the settings below were taken from.
            job.experiment_profile_version = profile.config_version;
            take_training(profile, job);
            created.push_back(TRY(insert_job(sql, caller.user_id, job, now)));
        }
        return created;
    }));
    // Waits for the transaction to succeed, so that no listener hears of a job that was rolled
    // back.
    for (const auto& job : jobs) area.publish(job);
    // One call covers the whole batch, however many jobs were inserted.
    if (!jobs.empty()) area.queued();
    return record_answer(200, jobs);
}

}  // namespace

// The handlers read ":id" by that name. It is a profile's id in the profile routes but the
// measurement's id in the last one, where the profiles come from the body.
void register_experiment_profiles_routes(Routes& routes) {
    routes.add("GET", "experiment-profiles", list_profiles);
    routes.add("POST", "experiment-profiles/:id/copy", copy);
    routes.add("PUT", "experiment-profiles/:id", save);
    routes.add("PATCH", "experiment-profiles/:id/archive", archive);
    routes.add("PATCH", "experiment-profiles/:id/global-default", global_default);
    routes.add("POST", "measurements/:id/experiment-runs", experiment_runs);
}

}  // namespace kelmo::service
