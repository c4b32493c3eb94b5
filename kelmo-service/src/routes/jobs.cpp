// Analysis jobs: create, list, read, cancel, the queue summary, the batch routes over the user's
// measurements, and the job event stream.

#include <fmt/format.h>

#include "body_members.hpp"
#include "job_body.hpp"
#include "job_queue.hpp"
#include "job_store.hpp"
#include "jobs_area.hpp"
#include "measurement_refs.hpp"
#include "project_access.hpp"
#include "result_store.hpp"
#include "routes/routes.hpp"

namespace kelmo::service {
namespace {

constexpr std::int64_t kMaxAttempts = 10;
// A stream looks at its session this often, so that it ends soon after a logout or the session's expiry.
constexpr auto kSessionCheck = std::chrono::seconds(1);
// A quiet stream writes a comment this often, so that a client that went away is noticed.
constexpr auto kKeepAlive = std::chrono::seconds(15);

bool may_run_experiments(Role role) {
    return role != Role::User;
}

// A job is its owner's; an administrator may see and cancel anybody's.
Checked<Job> visible_job(Connection& sql, const Caller& caller, std::int64_t id) {
    auto job = TRY(find_job(sql, id));
    if (!job || (job->owner_id != caller.user_id && caller.role != Role::Admin))
        return refuse(404, "Job not found");
    return std::move(*job);
}

Checked<NewJob> new_job_of(const JobBody& sent, const Caller& caller, const JobsArea& area) {
    if (auto refusal = job_body_refusal(sent)) return refuse(400, "Bad request", *refusal);
    const auto& body = sent.members;
    NewJob job;
    job.job_name = TRY(text_member(body, "jobName")).value_or("Analysis");
    job.description = TRY(text_member(body, "description"));
    job.run_mode = TRY(text_member(body, "runMode")).value_or("STANDARD");
    if (job.run_mode != "STANDARD" && job.run_mode != "EXPERIMENT")
        return refuse(400, "Bad request", "runMode must be STANDARD or EXPERIMENT.");
    if (job.run_mode == "EXPERIMENT" && !may_run_experiments(caller.role))
        return refuse(403, "Access denied");
    job.measurement_id = TRY(whole_member(body, "measurementId", 1, INT64_MAX));
    job.compute_server_id = TRY(whole_member(body, "computeServerId", 0, INT64_MAX));
    job.compute_server_name = area.node_name(job.compute_server_id);
    job.epochs = TRY(whole_member(body, "epochs", 1, kMaxEpochs));
    job.learning_rate = TRY(number_member(body, "learningRate"));
    job.freq_min = TRY(number_member(body, "freqMin"));
    job.freq_max = TRY(number_member(body, "freqMax"));
    job.data_file_name = TRY(text_member(body, "dataFileName"));
    job.max_attempts = TRY(whole_member(body, "maxAttempts", 1, kMaxAttempts)).value_or(3);
    job.data = node_data(sent);
    return job;
}

Checked<Answer> list_jobs(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    const auto status = ctx.request.query_value("status");
    auto jobs = TRY(ctx.db().read([&](Connection& sql) {
        return owner_jobs(sql, caller.user_id,
                          status ? std::optional<std::string_view>(*status) : std::nullopt);
    }));
    return record_answer(200, jobs);
}

Checked<Answer> create_job(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    auto body = TRY(read_job_body(ctx.request));
    auto& area = jobs_area(ctx);
    auto fields = TRY(new_job_of(body, caller, area));
    const auto now = ctx.now_text();
    auto job = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<Job> {
        // A job reads its measurement's data: it needs the right to see the measurement, and one the
        // caller cannot see answers as one that does not exist.
        if (fields.measurement_id) TRY(find_measurement(sql, *fields.measurement_id, caller));
        return TRY(insert_job(sql, caller.user_id, fields, now));
    }));
    area.publish(job);
    area.queued();
    return record_answer(201, job);
}

Checked<Answer> read_job(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    const auto id = ctx.request.number_param("id").value_or(0);
    auto job = TRY(ctx.db().read([&](Connection& sql) { return visible_job(sql, caller, id); }));
    return record_answer(200, job);
}

