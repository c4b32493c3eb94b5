/*
 * Runs queued jobs on worker threads: a worker claims the oldest pending job, calls the estimator
 * and stores the result, a retry or the failure. The jobs table holds the lasting state and may be
 * changed by other services on the folder; `mutex_` guards the in-process stop flag, wake counter
 * and cancel marks. start settles runs left from an earlier process before it creates workers, and
 * stop joins them. Job changes are published only after their transaction has succeeded.
 */
#include "compute_node.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "kelmo/core/time.hpp"
#include "measurement_refs.hpp"
#include "result_store.hpp"

namespace kelmo::service {
namespace {

// Progress while running stays below 100: the job is done only when its result is stored.
double running_progress(double done) {
    // Rounds down, then caps: 0.437 gives 43, and 1.0 gives 99.
    return std::clamp(std::floor(100.0 * done), 0.0, 99.0);
}

// How often a running job's record is looked at for a cancel that reached only the database (another
// service on the folder, a measurement deleted for good) when the work itself reports no change.
constexpr std::chrono::milliseconds kDatabaseLook{100};

}  // namespace

ComputeNode::ComputeNode(Db& db, Clock& clock, NodeSettings settings, Estimator estimator,
                         MeasurementFileSource measurement_file, std::function<void(const Job&)> publish)
    : db_(db),
      clock_(clock),
      settings_(std::move(settings)),
      estimator_(std::move(estimator)),
      measurement_file_(std::move(measurement_file)),
      publish_(std::move(publish)) {}

// The workers use this object, so they must have ended before its members are destroyed.
ComputeNode::~ComputeNode() {
    stop();
}

std::string ComputeNode::now_text() const {
    return format_utc(from_system_time(clock_.system_now()), Fraction::Millis);
}

Status ComputeNode::start() {
    // A run that was cut short by a killed service counts as a failed attempt.
    const auto now = now_text();
    // The rows are collected first and changed afterwards, so the query is not walked while its
    // own rows change status. Jobs assigned to another compute server are left alone.
    auto settled = TRY(db_.transaction([&](Connection& sql) -> Result<std::vector<Job>> {
        std::vector<Job> changed;
        auto row =
            TRY(sql.query("SELECT id AS id, attempts AS attempts, max_attempts AS max_attempts FROM jobs "
                          "WHERE status = 'RUNNING' AND (compute_server_id IS NULL OR compute_server_id = ?)",
                          settings_.id));
        std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> running;
        while (TRY(row.next()))
            running.emplace_back(row.integer("id"), row.integer("attempts"), row.integer("max_attempts"));
        for (auto [id, attempts, max_attempts] : running) {
            JobChange change;
            change.attempts = attempts + 1;
            change.last_error = std::optional<std::string>("The service stopped while the job was running.");
            change.progress = 0;
            change.status_info = std::optional<std::string>();
            // With a maximum of 3, a job at 1 attempt goes to 2 and waits again, while one at 2
            // reaches 3 and fails.
            if (attempts + 1 >= max_attempts) {
                change.status = "FAILED";
                change.finished_at = now;
            } else {
                change.status = "PENDING";
            }
            if (auto job = TRY(change_job(sql, id, change, now))) changed.push_back(std::move(*job));
        }
        return changed;
    }));
    // Published before the workers exist, so listeners hear of a settled job before it can be
    // claimed again.
    for (const auto& job : settled) publish_(job);
    std::lock_guard lock(mutex_);
    // Cleared here so that a node that was stopped can be started again. At least one worker runs
    // even when the settings give zero slots.
    stopping_ = false;
    for (std::size_t i = 0; i < std::max<std::size_t>(settings_.slots, 1); ++i)
        workers_.emplace_back([this] { work(); });
    return {};
}

// A counter rather than a flag: a worker compares it with the value it saw before its claim, so a
// wake that comes between the claim and the wait is not lost.
void ComputeNode::wake() {
    std::lock_guard lock(mutex_);
    ++queued_;
    wake_.notify_all();
}

// Only leaves a mark. The estimator learns of it through the stop_requested hook, and settle
// records the cancelled status.
void ComputeNode::cancel(std::int64_t job_id) {
    std::lock_guard lock(mutex_);
    cancelled_.insert(job_id);
}

void ComputeNode::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }
    // Joined without the lock, because workers need `mutex_` to finish. Clearing the list lets a
    // second stop, such as the destructor's, find nothing to join.
    for (auto& worker : workers_) worker.join();
    workers_.clear();
}

bool ComputeNode::stop_requested(std::int64_t job_id) {
    std::lock_guard lock(mutex_);
    return stopping_ || cancelled_.contains(job_id);
}

