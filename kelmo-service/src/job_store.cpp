/*
 * Reads and writes the jobs table. Job records are selected through select_jobs and decoded by
 * job_of_row, so the column list and the decoder must stay in step; the data text is not part of
 * the record and is fetched by job_data. insert_job and change_job write first and then read the
 * row back through find_job, so their callers get the stored record with the owner's user name
 * joined in.
 */
#include "job_store.hpp"

#include <fmt/format.h>

namespace kelmo::service {
namespace {

// The order is a contract with job_of_row, which reads by position: a column added or moved here
// needs the same change there, or later members get the wrong values.
constexpr const char* kJobColumns =
    "j.id, j.job_name, j.description, j.status, j.run_mode, j.measurement_id, j.compute_server_id, "
    "j.compute_server_name, j.epochs, j.learning_rate, j.freq_min, j.freq_max, j.data_file_name, "
    "j.max_attempts, "
    "j.attempts, j.progress, j.status_info, j.last_error, j.cancel_requested_at, j.cancel_reason, "
    "j.experiment_profile_id, j.experiment_profile_name, j.experiment_profile_version, u.username, "
    "j.created_at, "
    "j.updated_at, j.started_at, j.finished_at, j.version, j.owner_id";

// The inner join leaves out a job whose owner has no row in users. The rest is pasted into the SQL
// as it stands, so it should be fixed text with a ? for each value, as the callers here pass it.
std::string select_jobs(std::string_view rest) {
    return fmt::format("SELECT {} FROM jobs j JOIN users u ON u.id = j.owner_id {}", kJobColumns, rest);
}

Job job_of_row(const Statement& row) {
    Job job;
    // Each read moves c on by one, from id at 0 to owner_id at 29. The reads are separate
    // statements, which fixes their order.
    int c = 0;
    job.id = row.integer(c++);
    job.job_name = row.text(c++);
    job.description = row.optional_text(c++);
    job.status = row.text(c++);
    job.run_mode = row.text(c++);
    job.measurement_id = row.optional_integer(c++);
    job.compute_server_id = row.optional_integer(c++);
    job.compute_server_name = row.optional_text(c++);
    job.epochs = row.optional_integer(c++);
    job.learning_rate = row.optional_real(c++);
    job.freq_min = row.optional_real(c++);
    job.freq_max = row.optional_real(c++);
    job.data_file_name = row.optional_text(c++);
    job.max_attempts = row.integer(c++);
    job.attempts = row.integer(c++);
    job.progress = row.real(c++);
    job.status_info = row.optional_text(c++);
    job.last_error = row.optional_text(c++);
    job.cancel_requested_at = row.optional_text(c++);
    job.cancel_reason = row.optional_text(c++);
    job.experiment_profile_id = row.optional_integer(c++);
    job.experiment_profile_name = row.optional_text(c++);
    job.experiment_profile_version = row.optional_integer(c++);
    job.owner_username = row.text(c++);
    job.created_at = row.text(c++);
    job.updated_at = row.text(c++);
    job.started_at = row.optional_text(c++);
    job.finished_at = row.optional_text(c++);
    job.version = row.integer(c++);
    job.owner_id = row.integer(c++);
    return job;
}

// An error while stepping returns at once and drops the jobs gathered so far, so a caller never
// takes a partial list for a full one.
Result<std::vector<Job>> jobs_of(Statement statement) {
    std::vector<Job> jobs;
    while (TRY(statement.next())) jobs.push_back(job_of_row(statement));
    return jobs;
}

}  // namespace

Result<Job> insert_job(Connection& sql, std::int64_t owner_id, const NewJob& job, std::string_view now) {
    // Values are bound in the order of the column list. Status and version are literals, so a job
    // starts as PENDING at version 1, with equal creation and update times. An empty data text is
    // stored as NULL.
    TRY(sql.run(
        "INSERT INTO jobs (owner_id, status, run_mode, job_name, description, measurement_id, "
        "compute_server_id, compute_server_name, epochs, learning_rate, freq_min, freq_max, data_file_name, "
        "max_attempts, experiment_profile_id, experiment_profile_name, experiment_profile_version, data, "
        "created_at, updated_at, version) "
        "VALUES (?, 'PENDING', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
        owner_id, job.run_mode, job.job_name, job.description, job.measurement_id, job.compute_server_id,
        job.compute_server_name, job.epochs, job.learning_rate, job.freq_min, job.freq_max,
        job.data_file_name, job.max_attempts, job.experiment_profile_id, job.experiment_profile_name,
        job.experiment_profile_version,
        job.data.empty() ? std::optional<std::string>() : std::optional<std::string>(job.data), now, now));
    // The id is that of the latest insert on this connection, so no other insert may come between
    // the two calls.
    auto stored = TRY(find_job(sql, sql.last_insert_id()));
    if (!stored) return fail("a new job could not be read back");
    return std::move(*stored);
}

Result<std::optional<Job>> find_job(Connection& sql, std::int64_t id) {
    auto row = TRY(sql.query(select_jobs("WHERE j.id = ?"), id));
    // A missing job is a normal answer, an empty optional; errors are left for failed queries.
    if (!TRY(row.next())) return std::optional<Job>();
    return std::optional<Job>(job_of_row(row));
}

Result<std::vector<Job>> owner_jobs(Connection& sql, std::int64_t owner_id,
                                    std::optional<std::string_view> status) {
    if (status)
        return jobs_of(TRY(sql.query(select_jobs("WHERE j.owner_id = ? AND j.status = ? ORDER BY j.id DESC"),
                                     owner_id, *status)));
    return jobs_of(TRY(sql.query(select_jobs("WHERE j.owner_id = ? ORDER BY j.id DESC"), owner_id)));
}

// queue_summary derives positions from this order, so the id breaks ties between jobs created at
// the same time.
Result<std::vector<Job>> waiting_jobs(Connection& sql) {
    return jobs_of(
        TRY(sql.query(select_jobs("WHERE j.status IN ('PENDING', 'RUNNING') ORDER BY j.created_at, j.id"))));
}

Result<std::optional<Job>> change_job(Connection& sql, std::int64_t id, const JobChange& change,
                                      std::string_view now) {
    // One statement for every change: a member that is not set keeps the column as it is.
    const auto set_text = [](const std::optional<std::optional<std::string>>& v) {
        // An unset member and one set to an empty value both come out as NULL, so the SQL also
        // gets has_value() as a flag. A status_info holding an empty inner optional clears the
        // column; an unset one keeps it.
        return v ? *v : std::optional<std::string>();
    };
    // Under COALESCE a NULL means "keep", so those columns cannot be set back to NULL through this
    // function. The version goes up even when no member is set.
    const int changed = TRY(
        sql.run("UPDATE jobs SET status = COALESCE(?, status), progress = COALESCE(?, progress), "
                "status_info = CASE WHEN ? THEN ? ELSE status_info END, "
                "last_error = CASE WHEN ? THEN ? ELSE last_error END, "
                "cancel_requested_at = COALESCE(?, cancel_requested_at), "
                "cancel_reason = CASE WHEN ? THEN ? ELSE cancel_reason END, "
                "attempts = COALESCE(?, attempts), started_at = COALESCE(?, started_at), "
                "finished_at = COALESCE(?, finished_at), version = version + 1, updated_at = ? WHERE id = ?",
                change.status, change.progress, change.status_info.has_value(), set_text(change.status_info),
                change.last_error.has_value(), set_text(change.last_error), change.cancel_requested_at,
                change.cancel_reason.has_value(), set_text(change.cancel_reason), change.attempts,
                change.started_at, change.finished_at, now, id));
    // No row had this id, so there is nothing to read back.
    if (changed == 0) return std::optional<Job>();
    return find_job(sql, id);
}

Result<std::string> job_data(Connection& sql, std::int64_t id) {
    auto row = TRY(sql.query("SELECT data AS data FROM jobs WHERE id = ?", id));
    // An id without a row gives the empty text, not an error.
    if (!TRY(row.next())) return std::string();
    return row.text("data");
}

}  // namespace kelmo::service