// A waiting job is cancelled at once; a running one is asked to stop and settles at the node's next
// checkpoint.
Checked<Answer> cancel_job(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    auto body = TRY(read_json_body(ctx.request));
    const auto reason = TRY(text_member(body, "reason"));
    const auto id = ctx.request.number_param("id").value_or(0);
    const auto now = ctx.now_text();
    auto job = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<Job> {
        auto job = TRY(visible_job(sql, caller, id));
        JobChange change;
        change.cancel_reason = reason;
        if (job.status == "PENDING") {
            change.status = "CANCELLED";
            change.finished_at = now;
        } else if (job.status == "RUNNING") {
            if (job.cancel_requested_at) return job;
            change.cancel_requested_at = now;
        } else {
            return refuse(409, "Conflict", "The job has already finished.");
        }
        auto changed = TRY(change_job(sql, id, change, now));
        if (!changed) return refuse(404, "Job not found");
        return std::move(*changed);
    }));
    auto& area = jobs_area(ctx);
    if (job.status == "RUNNING") area.cancel_requested(job.id);
    area.publish(job);
    return record_answer(200, job);
}

Checked<Answer> queue_summary_of(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    const auto mode = ctx.request.query_value("runMode");
    const auto server = ctx.request.query_number("computeServerId");
    auto waiting = TRY(ctx.db().read([&](Connection& sql) { return waiting_jobs(sql); }));
    return record_answer(200,
                         queue_summary(waiting, caller.user_id,
                                       mode ? std::optional<std::string_view>(*mode) : std::nullopt, server));
}

struct MissingQueued {
    std::vector<Job> jobs;
    std::int64_t queued_count = 0;
    std::int64_t skipped_count = 0;
};
KELMO_JSON_RECORD(MissingQueued, "MissingQueued", field("jobs", &MissingQueued::jobs),
                  field("queuedCount", &MissingQueued::queued_count),
                  field("skippedCount", &MissingQueued::skipped_count));

// Whether the owner already has a standard result of the measurement or a standard job of it that runs or
// waits (another user's analysis of a shared measurement is theirs, and leaves the owner's missing).
Result<bool> has_standard_analysis(Connection& sql, std::int64_t owner_id, std::int64_t measurement_id) {
    auto row = TRY(sql.query(
        "SELECT EXISTS (SELECT 1 FROM results WHERE measurement_id = ?1 AND owner_id = ?2 AND run_mode = "
        "'STANDARD') OR EXISTS (SELECT 1 FROM jobs WHERE measurement_id = ?1 AND owner_id = ?2 AND run_mode "
        "= "
        "'STANDARD' AND status IN ('PENDING', 'RUNNING')) AS analysed",
        measurement_id, owner_id));
    TRY(row.next());
    return row.integer("analysed") != 0;
}

// Queues a standard job for each of the user's measurements that has a source file and no standard analysis.
Checked<Answer> run_missing_analyses(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    auto body = TRY(read_json_body(ctx.request));
    auto& area = jobs_area(ctx);
    NewJob fields;
    fields.compute_server_id = TRY(whole_member(body, "computeServerId", 0, INT64_MAX));
    if (!fields.compute_server_id) return refuse(400, "Bad request", "computeServerId is required.");
    fields.compute_server_name = area.node_name(fields.compute_server_id);
    fields.epochs = TRY(whole_member(body, "epochs", 1, kMaxEpochs));
    fields.learning_rate = TRY(number_member(body, "learningRate"));
    fields.freq_min = TRY(number_member(body, "freqMin"));
    fields.freq_max = TRY(number_member(body, "freqMax"));
    const auto now = ctx.now_text();
    auto queued = TRY(ctx.db().transaction([&](Connection& sql) -> Result<MissingQueued> {
        MissingQueued out;
        for (const auto& m : TRY(active_measurements(sql, caller.user_id))) {
            if (!m.source_data_path || m.source_data_path->empty() ||
                TRY(has_standard_analysis(sql, caller.user_id, m.id))) {
                ++out.skipped_count;
                continue;
            }
            auto job = fields;
            job.job_name = m.title + "-missing";
            job.measurement_id = m.id;
            out.jobs.push_back(TRY(insert_job(sql, caller.user_id, job, now)));
        }
        out.queued_count = static_cast<std::int64_t>(out.jobs.size());
        return out;
    }));
    for (const auto& job : queued.jobs) area.publish(job);
    if (!queued.jobs.empty()) area.queued();
    return record_answer(200, queued);
}

