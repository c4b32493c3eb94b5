// The batch analysis routes over synced measurements: queueing the missing standard analyses and experiment
// runs, the node building their data from the synced result file.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data_fixture.hpp"
#include "json_members.hpp"
#include "room_field.hpp"
#include "synthetic_job.hpp"

namespace kelmo::service::testing {
namespace {

// Each test uploads with `synced`, queues through a route and then hands every job it needs
// finished to `settled`. The node works on its own meanwhile, so a job's status, error or results
// may be checked only after `settled` has returned.
class BatchAnalysesTest : public DataTest {
  protected:
    // A measurement of `who` synced with the result file `bytes`; its id.
    std::int64_t synced(std::string_view client_id, std::string_view title, const std::string& bytes,
                        std::string_view who = "operator") {
        // The hash is taken from the same bytes that are uploaded below, so metadata and file
        // agree. Id and title go into the JSON unescaped: they must hold no quotes or backslashes.
        const auto metadata = fmt::format(
            R"({{"clientMeasurementId":"{}","title":"{}","projectId":null,"measuredAt":"2026-05-16T09:30:00.000Z","sourceSha256":"{}"}})",
            client_id, title, sha256_text(bytes));
        auto reply = sync(metadata, std::string(title) + ".json", bytes, who);
        // EXPECT, not ASSERT: a function that returns a value cannot use the fatal form. After a
        // refused upload the next line still reads the reply.
        EXPECT_EQ(reply.status, 200) << reply.body;
        return static_cast<std::int64_t>(number(reply.json(), "cloudMeasurementId"));
    }
    // Waits (each read waits for the service's answer) until the node has settled the job.
    json::Value settled(const json::Value& job, std::string_view who = "operator") {
        // The loop has no limit of its own, so a job that never leaves PENDING or RUNNING hangs
        // the test. It returns the job as last read; the one passed in still shows the state at
        // queueing.
        for (;;) {
            auto now = get("jobs/" + id_text(job), who).json();
            if (text(now, "status") != "PENDING" && text(now, "status") != "RUNNING") return now;
        }
    }
};

TEST_F(BatchAnalysesTest, RunMissingQueuesAStandardJobForEachSyncedMeasurementWithoutOne) {
    // Three measurements, one of each kind: the operator's with a file, the operator's without
    // one, and one with a file that belongs to the viewer. The last must count neither as queued
    // nor as skipped.
    const auto felt = synced("m-1", "Felt", synthetic_result_file({}));
    make_measurement("No file");
    synced("m-2", "Theirs", synthetic_result_file({}), "viewer");
    // Both refusals come before the good request, which then still queues one job: a refused
    // request leaves nothing behind that would make Felt count as done. Zero epochs lies just
    // below the lowest value allowed.
    EXPECT_EQ(post("measurements/run-missing-analyses", "{}", "operator").json_text("details"),
              "computeServerId is required.");
    EXPECT_EQ(post("measurements/run-missing-analyses", R"({"computeServerId":1,"epochs":0})", "operator")
                  .json_text("details"),
              "epochs must be a whole number from 1 to 1000000.");

    // Kept in a variable because the same request is sent again at the end, where only the stored
    // state may change the answer.
    const std::string request =
        R"({"computeServerId":1,"epochs":60,"learningRate":0.01,"freqMin":300,"freqMax":2000})";
    auto queued = post("measurements/run-missing-analyses", request, "operator");
    ASSERT_EQ(queued.status, 200) << queued.body;
    const auto answer = queued.json();
    EXPECT_EQ(number(answer, "queuedCount"), 1);
    EXPECT_EQ(number(answer, "skippedCount"), 1) << "the measurement without a file";
    const auto jobs = elements(*answer.find("jobs"));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(text(jobs[0], "jobName"), "Felt-missing");
    EXPECT_EQ(number(jobs[0], "measurementId"), felt);
    EXPECT_EQ(text(jobs[0], "computeServerName"), "local-cpu");

    // The node reads the synced file, keeps the range and fits with the asked settings.
    auto done = settled(jobs[0]);
    ASSERT_EQ(text(done, "status"), "SUCCEEDED") << text(done, "lastError");
    auto results = elements(get(fmt::format("results?measurementId={}", felt), "operator").json());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(text(results[0], "dataFile").empty());
    EXPECT_EQ(text(results[0], "dataFile"), text(listed(felt), "sourceDataPath"))
        << "the stored file it came from";
    // The artifact is JSON text inside a JSON reply, so it needs a parse of its own.
    auto artifact = json::parse(text(results[0], "artifactJson"));
    ASSERT_TRUE(artifact);
    const auto freq = elements(*artifact->find("freq"));
    // The file runs from 250 Hz to 2.5 kHz, so both of its ends fall outside: 250 is below 300 and
    // 2500 is above 2000.
    EXPECT_EQ(freq.size(), 4u) << "400, 630, 1000 and 1600 Hz lie in 300..2000 Hz";

    // Felt has a stored result by now and moves from queued to skipped, giving 0 and 2. Without
    // the wait in `settled` this would test a job still under way instead.
    auto again = post("measurements/run-missing-analyses", request, "operator").json();
    EXPECT_EQ(number(again, "queuedCount"), 0);
    EXPECT_EQ(number(again, "skippedCount"), 2) << "one analysed, one without a file";
}

TEST_F(BatchAnalysesTest, ExperimentRunsQueueOneJobPerProfileForTheOwnersMeasurement) {
    const auto felt = synced("m-1", "Felt", synthetic_result_file({}));
    const auto path = fmt::format("measurements/{}/experiment-runs", felt);
    // An empty `details` means the reply must carry no explanation beyond its status.
    struct Case {
        const char* who;
        std::string body;
        int status;
        const char* details;
    };
    // The viewer and the manager ask for the same valid profile on a measurement that is not
    // theirs and get different refusals. The owner's request mixes the known profile 1 with the
    // unknown 99: one bad id refuses the whole list.
    const Case cases[] = {
        {"viewer", R"({"profileIds":[1]})", 403, ""},
        {"manager", R"({"profileIds":[1]})", 404, ""},
        {"operator", R"({"profileIds":[1, 99]})", 400, "Unknown experiment profile."},
    };
    for (const auto& c : cases) {
        auto reply = post(path, c.body, c.who);
        EXPECT_EQ(reply.status, c.status) << c.who << ": " << reply.body;
        EXPECT_EQ(reply.json_text("details"), c.details) << c.who;
    }
    EXPECT_EQ(
        post("measurements/999/experiment-runs", R"({"profileIds":[1]})", "operator").json_text("message"),
        "Measurement not found");

    auto queued = post(path, R"({"profileIds":[1]})", "operator");
    ASSERT_EQ(queued.status, 200) << queued.body;
    // This route answers with a bare array, while run-missing-analyses puts its jobs in a `jobs`
    // member beside the counts.
    const auto jobs = elements(queued.json());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(text(jobs[0], "runMode"), "EXPERIMENT");
    EXPECT_EQ(text(jobs[0], "jobName"), "Felt-Global default");
    EXPECT_EQ(text(jobs[0], "experimentProfileName"), "Global default");
    EXPECT_EQ(number(jobs[0], "experimentProfileVersion"), 1);
    // The request named no epochs, so 2500 can come only from the profile.
    EXPECT_EQ(number(jobs[0], "epochs"), 2500) << "the profile's training settings";
    auto done = settled(jobs[0]);
    ASSERT_EQ(text(done, "status"), "SUCCEEDED") << text(done, "lastError");
    auto results =
        elements(get(fmt::format("results?mode=EXPERIMENT&measurementId={}", felt), "operator").json());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(text(results[0], "experimentProfileName"), "Global default");
}

TEST_F(BatchAnalysesTest, ASyncedResultFileIsFittedOnItsWholeGridWithTheRoomKeptOut) {
    // A sweep played into a room with a wall 8.4 ms behind the direct sound; and the same file without the
    // stimulus named, which the node fits on the job builder's picks and says why.
    Room room;
    room.wall = true;
    // One measured field feeds both files, so whatever differs between the two outcomes comes from
    // naming the stimulus.
    const RoomField field = measure_room(room);
    const auto kept = synced("m-1", "Room", room_result_file(field, "sweep"));
    const auto unnamed = synced("m-2", "Unnamed", room_result_file(field, std::nullopt));
    auto queued = post("measurements/run-missing-analyses",
                       R"({"computeServerId":1,"epochs":50,"freqMin":300,"freqMax":3500})", "operator");
    const auto jobs = elements(*queued.json().find("jobs"));
    ASSERT_EQ(jobs.size(), 2u);
    // The order of the two jobs is not assumed: the measurement id picks the branch below, and the
    // range check applies to both.
    for (const auto& job : jobs) {
        auto done = settled(job);
        ASSERT_EQ(text(done, "status"), "SUCCEEDED") << text(done, "lastError");
        auto results = get("results?jobId=" + id_text(done), "operator").json();
        ASSERT_EQ(results.as_array()->size(), 1u);
        const auto artifact = json::parse(text(results.as_array()->front(), "artifactJson")).value();
        const auto& room_member = *artifact.find("room");
        for (const auto& f : *artifact.find("freq")->as_array()) {
            EXPECT_GE(f.as_number()->as_double(), 300.0);
            EXPECT_LE(f.as_number()->as_double(), 3500.0);
        }
        if (number(done, "measurementId") == kept) {
            EXPECT_EQ(*room_member.find("kept_out"), json::Value(true));
            // The tolerance accepts 8.1 to 8.7 ms.
            EXPECT_NEAR(room_member.find("later_arrival_ms")->as_number()->as_double(), 8.4, 0.3);
        } else {
            EXPECT_EQ(number(done, "measurementId"), unnamed);
            // Comparing the whole member as text also shows that it holds nothing else, such as an
            // arrival time for a room that was not kept out.
            EXPECT_EQ(
                json::write_compact(room_member),
                R"({"kept_out":false,"reason":"The result file does not say which stimulus was played."})");
        }
    }
}

TEST_F(BatchAnalysesTest, AMeasurementWhoseFileIsNoResultFailsWithTheReason) {
    // Valid JSON, but no measurement data. The upload is still accepted with 200, and the job is
    // queued; the content is judged only when the node builds its data.
    const auto broken = synced("m-1", "Broken", R"({"clientMeasurementId":"m-1"})");
    auto queued =
        post("measurements/run-missing-analyses", R"({"computeServerId":1,"epochs":10})", "operator");
    const auto jobs = elements(*queued.json().find("jobs"));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(number(jobs[0], "measurementId"), broken);
    auto done = settled(jobs[0]);
    EXPECT_EQ(text(done, "status"), "FAILED");
    EXPECT_NE(text(done, "lastError").find("Dataset is missing frequencies."), std::string::npos)
        << text(done, "lastError");
    // The same file gives the same answer: it is not tried again.
    EXPECT_GT(number(done, "maxAttempts"), 1);
    EXPECT_EQ(number(done, "attempts"), 1);
}

TEST_F(BatchAnalysesTest, AJobThatLeavesNoBandToReportFailsInAUsersWordsAndStoresNoResult) {
    // The file is measured from 250 Hz to 2.5 kHz; the job asks for the bands above it.
    const auto felt = synced("m-1", "Felt", synthetic_result_file({}));
    auto queued = post("measurements/run-missing-analyses",
                       R"({"computeServerId":1,"epochs":20,"freqMin":3000,"freqMax":4000})", "operator");
    // The route accepts a range that the file cannot fill: 3000 Hz is already above its last band
    // at 2500. The failure comes from the node.
    ASSERT_EQ(queued.status, 200) << queued.body;
    const auto jobs = elements(*queued.json().find("jobs"));
    ASSERT_EQ(jobs.size(), 1u);
    auto done = settled(jobs[0]);
    EXPECT_EQ(text(done, "status"), "FAILED");
    EXPECT_EQ(text(done, "lastError"), "The measurement holds no frequency inside the analysis range.");
    // The same data give the same answer: it is not tried again.
    EXPECT_GT(number(done, "maxAttempts"), 1);
    EXPECT_EQ(number(done, "attempts"), 1);
    EXPECT_TRUE(elements(get(fmt::format("results?measurementId={}", felt), "operator").json()).empty());
}

TEST_F(BatchAnalysesTest, AMeasurementDeletedForGoodTakesItsJobsAndResultsAlong) {
    const auto felt = synced("m-1", "Felt", synthetic_result_file({}));
    // The second measurement is the control: the deletion must leave its job alone.
    const auto kept = synced("m-2", "Kept", synthetic_result_file({}));
    auto queued = elements(
        *post("measurements/run-missing-analyses", R"({"computeServerId":1,"epochs":20})", "operator")
             .json()
             .find("jobs"));
    ASSERT_EQ(queued.size(), 2u);
    // Both jobs settle before the deletion, so there are results for it to remove and no run is
    // still in progress.
    for (const auto& job : queued) ASSERT_EQ(text(settled(job), "status"), "SUCCEEDED");

    ASSERT_EQ(del(fmt::format("measurements/{}", felt), "operator").status, 200);
    EXPECT_EQ(elements(get(fmt::format("results?measurementId={}", felt), "operator").json()).size(), 1u)
        << "the trash keeps a measurement's analyses";
    // Deleting takes two steps. The first answers 200 and moves the measurement to the trash with
    // its result still readable; this one needs `confirm=true`, answers 204 and removes the rest.
    ASSERT_EQ(del(fmt::format("measurements/{}/permanent?confirm=true", felt), "operator").status, 204);
    EXPECT_EQ(get(fmt::format("results?measurementId={}", felt), "operator").body, "[]");
    // Two jobs were queued and one is left, so the deleted measurement's job went with it.
    const auto jobs = elements(get("jobs", "operator").json());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(number(jobs[0], "measurementId"), kept);

    // The old id must not gain new jobs either: queueing for it is refused as for an id that never
    // existed.
    auto orphan = post("jobs", fmt::format(R"({{"jobName":"x","measurementId":{}}})", felt), "operator");
    EXPECT_EQ(orphan.status, 404);
    EXPECT_EQ(orphan.json_text("message"), "Measurement not found");
}

}  // namespace
}  // namespace kelmo::service::testing
