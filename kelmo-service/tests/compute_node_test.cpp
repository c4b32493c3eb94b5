// The compute node's queue and state machine, over the service's real database, with an estimator the test
// steers.

#include "compute_node.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core_estimator.hpp"
#include "job_store.hpp"
#include "kelmo/service/accounts.hpp"
#include "kelmo/service/server.hpp"
#include "kelmo/test_support/temp_dir.hpp"
#include "result_store.hpp"

namespace kelmo::service {
namespace {

using namespace std::chrono_literals;

// Everything the node and the estimator report, with a wait for what the test expects next. The wait's limit
// is only a guard against a hung test.
class Log {
  public:
    // The node calls this from its own threads while the test reads, hence the lock. The job is
    // copied, so each entry keeps the state it had at that change.
    void publish(const Job& job) {
        std::lock_guard lock(mutex_);
        published_.push_back(job);
        changed_.notify_all();
    }
    void note(std::string event) {
        std::lock_guard lock(mutex_);
        notes_.push_back(std::move(event));
        changed_.notify_all();
    }
    // Waits until `done(published, notes)` holds.
    template <class Pred>
    void wait(Pred done) {
        // The condition is checked before the first sleep, so an event that came earlier is not
        // missed. It runs with the mutex held: `done` must use the two lists it is given and not
        // call `published()` or `notes()`, which would lock the same mutex again.
        std::unique_lock lock(mutex_);
        // A timeout fails the test but leaves only this function; the caller goes on with its next
        // line.
        ASSERT_TRUE(changed_.wait_for(lock, 60s, [&] { return done(published_, notes_); }))
            << "the node never got there";
    }
    // Returns a copy, so the test can walk through it while the node goes on publishing.
    std::vector<Job> published() {
        std::lock_guard lock(mutex_);
        return published_;
    }
    std::vector<std::string> notes() {
        std::lock_guard lock(mutex_);
        return notes_;
    }
    // The statuses one job went through, in order, repeats folded.
    std::vector<std::string> statuses(std::int64_t id) {
        // Each progress change publishes the job again with the same status. Seven RUNNING entries
        // and one SUCCEEDED thus fold into two.
        std::vector<std::string> out;
        for (const auto& job : published())
            if (job.id == id && (out.empty() || out.back() != job.status)) out.push_back(job.status);
        return out;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Job> published_;
    std::vector<std::string> notes_;
};

// The newest entry decides, because a job that failed one attempt is published as waiting again
// and may run once more. A job not yet published counts as not settled.
bool settled(const std::vector<Job>& jobs, std::int64_t id) {
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
        if (it->id == id) return !is_waiting(it->status);
    return false;
}

// Polls the stop check the way the real estimate does as it works, until it says stop.
void run_until_stopped(const EstimateHooks& hooks) {
    // Only a stop ends this loop, so a test using it must cancel the job or destroy the node. The
    // same progress is reported each time, which after the first report is no change and does not
    // fill the log.
    for (int step = 1; !hooks.stop_requested(); ++step) {
        hooks.on_progress(0.5, "Working");
        std::this_thread::yield();
    }
}

class ComputeNodeTest : public ::testing::Test {
  protected:
    // The server is opened for its database alone; the tests build their own nodes on it.
    void SetUp() override {
        auto server = Server::open(dir_.path(), real_clock());
        ASSERT_TRUE(server) << server.error().message();
        server_ = std::move(*server);
    }

    Db& db() { return server_->state().db; }

    // The node does nothing until `start()` and stops when it is destroyed. Its callback writes to
    // `log_`, so it must not outlive the fixture; the tests keep it in a local variable. The empty
    // file source will do, as `queue` names no measurement.
    std::unique_ptr<ComputeNode> node(Estimator estimator, std::size_t slots = 1,
                                      Clock& clock = real_clock()) {
        NodeSettings settings;
        settings.slots = slots;
        return std::make_unique<ComputeNode>(db(), clock, settings, std::move(estimator),
                                             MeasurementFileSource{},
                                             [this](const Job& job) { log_.publish(job); });
    }

    // An estimate that notes the job's name and runs until it is told to stop.
    Estimator until_stopped() {
        return [this](const Job& job, const JobSources&, const EstimateHooks& hooks) -> Result<std::string> {
            // The note comes before the loop, so a test that has seen it knows the job is running.
            log_.note(job.job_name);
            run_until_stopped(hooks);
            // This only says that the work obeyed the stop. The node decides what it means:
            // CANCELLED after a cancel, PENDING again when the node itself is shutting down.
            return fail_cancelled();
        };
    }

