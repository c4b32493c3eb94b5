#pragma once
// The compute node inside the service: it takes the queued jobs in the order they were queued, one per
// worker slot, and runs each through the estimator. A job goes PENDING -> RUNNING (with `progress` following
// the work and what is being done in `statusInfo`) -> SUCCEEDED with its result, or FAILED with `lastError`
// once its attempts are used up (at once when the estimate's failure is its answer), or CANCELLED at the
// first checkpoint after a cancel was asked for (the estimate looks at least every 100 ms of work). Every
// change is handed to `publish` after it is committed.
//
// The node owns its worker threads: they start with it and are stopped and joined when it is destroyed; a
// job that was running then goes back to the queue. A job found RUNNING at start-up (the service was
// killed) counts that run as a failed attempt. A job queued by another service on the same folder (which runs
// no node of its own) is taken within `kLookInterval`.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "job_input.hpp"
#include "job_store.hpp"
#include "kelmo/core/clock.hpp"
#include "kelmo/core/error.hpp"
#include "kelmo/service/db.hpp"
#include "measurement_data.hpp"

namespace kelmo::service {

// What the estimator is told while it runs.
struct EstimateHooks {
    // True once the estimate should stop (the job was cancelled or deleted, or the service is stopping).
    // Cheap: the estimate asks it often.
    std::function<bool()> stop_requested;
    // The share of the job's work done so far (0 to 1, never falling) and what that work is, in a user's
    // words; called as the work is done.
    std::function<void(double done, std::string_view doing)> on_progress;
};

// What the estimate of one job came to: the artifact (JSON text), or why there is none. A failure is tried
// again up to the job's attempts, unless it is `final`: the data were read and fitted and hold nothing the
// node can stand behind, which another attempt on the same data would only repeat.
struct EstimateOutcome {
    EstimateOutcome(Result<std::string> artifact) : artifact(std::move(artifact)) {}  // NOLINT: implicit
    EstimateOutcome(std::unexpected<Error> error) : artifact(std::move(error)) {}     // NOLINT: implicit
    static EstimateOutcome final_failure(std::string why) {
        EstimateOutcome outcome(fail(std::move(why)));
        outcome.final = true;
        return outcome;
    }

    Result<std::string> artifact;
    bool final = false;
};

// The estimate of one job: the job's sources in, its outcome out.
using Estimator =
    std::function<EstimateOutcome(const Job& job, const JobSources& sources, const EstimateHooks&)>;

// How often an idle node looks whether another process on its folder has queued a job.
inline constexpr std::chrono::seconds kLookInterval{1};

struct NodeSettings {
    std::int64_t id = 1;
    std::string name = "local-cpu";
    std::size_t slots = 1;
};

class ComputeNode {
  public:
    ComputeNode(Db& db, Clock& clock, NodeSettings settings, Estimator estimator,
                MeasurementFileSource measurement_file, std::function<void(const Job&)> publish);
    ~ComputeNode();
    ComputeNode(const ComputeNode&) = delete;
    ComputeNode& operator=(const ComputeNode&) = delete;

    // Settles the jobs a killed service left RUNNING, then starts the workers.
    Status start();
    // Wakes an idle worker: a job was queued.
    void wake();
    // A cancel was asked for: the running job stops at its next checkpoint.
    void cancel(std::int64_t job_id);
    // Stops and joins the workers; a running job goes back to the queue.
    void stop();

    const NodeSettings& settings() const { return settings_; }

  private:
    void work();
    // Until a job may be there to take: one was queued through this service (`queued_` moved on from
    // `seen`), the database changed from `version`, or the node stops.
    void wait_for_work(std::uint64_t seen, const Result<std::int64_t>& version);
    Result<std::optional<Job>> claim();
    enum class Interruption { None, Cancelled, Stopping };

    void run(const Job& job);
    void settle(const Job& job);
    Result<JobSources> sources_of(const Job& job);
    Interruption interruption(std::int64_t job_id);
    // Stores the result and marks the job SUCCEEDED in one transaction (nothing when the job is gone).
    Status store_success(std::int64_t job_id, const std::string& artifact);
    bool stop_requested(std::int64_t job_id);
    // True once the job is gone or its cancel reached the database, looked up at most every 100 ms.
    bool stopped_in_database(std::int64_t job_id, Clock::SteadyTime& last_look);
    std::string now_text() const;
    std::optional<Job> change(std::int64_t job_id, const JobChange& change);

    Db& db_;
    Clock& clock_;
    NodeSettings settings_;
    Estimator estimator_;
    MeasurementFileSource measurement_file_;
    std::function<void(const Job&)> publish_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::uint64_t queued_ = 0;  // wake-ups not yet looked at
    std::set<std::int64_t> cancelled_;
    std::vector<std::thread> workers_;
};

}  // namespace kelmo::service
