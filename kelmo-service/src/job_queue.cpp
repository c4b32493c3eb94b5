/*
 * Counts the running and queued jobs in one pass over the waiting list, after the mode and node
 * filters, and gives each of the user's jobs its place in line.
 */
#include "job_queue.hpp"

namespace kelmo::service {

QueueSummary queue_summary(const std::vector<Job>& waiting, std::int64_t user_id,
                           std::optional<std::string_view> mode,
                           std::optional<std::int64_t> compute_server_id) {
    QueueSummary summary;
    std::int64_t pending_before = 0;
    for (const auto& job : waiting) {
        if (mode && job.run_mode != *mode) continue;
        if (compute_server_id && job.compute_server_id != compute_server_id) continue;
        const bool running = job.status == "RUNNING";
        // pending_before is read before this job raises it: behind one running job, two pending
        // ones get 0 and 1.
        if (job.owner_id == user_id)
            summary.user_jobs.push_back({job.id, job.status, running ? 0 : pending_before});
        if (running) {
            ++summary.running_count;
        } else {
            ++summary.queued_count;
            ++pending_before;
        }
    }
    return summary;
}

}  // namespace kelmo::service