    // Writes straight to the database, so no node hears of it: the job is taken when a node
    // starts, is woken or looks by itself.
    Job queue(const std::string& name, std::int64_t max_attempts = 3,
              std::string data = R"({"frequencies":[500]})") {
        NewJob job;
        job.job_name = name;
        job.compute_server_id = 1;
        job.max_attempts = max_attempts;
        job.data = std::move(data);
        auto stored = db().transaction(
            [&](Connection& sql) { return insert_job(sql, 1, job, "2026-05-16T09:00:00.000Z"); });
        EXPECT_TRUE(stored) << stored.error().message();
        return *stored;
    }

    Job stored(std::int64_t id) {
        auto job = db().transaction([&](Connection& sql) { return find_job(sql, id); });
        // The outer value tells whether the transaction worked, the inner one whether the job
        // exists.
        EXPECT_TRUE(job && *job);
        return **job;
    }

    // The order matters: members are destroyed from the last to the first, so the server lets go
    // of its database before the folder is removed.
    test_support::TempDir dir_;
    std::unique_ptr<Server> server_;
    Log log_;
};

TEST_F(ComputeNodeTest, RunsQueuedJobsInOrderWithTheirProgressToAStoredResult) {
    // Both jobs are stored before the node starts and there is one slot, so the order of the notes
    // is the order of queueing.
    auto first = queue("first");
    auto second = queue("second");
    auto runner = node(
        [&](const Job& job, const JobSources& sources, const EstimateHooks& hooks) -> Result<std::string> {
            log_.note(job.job_name + " " + sources.body);
            // Every whole percent and every new step is one change; more reports within them are none.
            for (double done : {0.0, 0.001, 0.25, 0.2501, 0.5})
                hooks.on_progress(done, "Keeping the room out");
            // The first report repeats 0.5 under a new step name, which alone makes it a change.
            for (double done : {0.5, 0.75, 1.0}) hooks.on_progress(done, "Fitting");
            return R"({"freq":[500]})";
        });
    ASSERT_TRUE(runner->start());
    runner->wake();
    log_.wait(
        [&](const auto& jobs, const auto&) { return settled(jobs, first.id) && settled(jobs, second.id); });

    EXPECT_EQ(log_.notes(), (std::vector<std::string>{R"(first {"frequencies":[500]})",
                                                      R"(second {"frequencies":[500]})"}));
    EXPECT_EQ(log_.statuses(first.id), (std::vector<std::string>{"RUNNING", "SUCCEEDED"}));
    std::vector<std::pair<std::optional<std::string>, double>> steps;
    // Counting starts from the version the job had when it was queued. A gap would mean a stored
    // change that was never published, a repeat one published twice.
    std::int64_t version = first.version;
    for (const auto& job : log_.published()) {
        if (job.id != first.id) continue;
        EXPECT_EQ(job.version, ++version) << "every change raises the version by one";
        steps.emplace_back(job.status_info, job.progress);
    }
    // Eight reports give six entries, as 0.001 and 0.2501 stay within a percent already shown;
    // "Starting" and "Done" make it eight again. The report of 1.0 appears as 99, since 100 is
    // kept for the finished job.
    const std::vector<std::pair<std::optional<std::string>, double>> expected = {{"Starting", 0},
                                                                                 {"Keeping the room out", 0},
                                                                                 {"Keeping the room out", 25},
                                                                                 {"Keeping the room out", 50},
                                                                                 {"Fitting", 50},
                                                                                 {"Fitting", 75},
                                                                                 {"Fitting", 99},
                                                                                 {"Done", 100}};
    EXPECT_EQ(steps, expected);

    // The result's id is derived from the job's, so it can be looked up without searching.
    auto result = db().transaction(
        [&](Connection& sql) { return find_result(sql, "run-" + std::to_string(first.id)); });
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->artifact_json, R"({"freq":[500]})");
    EXPECT_EQ((*result)->job_id, first.id);
    EXPECT_EQ((*result)->run_mode, "STANDARD");
}

TEST_F(ComputeNodeTest, RetriesAFailingJobUpToItsAttemptsThenFailsWithTheLastError) {
    // `attempts` counts failed runs, not all runs, and `last_error` is expected to be empty after
    // a success.
    struct Case {
        const char* name;
        int failures;  // before the estimate succeeds
        bool final;    // each failure is the job's answer
        std::int64_t max_attempts;
        const char* status;
        std::int64_t attempts;
        std::optional<std::string> last_error;
        // The node's own estimate of the job's body instead of a scripted one.
        bool own_estimate = false;
    };
    // Traced for "fails once": run 1 fails and attempts becomes 1, run 2 succeeds, leaves attempts
    // at 1 and clears the error. With 99 failures and three attempts allowed, the error kept is
    // that of run 3, the latest.
    const Case cases[] = {
        {"fails every time", 99, false, 3, "FAILED", 3, "pressures are all zero (run 3)"},
        {"fails once", 1, false, 3, "SUCCEEDED", 1, std::nullopt},
        {"one attempt only", 99, false, 1, "FAILED", 1, "pressures are all zero (run 1)"},
        {"its failure is its answer", 99, true, 3, "FAILED", 1, "pressures are all zero (run 1)"},
        // A body the estimate cannot read stays so: its failure is final after the first run.
        {"data the estimate cannot use", 0, true, 3, "FAILED", 1, "the job has no `coordinates`", true},
    };
    for (const auto& c : cases) {
        // Earlier cases have settled their jobs by now, so each new node finds only this one.
        auto job = queue(c.name, c.max_attempts);
        int runs = 0;
        auto runner =
            node([&](const Job& j, const JobSources& sources, const EstimateHooks& hooks) -> EstimateOutcome {
                ++runs;
                // The queued body holds only `frequencies`, so the real estimate stops at the
                // missing `coordinates`.
                if (c.own_estimate) return estimate_surface_impedance_artifact(j, sources, hooks);
                if (runs > c.failures) return Result<std::string>("{}");
                std::string why = "pressures are all zero (run " + std::to_string(runs) + ")";
                // A plain failure may be tried again; `final_failure` ends the job even with
                // attempts left.
                return c.final ? EstimateOutcome::final_failure(std::move(why)) : fail(why);
            });
        ASSERT_TRUE(runner->start());
        runner->wake();
        log_.wait([&](const auto& jobs, const auto&) { return settled(jobs, job.id); });
        // The node goes before `runs` is read, because the estimator changes that plain int from
        // the node's side.
        runner.reset();
        const auto done = stored(job.id);
        EXPECT_EQ(done.status, c.status) << c.name;
        EXPECT_EQ(done.attempts, c.attempts) << c.name;
        EXPECT_EQ(done.last_error, c.last_error) << c.name;
        // A final failure allows one run. Otherwise it is the failures plus the run that succeeds,
        // capped by the limit: min(2, 3) = 2 for "fails once", min(100, 3) = 3 for "fails every
        // time".
        EXPECT_EQ(runs, c.final ? 1 : std::min<int>(c.failures + 1, static_cast<int>(c.max_attempts)))
            << c.name;
        EXPECT_TRUE(done.finished_at) << c.name;
    }
}

TEST_F(ComputeNodeTest, EachAttemptReadsTheMeasurementsFileAgain) {
    // A read that failed once (a busy disk) is what a retry can mend: the next attempt reads anew.
    auto job = queue("read again");
    int reads = 0;
    std::vector<std::string> seen;
    NodeSettings settings;
    // Built directly, not through `node()`, because this test needs a file source of its own.
    ComputeNode runner(
        db(), real_clock(), settings,
        [&](const Job&, const JobSources& sources, const EstimateHooks&) -> EstimateOutcome {
            // A failed read reaches the estimator as the error inside `sources`. Passing it on as
            // an ordinary failure is what leaves the job open for another attempt.
            if (!sources.measurement_file) {
                seen.push_back(sources.measurement_file.error().message());
                return std::unexpected(sources.measurement_file.error());
            }
            seen.push_back(*sources.measurement_file);
            return Result<std::string>("{}");
        },
        [&](Db&, const Job&) -> Result<std::string> {
            if (++reads == 1) return fail("the disk was busy");
            return std::string("the file");
        },
        [this](const Job& job) { log_.publish(job); });
    ASSERT_TRUE(runner.start());
    runner.wake();
    log_.wait([&](const auto& jobs, const auto&) { return settled(jobs, job.id); });
    EXPECT_EQ(stored(job.id).status, "SUCCEEDED");
    // One entry per attempt: had the first read been kept, the error would appear again.
    EXPECT_EQ(seen, (std::vector<std::string>{"the disk was busy", "the file"}));
}

TEST_F(ComputeNodeTest, ACancelStopsTheRunningJobAtItsNextCheckpoint) {
    // The first way tells the node directly. The second changes only the stored job, so the node
    // has to notice it by looking at the database while the estimate runs.
    struct Case {
        const char* how;
        std::function<void(ComputeNode&, std::int64_t)> cancel;
    };
    const Case cases[] = {
        {"told by the cancel route", [](ComputeNode& node, std::int64_t id) { node.cancel(id); }},
        {"marked in the database only",
         [&](ComputeNode&, std::int64_t id) {
             JobChange change;
             change.cancel_requested_at = "2026-05-16T09:01:00.000Z";
             ASSERT_TRUE(db().transaction(
                 [&](Connection& sql) { return change_job(sql, id, change, "2026-05-16T09:01:00.000Z"); }));
         }},
    };
    for (const auto& c : cases) {
        auto job = queue(c.how);
        auto runner = node(until_stopped());
        ASSERT_TRUE(runner->start());
        runner->wake();
        // The log lasts through both cases, so the last note is compared with this case's name; an
        // old note would otherwise pass. The wait also ensures that a running job is cancelled,
        // not one still in the queue.
        log_.wait([&](const auto&, const auto& notes) { return !notes.empty() && notes.back() == c.how; });
        c.cancel(*runner, job.id);
        log_.wait([&](const auto& jobs, const auto&) { return settled(jobs, job.id); });
        EXPECT_EQ(stored(job.id).status, "CANCELLED") << c.how;
        EXPECT_EQ(stored(job.id).attempts, 0) << "a cancel is no failed attempt";
    }
}

TEST_F(ComputeNodeTest, ACancelInTheDatabaseStopsWorkThatReportsNoProgressAtTheNextLookAfterIt) {
    // The work takes 10 ms a step on the node's clock and asks whether to stop after each; it reports no
    // progress. The cancel reaches the database alone after step 5: the node looks there every 100 ms, so the
    // work stops at step 10, the first look after the cancel.
    VirtualClock clock;
    auto job = queue("quiet work");
    // Atomic because the estimator sets it on the node's thread; 0 would mean that the work was
    // never stopped.
    std::atomic<int> stopped_at = 0;
    auto runner = node(
        [&](const Job& j, const JobSources&, const EstimateHooks& hooks) -> Result<std::string> {
            // The limit keeps a missed cancel from hanging the test: after 1000 steps, 10 s on the
            // virtual clock, the job would succeed and fail the status check.
            for (int step = 1; step <= 1000; ++step) {
                clock.advance(std::chrono::milliseconds(10));
                if (step == 5) {
                    JobChange change;
                    change.cancel_requested_at = "2026-05-16T09:01:00.000Z";
                    // EXPECT, because the fatal form cannot be used in a lambda that returns a
                    // value.
                    EXPECT_TRUE(db().transaction([&](Connection& sql) {
                        return change_job(sql, j.id, change, "2026-05-16T09:01:00.000Z");
                    }));
                }
                if (hooks.stop_requested()) {
                    stopped_at = step;
                    return fail_cancelled();
                }
            }
            return "{}";
        },
        1, clock);
    ASSERT_TRUE(runner->start());
    runner->wake();
    log_.wait([&](const auto& jobs, const auto&) { return settled(jobs, job.id); });
    EXPECT_EQ(stored(job.id).status, "CANCELLED");
    EXPECT_EQ(stopped_at, 10);
}

TEST_F(ComputeNodeTest, StoppingTheServicePutsTheRunningJobBackAndTheNextStartRunsIt) {
    auto job = queue("interrupted");
    auto stopping = node(until_stopped());
    ASSERT_TRUE(stopping->start());
    stopping->wake();
    log_.wait([](const auto&, const auto& notes) { return !notes.empty(); });
    // Destroying the node stands for stopping the service. No wait follows, so the job must be
    // back in the database by the time this returns.
    stopping.reset();
    EXPECT_EQ(stored(job.id).status, "PENDING");
    EXPECT_EQ(stored(job.id).attempts, 0);

    auto next =
        node([](const Job&, const JobSources&, const EstimateHooks&) -> Result<std::string> { return "{}"; });
    // No `wake()` follows: starting must be enough to find a job left waiting. The log still holds
    // the first node's entries, but none of them is a settled state.
    ASSERT_TRUE(next->start());
    log_.wait([&](const auto& jobs, const auto&) { return settled(jobs, job.id); });
    EXPECT_EQ(stored(job.id).status, "SUCCEEDED");
}

TEST_F(ComputeNodeTest, AJobLeftRunningByAKilledServiceCountsAsAFailedAttempt) {
    struct Case {
        std::int64_t max_attempts;
        const char* status_after_start;
    };
    for (const auto& c : {Case{3, "PENDING"}, Case{1, "FAILED"}}) {
        auto job = queue("killed", c.max_attempts);
        // Marking the job RUNNING with no node at work leaves the database as a killed service
        // would.
        JobChange running;
        running.status = "RUNNING";
        ASSERT_TRUE(db().transaction(
            [&](Connection& sql) { return change_job(sql, job.id, running, "2026-05-16T09:00:01.000Z"); }));
        // An estimator that never returns on its own keeps a re-queued job RUNNING for the check below.
        auto runner = node(until_stopped());
        ASSERT_TRUE(runner->start());
        // Read without a wait, so `start()` must have published the repair before it returned. The
        // first entry is taken, not the last, since the node may already have started the job
        // again. If there is none, the empty Job fails the checks.
        const auto first_change = [&] {
            for (const auto& j : log_.published())
                if (j.id == job.id) return j;
            return Job{};
        }();
        // The lost run counts as attempt 1: below a limit of 3 the job waits again, at a limit of
        // 1 it has failed.
        EXPECT_EQ(first_change.status, c.status_after_start) << c.max_attempts;
        EXPECT_EQ(first_change.attempts, 1);
        EXPECT_EQ(first_change.last_error, "The service stopped while the job was running.");
        // In the first round this puts the job back to PENDING, and the next round's node may run
        // it too. That is why the changes are looked up by job id.
        runner.reset();
    }
}

TEST_F(ComputeNodeTest, EachSlotRunsOneJobAtATime) {
    auto a = queue("a");
    auto b = queue("b");
    auto c = queue("c");
    // These locals stand before the node because its estimator uses them until the node is gone.
    std::mutex mutex;
    std::condition_variable both;
    int running = 0;
    int most = 0;
    auto runner = node(
        [&](const Job& job, const JobSources&, const EstimateHooks&) -> Result<std::string> {
            std::unique_lock lock(mutex);
            // `most` never falls, so the wait below tests it instead of `running`: the other job
            // may have finished and lowered `running` before the waiting one wakes.
            most = std::max(most, ++running);
            // The first two wait for each other: they only finish when both slots are busy at once.
            if (job.job_name != "c") both.wait(lock, [&] { return most >= 2; });
            // The second job finds `most` at 2 and does not wait, so it has to wake the first.
            both.notify_all();
            --running;
            return "{}";
        },
        2);
    ASSERT_TRUE(runner->start());
    runner->wake();
    log_.wait([&](const auto& jobs, const auto&) {
        return settled(jobs, a.id) && settled(jobs, b.id) && settled(jobs, c.id);
    });
    // Below 2 the slots would not have worked side by side; 3 would mean that the third job did
    // not wait for a free one.
    EXPECT_EQ(most, 2);
}

// Another service on the same folder runs no node and cannot wake this one: all the node sees is the
// database changing under it.
TEST_F(ComputeNodeTest, AJobThatAnotherProcessQueuedIsTakenAtTheNodesNextLookWithinASecond) {
    VirtualClock clock;
    // Set on the node's thread and read after `log_.wait`; the log's mutex puts the write before
    // the read.
    Clock::SteadyTime started{};
    NodeSettings settings;
    ComputeNode runner(
        db(), clock, settings,
        [&](const Job&, const JobSources&, const EstimateHooks&) -> Result<std::string> {
            started = clock.now();
            return "{}";
        },
        MeasurementFileSource{}, [this](const Job& job) { log_.publish(job); });
    ASSERT_TRUE(runner.start());
    // The node found nothing and waits: its first wait has moved the clock a whole look on.
    for (const auto guard = real_clock().now() + 60s;
         clock.now() - Clock::SteadyTime{} < kLookInterval && real_clock().now() < guard;)
        real_clock().sleep_for(1ms);
    ASSERT_GE(clock.now() - Clock::SteadyTime{}, kLookInterval) << "the node never waited for a look";

    // A second connection to the same file plays the other service. The insert goes through it and
    // no `wake()` follows, so only the node's own look can find the job.
    auto other = Db::open(dir_.path() / "service.db");
    ASSERT_TRUE(other) << other.error().message();
    NewJob job;
    job.job_name = "queued elsewhere";
    job.compute_server_id = 1;
    job.data = R"({"frequencies":[500]})";
    auto elsewhere = (*other)->transaction(
        [&](Connection& sql) { return insert_job(sql, 1, job, "2026-05-16T09:00:00.000Z"); });
    ASSERT_TRUE(elsewhere) << elsewhere.error().message();
    // Read once the job is in: the node's clock stands at its last look or later.
    const auto queued = clock.now();
    log_.wait([&](const auto& jobs, const auto&) { return settled(jobs, elsewhere->id); });
    EXPECT_EQ(stored(elsewhere->id).status, "SUCCEEDED");
    EXPECT_LE(started - queued, kLookInterval);
}

}  // namespace
}  // namespace kelmo::service
