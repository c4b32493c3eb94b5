#pragma once
// The queue as one user sees it: how many jobs of a run mode on a node run and wait, and for each of the
// user's waiting jobs how many jobs (anybody's) were queued before it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job_store.hpp"

namespace kelmo::service {

struct QueuedJob {
    std::int64_t job_id = 0;
    std::string status;
    std::int64_t position_ahead = 0;
};
KELMO_JSON_RECORD(QueuedJob, "QueuedJob", field("jobId", &QueuedJob::job_id),
                  field("status", &QueuedJob::status), field("positionAhead", &QueuedJob::position_ahead));

struct QueueSummary {
    std::int64_t running_count = 0;
    std::int64_t queued_count = 0;
    std::vector<QueuedJob> user_jobs;
};
KELMO_JSON_RECORD(QueueSummary, "QueueSummary", field("runningCount", &QueueSummary::running_count),
                  field("queuedCount", &QueueSummary::queued_count),
                  field("userJobs", &QueueSummary::user_jobs));

// `waiting` holds the waiting jobs oldest first (as `waiting_jobs` gives them); an empty mode or node
// counts every one.
QueueSummary queue_summary(const std::vector<Job>& waiting, std::int64_t user_id,
                           std::optional<std::string_view> mode,
                           std::optional<std::int64_t> compute_server_id);

}  // namespace kelmo::service