struct ClearedAnalyses {
    std::int64_t deleted_jobs_count = 0;
    std::int64_t deleted_results_count = 0;
};
KELMO_JSON_RECORD(ClearedAnalyses, "ClearedAnalyses",
                  field("deletedJobsCount", &ClearedAnalyses::deleted_jobs_count),
                  field("deletedResultsCount", &ClearedAnalyses::deleted_results_count));

// Deletes the user's standard jobs (a running one stops at its next checkpoint) and standard results.
Checked<Answer> clear_standard_analyses(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    auto cleared = TRY(ctx.db().transaction([&](Connection& sql) -> Result<ClearedAnalyses> {
        ClearedAnalyses out;
        out.deleted_results_count =
            TRY(sql.run("DELETE FROM results WHERE owner_id = ? AND run_mode = 'STANDARD'", caller.user_id));
        out.deleted_jobs_count =
            TRY(sql.run("DELETE FROM jobs WHERE owner_id = ? AND run_mode = 'STANDARD'", caller.user_id));
        return out;
    }));
    return record_answer(200, cleared);
}

// What one open stream keeps between the server's calls; the stream leaves the hub when the connection ends.
struct OpenStream {
    OpenStream(JobsArea& area_, std::shared_ptr<JobStream> stream_, Db& db_, Clock& clock_,
               std::string token_)
        : area(area_), stream(std::move(stream_)), db(db_), clock(clock_), token(std::move(token_)) {}
    ~OpenStream() { area.events().release(stream); }
    OpenStream(const OpenStream&) = delete;
    OpenStream& operator=(const OpenStream&) = delete;

    JobsArea& area;
    std::shared_ptr<JobStream> stream;
    Db& db;
    Clock& clock;
    std::string token;
    bool greeted = false;
    Clock::SteadyTime last_write;

    // One step of the stream: false once it ends.
    bool step(StreamSink& sink) {
        if (!greeted) {
            greeted = true;
            last_write = clock.now();
            return sink.write("event: connected\ndata: {}\n\n");
        }
        const auto now_ms = unix_millis(from_system_time(clock.system_now()));
        if (!session_of(db, token, now_ms)) return false;
        std::string block;
        switch (stream->next(block, clock.now() + kSessionCheck)) {
            case JobStream::Wait::Block:
                last_write = clock.now();
                return sink.write(block);
            case JobStream::Wait::Idle:
                if (clock.now() - last_write < kKeepAlive) return true;
                last_write = clock.now();
                return sink.write(": keep-alive\n\n");
            case JobStream::Wait::Ended:
                return false;
        }
        return false;
    }
};

// The user's job changes as server-sent events: "connected" on open, then one "job.updated" block per change
// of one of their jobs. The stream ends with the session (logout or expiry), so the next connect gets 401.
Checked<Answer> job_events(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    auto& area = jobs_area(ctx);
    auto stream = area.events().open(caller.user_id);
    if (!stream) return refuse(503, "Service unavailable", stream.error().message() + ".");
    auto open = std::make_shared<OpenStream>(area, std::move(*stream), ctx.db(), ctx.clock(),
                                             *ctx.request.bearer_token());
    Answer answer;
    answer.content_type = "text/event-stream";
    answer.headers.push_back({"X-Accel-Buffering", "no"});
    answer.stream = [open](StreamSink& sink) { return open->step(sink); };
    return answer;
}

}  // namespace

void register_jobs_routes(Routes& routes) {
    routes.add("GET", "jobs", list_jobs);
    routes.add("POST", "jobs", create_job);
    routes.add("GET", "jobs/queue-summary", queue_summary_of);
    routes.add("GET", "jobs/events", job_events);
    routes.add("GET", "jobs/:id", read_job);
    routes.add("POST", "jobs/:id/cancel", cancel_job);
    routes.add("POST", "measurements/run-missing-analyses", run_missing_analyses);
    routes.add("DELETE", "measurements/standard-analyses", clear_standard_analyses);
}

}  // namespace kelmo::service