void ComputeNode::work() {
    for (;;) {
        // Taken before the claim: if `seen` is 4 and a job is queued during the claim, the counter
        // is 5 and the wait ends at once.
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            seen = queued_;
        }
        // Read before the claim, so that a job another process queues after the claim's look is seen.
        const auto version = db_.data_version();
        auto claimed = claim();
        // A failed claim is logged and then handled like an empty queue, so the wait paces the
        // next try.
        if (!claimed)
            std::fputs(fmt::format("kelmo-service: compute node: {}\n", claimed.error().message()).c_str(),
                       stderr);
        if (claimed && *claimed) {
            run(**claimed);
            continue;
        }
        wait_for_work(seen, version);
    }
}

// Returns when stopping, woken or the database has changed; work itself checks which of these it
// was and claims again.
void ComputeNode::wait_for_work(std::uint64_t seen, const Result<std::int64_t>& version) {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (clock_.wait_until(wake_, lock, clock_.now() + kLookInterval,
                                  [&] { return stopping_ || queued_ != seen; }))
                return;
        }
        // A job queued by this service wakes the node at once; one queued by another service on the same
        // folder shows only as a change to the database, which costs one small read a second to notice.
        const auto now = db_.data_version();
        // A version that could not be read also ends the wait, since a change can then not be
        // ruled out.
        if (!now || !version || *now != *version) return;
    }
}

// Selection and change share one transaction, so the row is still pending when it is marked
// RUNNING. The id breaks ties between equal creation times. Attempts are not counted here but when
// one fails.
Result<std::optional<Job>> ComputeNode::claim() {
    const auto now = now_text();
    auto job = TRY(db_.transaction([&](Connection& sql) -> Result<std::optional<Job>> {
        auto row = TRY(
            sql.query("SELECT id AS id FROM jobs WHERE status = 'PENDING' AND "
                      "(compute_server_id IS NULL OR compute_server_id = ?) ORDER BY created_at, id LIMIT 1",
                      settings_.id));
        if (!TRY(row.next())) return std::optional<Job>();
        JobChange change;
        change.status = "RUNNING";
        change.started_at = now;
        change.progress = 0;
        change.status_info = std::optional<std::string>("Starting");
        return change_job(sql, row.integer("id"), change, now);
    }));
    if (job) publish_(*job);
    return job;
}

// A failed write is logged here, so callers get an empty result both for that and for a job that
// no longer exists.
std::optional<Job> ComputeNode::change(std::int64_t job_id, const JobChange& change) {
    const auto now = now_text();
    auto job = db_.transaction([&](Connection& sql) { return change_job(sql, job_id, change, now); });
    if (!job) {
        std::fputs(
            fmt::format("kelmo-service: compute node: job {}: {}\n", job_id, job.error().message()).c_str(),
            stderr);
        return std::nullopt;
    }
    if (*job) publish_(**job);
    return std::move(*job);
}

// The mark is removed only after the job is settled, so it cannot cancel a later run of the same
// job.
void ComputeNode::run(const Job& job) {
    settle(job);
    std::lock_guard lock(mutex_);
    cancelled_.erase(job.id);
}

Result<JobSources> ComputeNode::sources_of(const Job& job) {
    JobSources sources;
    sources.body = TRY(db_.transaction([&](Connection& sql) { return job_data(sql, job.id); }));
    // The measurement source is optional; without one the field keeps its default.
    if (measurement_file_) sources.measurement_file = measurement_file_(db_, job);
    return sources;
}

// `last_look` belongs to the running job and limits the reads to one per interval, however often
// the estimator asks. Until the interval has passed, false means only that no new look was taken.
bool ComputeNode::stopped_in_database(std::int64_t job_id, Clock::SteadyTime& last_look) {
    const auto now = clock_.now();
    if (now - last_look < kDatabaseLook) return false;
    last_look = now;
    const auto job = db_.transaction([&](Connection& sql) { return find_job(sql, job_id); });
    if (job && *job && !(*job)->cancel_requested_at) return false;
    // Gone, or asked to stop (a failed look stops nothing).
    if (!job) return false;
    // Leaves the same mark as a direct cancel, so interruption later reports Cancelled.
    cancel(job_id);
    return true;
}

ComputeNode::Interruption ComputeNode::interruption(std::int64_t job_id) {
    std::lock_guard lock(mutex_);
    // Cancellation is tested first: if the service stops at the same time, the job must not return
    // to PENDING and run again.
    if (cancelled_.contains(job_id)) return Interruption::Cancelled;
    return stopping_ ? Interruption::Stopping : Interruption::None;
}

