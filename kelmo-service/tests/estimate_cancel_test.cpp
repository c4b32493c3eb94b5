// A running job cancelled in the middle of its estimate, on the node's own path: the real estimate of a
// room's result file (the 4 x 4 array at two heights), cancelled as the cancel route does it (the request in
// the database, then the node told) from inside the work, at points the estimate's own progress marks. The
// test waits on the job's outcome, never on a time: the estimate must see the stop at its next look and the
// job end CANCELLED, with no result and no failed attempt.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "compute_node.hpp"
#include "core_estimator.hpp"
#include "job_store.hpp"
#include "kelmo/service/server.hpp"
#include "kelmo/test_support/temp_dir.hpp"
#include "result_store.hpp"
#include "room_field.hpp"

namespace kelmo::service {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFitting = "Fitting the surface impedance";

// The job's last published state, and a wait until it has settled. The wait's limit only guards against a
// hung test; the estimate it waits for takes a second or so.
class Settled {
  public:
    void publish(const Job& job) {
        std::lock_guard lock(mutex_);
        last_ = job;
        changed_.notify_all();
    }
    Job wait() {
        std::unique_lock lock(mutex_);
        const bool settled =
            changed_.wait_for(lock, 10min, [&] { return last_ && !is_waiting(last_->status); });
        EXPECT_TRUE(settled) << "the job never settled";
        return last_.value_or(Job{});
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Job> last_;
};

// Where in the fit the cancel comes: at the first report of the fit's progress for which `now` holds, given
// the share the fit started at.
struct CancelPoint {
    const char* what;
    std::function<bool(double start, double done)> now;
};

TEST(EstimateCancel, ACancelInTheMiddleOfTheEstimateEndsTheJobCancelledAtTheEstimatesNextLook) {
    testing::Room room;
    room.floor_layer = PorousLayer{10000.0, 0.05};
    room.tail_gain = 0.03;
    room.heights_m = {0.02, 0.2};
    // Where the rig's loudspeaker stands by default: its bands are reported, so the fit runs to its end.
    room.source = {0.2, 0.15, 0.43};
    const std::string file = room_result_file(testing::measure_room(room, 20.0, 5000.0), "sweep");

    const CancelPoint points[] = {
        // The fit's first report past its start comes from the search for the source's first place.
        {"in the search for the source's first place",
         [](double start, double done) { return done > start; }},
        {"a quarter into the fit",
         [](double start, double done) { return done >= start + 0.25 * (1 - start); }},
        {"near the fit's end", [](double start, double done) { return done >= start + 0.9 * (1 - start); }},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.what);
        kelmo::test_support::TempDir dir;
        auto server = Server::open(dir.path(), real_clock());
        ASSERT_TRUE(server) << server.error().message();
        Db& db = (*server)->state().db;
        NewJob queued;
        queued.job_name = point.what;
        queued.compute_server_id = 1;
        queued.freq_min = 125.0;
        queued.freq_max = 4000.0;
        auto job = db.transaction(
            [&](Connection& sql) { return insert_job(sql, 1, queued, "2026-12-18T03:00:00.000Z"); });
        ASSERT_TRUE(job) << job.error().message();

        Settled settled;
        ComputeNode* node = nullptr;
        std::optional<double> fit_start, cancelled_at;
        int reports_after_cancel = 0;
        std::optional<EstimateOutcome> outcome;
        const Estimator estimator = [&](const Job& j, const JobSources& sources, const EstimateHooks& hooks) {
            EstimateHooks watched = hooks;
            watched.on_progress = [&](double done, std::string_view doing) {
                if (cancelled_at) ++reports_after_cancel;
                hooks.on_progress(done, doing);
                if (doing != kFitting || cancelled_at) return;
                if (!fit_start) {
                    fit_start = done;
                } else if (point.now(*fit_start, done)) {
                    cancelled_at = done;
                    JobChange change;
                    change.cancel_requested_at = "2026-12-18T03:00:01.000Z";
                    EXPECT_TRUE(db.transaction([&](Connection& sql) {
                        return change_job(sql, j.id, change, "2026-12-18T03:00:01.000Z");
                    }));
                    node->cancel(j.id);
                }
            };
            outcome = estimate_surface_impedance_artifact(j, sources, watched);
            return *outcome;
        };
        ComputeNode running(
            db, real_clock(), NodeSettings{}, estimator,
            [&](Db&, const Job&) -> Result<std::string> { return file; },
            [&](const Job& j) { settled.publish(j); });
        node = &running;
        ASSERT_TRUE(running.start());
        running.wake();
        const Job last = settled.wait();
        running.stop();

        ASSERT_TRUE(cancelled_at) << "the fit never got there";
        EXPECT_EQ(last.status, "CANCELLED");
        EXPECT_EQ(last.attempts, 0) << "a cancel is no failed attempt";
        ASSERT_TRUE(outcome);
        ASSERT_FALSE(outcome->artifact) << "the estimate ran on to its end";
        EXPECT_EQ(outcome->artifact.error().kind(), ErrorKind::Cancelled)
            << outcome->artifact.error().message();
        EXPECT_EQ(reports_after_cancel, 0) << "the estimate worked on past its next look at the stop";
        EXPECT_FALSE(db.transaction([&](Connection& sql) {
                           return find_result(sql, "run-" + std::to_string(job->id));
                       }).value());
    }
}

}  // namespace
}  // namespace kelmo::service
