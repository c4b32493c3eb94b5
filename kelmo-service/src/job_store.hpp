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
    std::string jobName;
    std::optional<std::string> description;
    std::string runMode = "STANDARD";
    std::optional<std::int64_t> measurementId;
    std::optional<std::int64_t> computeServerId;
    std::optional<std::string> computeServerName;
    std::optional<std::int64_t> epochs;
    std::optional<double> learningRate;
    std::optional<double> freqMin;
    std::optional<double> freqMax;
    std::optional<std::string> dataFileName;
    std::int64_t maxAttempts = 3;
    std::optional<std::int64_t> experimentProfileId;
    std::optional<std::string> experimentProfileName;
    std::optional<std::int64_t> experimentProfileVersion;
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
    std::optional<std::string> statusInfo;
    std::optional<std::string> lastError;
    std::optional<std::string> cancelRequestedAt;
    std::optional<std::string> cancelReason;
    std::string ownerUsername;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> startedAt;
    std::optional<std::string> finishedAt;
    std::int64_t version = 0;

    std::int64_t owner_id = 0;  // not sent: whose streams hear of the job
};
// The members in the order clients have always read them, the request's among the job's own.
KELMO_JSON_RECORD(Job, "Job", field("id", &Job::id), field("jobName", &Job::jobName),
                  field("description", &Job::description), field("status", &Job::status),
                  field("runMode", &Job::runMode), field("measurementId", &Job::measurementId),
                  field("computeServerId", &Job::computeServerId),
                  field("computeServerName", &Job::computeServerName), field("epochs", &Job::epochs),
                  field("learningRate", &Job::learningRate), field("freqMin", &Job::freqMin),
                  field("freqMax", &Job::freqMax), field("dataFileName", &Job::dataFileName),
                  field("maxAttempts", &Job::maxAttempts), field("attempts", &Job::attempts),
                  field("progress", &Job::progress), field("statusInfo", &Job::statusInfo),
                  field("lastError", &Job::lastError), field("cancelRequestedAt", &Job::cancelRequestedAt),
                  field("cancelReason", &Job::cancelReason),
                  field("experimentProfileId", &Job::experimentProfileId),
                  field("experimentProfileName", &Job::experimentProfileName),
                  field("experimentProfileVersion", &Job::experimentProfileVersion),
                  field("ownerUsername", &Job::ownerUsername), field("createdAt", &Job::createdAt),
                  field("updatedAt", &Job::updatedAt), field("startedAt", &Job::startedAt),
                  field("finishedAt", &Job::finishedAt), field("version", &Job::version));

inline bool is_waiting(std::string_view status) {
    return status == "PENDING" || status == "RUNNING";
}

// What one change sets; members left empty keep their value.
struct JobChange {
    std::optional<std::string> status;
    std::optional<double> progress;
    std::optional<std::optional<std::string>> statusInfo;
    std::optional<std::optional<std::string>> lastError;
    std::optional<std::string> cancelRequestedAt;
    std::optional<std::optional<std::string>> cancelReason;
    std::optional<std::int64_t> attempts;
    std::optional<std::string> startedAt;
    std::optional<std::string> finishedAt;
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