// The result and the SUCCEEDED status are written in one transaction, so neither exists without
// the other.
Status ComputeNode::store_success(std::int64_t job_id, const std::string& artifact) {
    const auto now = now_text();
    auto stored = TRY(db_.transaction([&](Connection& sql) -> Result<std::optional<Job>> {
        auto current = TRY(find_job(sql, job_id));
        // A job that was deleted or has left RUNNING meanwhile gets no result. This still counts
        // as success, so settle does not retry it.
        if (!current || current->status != "RUNNING") return std::optional<Job>();
        // The result names the stored file it came from when the job's measurement has one.
        auto data_file = current->data_file_name;
        if (current->measurement_id)
            if (auto measurement = TRY(find_measurement_ref(sql, *current->measurement_id));
                measurement && measurement->source_data_path)
                data_file = measurement->source_data_path;
        TRY(insert_result(sql, *current, artifact, data_file, now));
        JobChange change;
        change.status = "SUCCEEDED";
        change.progress = 100;
        change.status_info = std::optional<std::string>("Done");
        change.last_error = std::optional<std::string>();
        change.finished_at = now;
        return change_job(sql, job_id, change, now);
    }));
    if (stored) publish_(*stored);
    return {};
}

// Repeats attempts until the job is stored, cancelled, put back for the next start or failed. The
// hooks refer to local variables here, so they may be called only while this method runs.
void ComputeNode::settle(const Job& job) {
    const auto id = job.id;

    int last_percent = -1;
    std::string last_doing;
    Clock::SteadyTime last_look = clock_.now();
    EstimateHooks hooks;
    // The in-memory check comes first, so the database is read only when that finds no reason to
    // stop.
    hooks.stop_requested = [&] { return stop_requested(id) || stopped_in_database(id, last_look); };
    hooks.on_progress = [&](double done, std::string_view doing) {
        const double progress = running_progress(done);
        // Reports that would change nothing visible are dropped: 0.501 and 0.509 both give 50, so
        // with the same text only the first is written.
        if (static_cast<int>(progress) == last_percent && doing == last_doing) return;
        last_percent = static_cast<int>(progress);
        last_doing = doing;
        JobChange change;
        change.progress = progress;
        change.status_info = std::optional<std::string>(doing);
        // A job that was deleted meanwhile, or whose cancel reached only the database, stops here too.
        const auto now_job = this->change(id, change);
        // The write has just returned the current record, so it counts as a look and delays the
        // next one.
        last_look = clock_.now();
        if (!now_job || now_job->cancel_requested_at) cancel(id);
    };

    // Counts on from the stored attempts: a job at 1 of 3 makes attempts 2 and 3 here.
    for (std::int64_t attempts = job.attempts + 1;; ++attempts) {
        // Each attempt reads what it fits anew: a read that failed is what a retry may mend.
        const auto sources = sources_of(job);
        auto outcome =
            sources ? estimator_(job, *sources, hooks) : EstimateOutcome(std::unexpected(sources.error()));
        JobChange change;
        // Asked before the outcome is used, so an estimate cut short by a stop is not counted as a
        // failed attempt, and one that finished after a cancel is discarded.
        switch (interruption(id)) {
            case Interruption::Cancelled:
                change.status = "CANCELLED";
                change.finished_at = now_text();
                this->change(id, change);
                return;
            case Interruption::Stopping:
                // The job waits for the service's next start.
                change.status = "PENDING";
                change.progress = 0;
                change.status_info = std::optional<std::string>();
                this->change(id, change);
                return;
            case Interruption::None:
                break;
        }
        // A result that cannot be stored takes the same retry path as a failed estimate.
        Status stored = outcome.artifact ? store_success(id, *outcome.artifact)
                                         : Status(std::unexpected(outcome.artifact.error()));
        if (stored) return;

        change.attempts = attempts;
        change.last_error = std::optional<std::string>(stored.error().message());
        // `final` counts only when the estimate itself failed; a storage failure is retried while
        // attempts remain.
        if (attempts >= job.max_attempts || (!outcome.artifact && outcome.final)) {
            change.status = "FAILED";
            change.finished_at = now_text();
            this->change(id, change);
            return;
        }
        // The status is left at RUNNING between attempts, so no worker claims the job while this
        // one retries.
        change.progress = 0;
        change.status_info = std::optional<std::string>(
            fmt::format("Attempt {} of {} failed; retrying", attempts, job.max_attempts));
        this->change(id, change);
        // Forgets the last report, so the first one of the new attempt is written even if it is
        // the same.
        last_percent = -1;
        last_doing.clear();
    }
}

}  // namespace kelmo::service
