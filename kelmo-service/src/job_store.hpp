#pragma once
// Analysis jobs as the service keeps them: one row per job with its state, the job's data (the body's
// lists) kept apart as the text that was sent, and the record every client reads. A measurement deleted for
// good takes its jobs along. Every change raises the
// job's `version` and stamps `updatedAt`; the caller hands the changed record to the owner's event streams
// once the change is committed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/service/db.hpp"

namespace kelmo::service {

// The most epochs a job may ask for (and a saved preference may hold); a job has at least one.
inline constexpr std::int64_t kMaxEpochs = 1'000'000;

// What a job is asked to be: the members a client (or a profile's training) chooses.
struct JobRequest {
    std::string job_name;
    std::optional<std::string> description;
    std::string run_mode = "STANDARD";
    std::optional<std::int64_t> measurement_id;
    std::optional<std::int64_t> compute_server_id;
    std::optional<std::string> compute_server_name;
    std::optional<std::int64_t> epochs;
    std::optional<double> learning_rate;
    std::optional<double> freq_min;
    std::optional<double> freq_max;
    std::optional<std::string> data_file_name;
    std::int64_t max_attempts = 3;
    std::optional<std::int64_t> experiment_profile_id;
    std::optional<std::string> experiment_profile_name;
    std::optional<std::int64_t> experiment_profile_version;
};

// What a new job is made of; `data` is the body's lists as compact JSON (empty when the job has none).
struct NewJob : JobRequest {
    std::string data;
};

// The job record clients read: its request and where the job stands.
struct Job : JobRequest {
    std::int64_t id = 0;
    std::string status;
    std::int64_t attempts = 0;
    double progress = 0;
    std::optional<std::string> status_info;
    std::optional<std::string> last_error;
    std::optional<std::string> cancel_requested_at;
    std::optional<std::string> cancel_reason;
    std::string owner_username;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::int64_t version = 0;

    std::int64_t owner_id = 0;  // not sent: whose streams hear of the job
};
// The members in the order clients have always read them, the request's among the job's own.
KELMO_JSON_RECORD(Job, "Job", field("id", &Job::id), field("jobName", &Job::job_name),
                  field("description", &Job::description), field("status", &Job::status),
                  field("runMode", &Job::run_mode), field("measurementId", &Job::measurement_id),
                  field("computeServerId", &Job::compute_server_id),
                  field("computeServerName", &Job::compute_server_name), field("epochs", &Job::epochs),
                  field("learningRate", &Job::learning_rate), field("freqMin", &Job::freq_min),
                  field("freqMax", &Job::freq_max), field("dataFileName", &Job::data_file_name),
                  field("maxAttempts", &Job::max_attempts), field("attempts", &Job::attempts),
                  field("progress", &Job::progress), field("statusInfo", &Job::status_info),
                  field("lastError", &Job::last_error), field("cancelRequestedAt", &Job::cancel_requested_at),
                  field("cancelReason", &Job::cancel_reason),
                  field("experimentProfileId", &Job::experiment_profile_id),
                  field("experimentProfileName", &Job::experiment_profile_name),
                  field("experimentProfileVersion", &Job::experiment_profile_version),
                  field("ownerUsername", &Job::owner_username), field("createdAt", &Job::created_at),
                  field("updatedAt", &Job::updated_at), field("startedAt", &Job::started_at),
                  field("finishedAt", &Job::finished_at), field("version", &Job::version));

inline bool is_waiting(std::string_view status) {
    return status == "PENDING" || status == "RUNNING";
}

// What one change sets; members left empty keep their value.
struct JobChange {
    std::optional<std::string> status;
    std::optional<double> progress;
    std::optional<std::optional<std::string>> status_info;
    std::optional<std::optional<std::string>> last_error;
    std::optional<std::string> cancel_requested_at;
    std::optional<std::optional<std::string>> cancel_reason;
    std::optional<std::int64_t> attempts;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
};

Result<Job> insert_job(Connection& sql, std::int64_t owner_id, const NewJob& job, std::string_view now);
Result<std::optional<Job>> find_job(Connection& sql, std::int64_t id);
// The owner's jobs, newest first, of one status when given.
Result<std::vector<Job>> owner_jobs(Connection& sql, std::int64_t owner_id,
                                    std::optional<std::string_view> status);
// Every waiting job (PENDING or RUNNING) of anybody, oldest first.
Result<std::vector<Job>> waiting_jobs(Connection& sql);
// Applies a change (version + 1, `updatedAt` now) and gives the changed record; empty when the job is gone.
Result<std::optional<Job>> change_job(Connection& sql, std::int64_t id, const JobChange& change,
                                      std::string_view now);
// The job's data text ("" when it has none).
Result<std::string> job_data(Connection& sql, std::int64_t id);

}  // namespace kelmo::service
