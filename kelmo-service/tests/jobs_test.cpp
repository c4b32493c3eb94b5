// Analysis jobs against a running service: creating, reading, cancelling, the queue summary, the compute
// node list, the event stream, and jobs run by the local node to their result.

#include <gtest/gtest.h>

#include "job_events_client.hpp"
#include "job_store.hpp"
#include "json_members.hpp"
#include "kelmo/service/db.hpp"
#include "kelmo/service/folder.hpp"
#include "service_fixture.hpp"
#include "synthetic_job.hpp"

namespace kelmo::service::testing {
namespace {

// A job for a node this service does not run: it waits in the queue for as long as the test needs.
std::string parked_body(const std::string& name = "parked") {
    SyntheticJob job;
    job.compute_server_id = 99;
    job.job_name = name;
    return synthetic_job_body(job);
}

// A job the node works on for many seconds even on an idle machine: the estimate's work grows with the
// frequencies it fits, and the number of epochs caps it only. The cancel and stop tests need it still running
// after a restart, so it is made long by its work, which a busy machine stretches as much as it stretches
// the test.
SyntheticJob long_running_job() {
    SyntheticJob job;
    // The defaults are dropped first, so the list holds exactly the whole numbers from 200 to
    // 5000, which is 4801 frequencies to fit.
    job.frequencies.clear();
    for (int f = 200; f <= 5000; ++f) job.frequencies.push_back(f);
    // This is the largest number of epochs the service accepts; 1000001 is refused with 400, and
    // the job would never be queued.
    job.epochs = 1'000'000;
    return job;
}

class JobsTest : public ServiceTest {
  protected:
    // Posts the body as the given user and returns the record in the reply. It checks the status
    // with EXPECT because a gtest ASSERT returns without a value, which a function with a result
    // does not allow. After a refusal the test therefore goes on with the refusal's JSON, where a
    // missing id reads as -1.
    json::Value create(const std::string& body, std::string_view who) {
        auto reply = post("jobs", body, who);
        EXPECT_EQ(reply.status, 201) << reply.body;
        return reply.json();
    }
    // Ends the user's session in the service's own database, as if its lifetime had run out.
    void expire_sessions_of(std::string_view username) {
        // The running service keeps its own hold on the same file, so this is a second connection
        // to it and the change reaches the service through the database alone.
        auto db = Db::open(folder() / kDatabaseFile);
        ASSERT_TRUE(db) << db.error().message();
        auto done = (*db)->transaction([&](Connection& sql) {
            return sql.run(
                "UPDATE sessions SET expires_at_ms = 1 WHERE user_id = (SELECT id FROM users WHERE username "
                "= ?)",
                username);
        });
        // At least one row must have changed. For a user with no session the update succeeds with
        // 0 rows, and the caller would then wait for an expiry that was never set.
        ASSERT_TRUE(done && *done > 0);
    }
};

TEST_F(JobsTest, JobBodiesWhoseListsDisagreeWithTheFrequenciesAreRefused) {
    struct Case {
        const char* body;
        const char* details;
    };
    // Each body is paired with the exact details text it must give. The two column numbers count
    // characters from 1: in the body with 1e999 column 27 is the last digit of that number, and in
    // the cut-off body column 26 is the last character there is. In the body that names
    // frequencies twice the later list counts: two frequencies against one impedance value are
    // refused, while the earlier list of one would have matched. The last five bodies have no
    // frequencies and are still answered about the field that is wrong.
    const Case cases[] = {
        {"[1, 2]", "A job body is required."},
        {R"({"frequencies": []})", "frequencies must be a non-empty list of numbers."},
        {R"({"frequencies": [500, null]})", "frequencies must be a non-empty list of numbers."},
        {R"({"frequencies": [500, 1000], "coordinates": [[[0, 0], [0, 0]]]})",
         "coordinates must hold three lists per position, one number per frequency."},
        {R"({"frequencies": [500], "coordinates": [[[0], [0], [null]]]})",
         "coordinates must hold three lists per position, one number per frequency."},
        {R"({"frequencies": [500], "coordinates": [[[0], [0], [0]]], "pressures": []})",
         "pressures must hold a real and an imaginary list per position, one number per frequency."},
        {R"({"frequencies": [500], "coordinates": [[[0], [0], [0]]], "pressures": [[[1], [1, 2]]]})",
         "pressures must hold a real and an imaginary list per position, one number per frequency."},
        {R"({"frequencies": [500], "surfaceVertices": [[0, 0]]})",
         "surfaceVertices must hold three numbers each."},
        {R"({"frequencies": [500], "referenceImpedanceReal": [1, 2]})",
         "referenceImpedanceReal must hold one number per frequency."},
        {R"({"frequencies": [500], "referenceImpedanceImag": [null]})",
         "referenceImpedanceImag must hold one number per frequency."},
        {R"({"frequencies": [500, "1000"]})", "frequencies must be a non-empty list of numbers."},
        {R"({"frequencies": [500, 1e999]})", "frequencies: number out of range at line 1 column 27"},
        {R"({"frequencies": [500, 1000)", "frequencies: EOF while parsing a list at line 1 column 26"},
        {R"({"frequencies": [500], "coordinates": [[[0], [0], [{"x": 0}]]]})",
         "coordinates must hold three lists per position, one number per frequency."},
        {R"({"frequencies": [500], "frequencies": [500, 1000], "referenceImpedanceReal": [1]})",
         "referenceImpedanceReal must hold one number per frequency."},
        {R"({"jobName": "x", "epochs": 2.5})", "epochs must be a whole number from 1 to 1000000."},
        {R"({"jobName": "x", "epochs": 0})", "epochs must be a whole number from 1 to 1000000."},
        {R"({"jobName": "x", "epochs": 1000001})", "epochs must be a whole number from 1 to 1000000."},
        {R"({"jobName": "x", "maxAttempts": 0})", "maxAttempts must be a whole number from 1 to 10."},
        {R"({"jobName": "x", "runMode": "NIGHTLY"})", "runMode must be STANDARD or EXPERIMENT."},
    };
    for (const auto& c : cases) {
        auto reply = post("jobs", c.body, "operator");
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(reply.json_text("message"), "Bad request") << c.body;
        EXPECT_EQ(reply.json_text("details"), c.details) << c.body;
    }
    EXPECT_EQ(get("jobs", "operator").body, "[]") << "nothing refused was queued";
}

TEST_F(JobsTest, ANewJobIsItsOwnersToReadAndAnAdministratorsToo) {
    auto job = create(parked_body(), "operator");
    EXPECT_EQ(text(job, "status"), "PENDING");
    EXPECT_EQ(text(job, "runMode"), "STANDARD");
    EXPECT_EQ(text(job, "jobName"), "parked");
    EXPECT_EQ(text(job, "ownerUsername"), "operator");
    EXPECT_EQ(number(job, "version"), 1);
    EXPECT_EQ(number(job, "progress"), 0);
    EXPECT_EQ(number(job, "maxAttempts"), 3);
    EXPECT_TRUE(is_null(job, "computeServerName")) << "node 99 is none of this service's";
    EXPECT_EQ(job.find("pressures"), nullptr) << "the record carries no data lists";
    // The two times are equal because nothing has changed the record since it was created, which
    // also fits its version of 1.
    EXPECT_EQ(text(job, "createdAt"), text(job, "updatedAt"));

    const auto path = "jobs/" + id_text(job);
    struct Case {
        const char* who;
        int status;
        std::size_t listed;
    };
    // Reading by id and listing follow different rules. An administrator may read the operator's
    // job by its path, but the plain list holds the caller's own jobs, so it stays empty for the
    // administrator. The viewer gets 404 and not 403, so the answer does not give away that the
    // job exists.
    for (const auto& c : {Case{"operator", 200, 1}, Case{"admin", 200, 0}, Case{"viewer", 404, 0}}) {
        auto one = get(path, c.who);
        EXPECT_EQ(one.status, c.status) << c.who;
        if (c.status == 404) {
            EXPECT_EQ(one.json_text("message"), "Job not found");
        }
        EXPECT_EQ(get("jobs", c.who).json().as_array()->size(), c.listed) << c.who;
    }
    EXPECT_EQ(get("jobs?status=PENDING", "operator").json().as_array()->size(), 1u);
    EXPECT_EQ(get("jobs?status=RUNNING", "operator").json().as_array()->size(), 0u);
    EXPECT_EQ(get("jobs").status, 401);
}

TEST_F(JobsTest, CancelEndsAWaitingJobAndRefusesAFinishedOne) {
    auto job = create(parked_body(), "operator");
    const auto path = "jobs/" + id_text(job) + "/cancel";
    // The viewer tries while the job is still waiting, so the 404 can come only from whose job it
    // is and not from its state. The version of 2 after the owner's cancel shows that this attempt
    // left the record unchanged.
    EXPECT_EQ(post(path, R"({"reason":"Cancelled from desktop app"})", "viewer").status, 404);

    auto cancelled = post(path, R"({"reason":"Cancelled from desktop app"})", "operator");
    ASSERT_EQ(cancelled.status, 200) << cancelled.body;
    EXPECT_EQ(cancelled.json_text("status"), "CANCELLED");
    EXPECT_EQ(cancelled.json_text("cancelReason"), "Cancelled from desktop app");
    EXPECT_EQ(number(cancelled.json(), "version"), 2);
    EXPECT_FALSE(is_null(cancelled.json(), "finishedAt"));

    // The state is checked before anything is written: a second cancel by the same owner is a
    // conflict, not a repeated success.
    auto again = post(path, "{}", "operator");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.json_text("details"), "The job has already finished.");
}

TEST_F(JobsTest, TheQueueSummaryCountsOneModeOnOneNodeAndGivesEachUserJobItsPlace) {
    auto first = create(parked_body("first"), "viewer");
    auto second = create(parked_body("second"), "operator");
    auto third = create(parked_body("third"), "operator");
    post("jobs/" + id_text(first) + "/cancel", "{}", "viewer");  // leaves the queue: nobody waits behind it
    create(parked_body("fourth"), "viewer");

    // After the cancel three jobs wait on node 99, in the order second, third, fourth. The count
    // covers all users, while userJobs lists just the caller's two. Second has nobody ahead and
    // third has one. If the cancelled job still counted, the total would be 4 and the places 1 and
    // 2.
    auto summary = get("jobs/queue-summary?runMode=STANDARD&computeServerId=99", "operator").json();
    EXPECT_EQ(number(summary, "runningCount"), 0);
    EXPECT_EQ(number(summary, "queuedCount"), 3);
    const auto& mine = *summary.find("userJobs")->as_array();
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(number(mine[0], "jobId"), number(second, "id"));
    EXPECT_EQ(number(mine[0], "positionAhead"), 0);
    EXPECT_EQ(number(mine[1], "jobId"), number(third, "id"));
    EXPECT_EQ(number(mine[1], "positionAhead"), 1);

    // The parked jobs are STANDARD jobs on node 99, so asking for the other mode, or for node 1,
    // must each leave them out. Either parameter may be given without the other.
    for (const char* other :
         {"jobs/queue-summary?runMode=EXPERIMENT", "jobs/queue-summary?computeServerId=1"}) {
        auto empty = get(other, "operator").json();
        EXPECT_EQ(number(empty, "queuedCount"), 0) << other;
        EXPECT_TRUE(empty.find("userJobs")->as_array()->empty()) << other;
    }
}

TEST_F(JobsTest, TheLocalNodeIsListedForAdministratorsAndOfferedToEveryUser) {
    // The replies are compared as whole texts, so the order of the members and the absence of
    // spaces are part of what is checked.
    const std::string local = R"([{"id":1,"name":"local-cpu","status":"NORMAL"}])";
    struct Case {
        const char* path;
        const char* who;
        int status;
        std::string body;
    };
    // The full list is refused to the operator with 403, while the available one answers ordinary
    // users with the same content. A status filter that fits no node gives an empty list and no
    // error.
    const Case cases[] = {
        {"compute-servers", "admin", 200, local},
        {"compute-servers", "operator", 403, R"({"status":403,"message":"Access denied"})"},
        {"compute-servers/available", "viewer", 200, local},
        {"compute-servers/available?status=NORMAL", "operator", 200, local},
        {"compute-servers/available?status=OFFLINE", "operator", 200, "[]"},
        {"compute-servers/available", "", 401, R"({"status":401,"message":"Authentication required"})"},
    };
    for (const auto& c : cases) {
        auto reply = get(c.path, c.who);
        EXPECT_EQ(reply.status, c.status) << c.path << " " << c.who;
        EXPECT_EQ(reply.body, c.body) << c.path << " " << c.who;
    }
}

TEST_F(JobsTest, TheEventStreamTellsTheOwnerOfEachChangeAndNobodyElse) {
    JobEventsClient mine(port(), token("operator"));
    JobEventsClient theirs(port(), token("viewer"));
    // Both streams must be connected before the first job is created, or its events could go out
    // before anyone listens and the waits below would miss them.
    ASSERT_TRUE(mine.wait_connected());
    ASSERT_TRUE(theirs.wait_connected());
    EXPECT_EQ(mine.blocks().front(), "event: connected\ndata: {}\n");

    auto job = create(parked_body(), "operator");
    post("jobs/" + id_text(job) + "/cancel", "{}", "operator");
    // The cancel has already been posted when this wait begins, so the match by id has to give the
    // earlier of the job's two events: version 1 and PENDING, not version 2.
    auto created =
        mine.wait_for_job([&](const json::Value& j) { return number(j, "id") == number(job, "id"); });
    EXPECT_EQ(text(created, "status"), "PENDING");
    EXPECT_EQ(number(created, "version"), 1);
    auto cancelled =
        mine.wait_for_job([&](const json::Value& j) { return text(j, "status") == "CANCELLED"; });
    EXPECT_EQ(number(cancelled, "version"), 2);

    // The viewer's own job comes after the operator's in the viewer's stream: had the operator's been sent
    // there, it would have arrived first.
    auto own = create(parked_body("own"), "viewer");
    // The condition accepts any job, so this returns the first one the viewer's stream delivers.
    auto first_seen = theirs.wait_for_job([](const json::Value&) { return true; });
    EXPECT_EQ(number(first_seen, "id"), number(own, "id"));
}

TEST_F(JobsTest, TheEventStreamEndsWithItsSessionAndIsThenRefused) {
    struct Case {
        const char* how;
        std::function<void()> end_session;
        const char* refusal;
    };
    // The two sessions end in different ways. A logout goes through the service, which can act on
    // it at once. The expiry is written straight into the database, so the service has to notice
    // by itself that the session behind an open stream has run out.
    const Case cases[] = {
        {"logout", [&] { EXPECT_EQ(post("auth/logout", "", "operator").status, 204); },
         "Authentication required"},
        {"expiry", [&] { expire_sessions_of("viewer"); }, "Session expired"},
    };
    // Users and cases are paired by index, and the actions above name the same users, so both
    // lists must keep the same order. With a user for each case, the logout leaves the session
    // needed for the expiry untouched.
    const char* users[] = {"operator", "viewer"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The token is kept because the second connection must present the very session that was
        // ended, not a new one.
        const std::string session = token(users[i]);
        JobEventsClient stream(port(), session);
        ASSERT_TRUE(stream.wait_connected()) << c.how;
        c.end_session();
        EXPECT_TRUE(stream.wait_ended()) << c.how;

        JobEventsClient refused(port(), session);
        EXPECT_EQ(refused.wait_for_status(), 401) << c.how;
        EXPECT_TRUE(refused.wait_ended()) << c.how;
        // The status is 401 in both cases and only the text tells them apart: a logged-out session
        // is treated as no login, an expired one is named as such.
        EXPECT_NE(refused.body().find(c.refusal), std::string::npos) << c.how << ": " << refused.body();
    }
}

TEST_F(JobsTest, AJobRunsOnTheLocalNodeWithItsProgressToAResultWithTheEstimate) {
    // The stream is opened before the job is posted, because the fitting step is a passing state
    // that a later subscriber could miss.
    JobEventsClient events(port(), token("operator"));
    ASSERT_TRUE(events.wait_connected());
    auto job = create(synthetic_job_body({}), "operator");
    EXPECT_EQ(text(job, "computeServerName"), "local-cpu");
    const auto id = number(job, "id");
    auto fitting = events.wait_for_job([&](const json::Value& j) {
        return number(j, "id") == id && text(j, "statusInfo") == "Fitting the surface impedance";
    });
    EXPECT_EQ(text(fitting, "status"), "RUNNING");
    EXPECT_LT(number(fitting, "progress"), 100);
    // This condition is also true of a PENDING job, so it may be used only after the wait above
    // has seen the job running. Taken first, it would match the event of the job's creation and
    // the check for SUCCEEDED would fail.
    auto done = events.wait_for_job(
        [&](const json::Value& j) { return number(j, "id") == id && text(j, "status") != "RUNNING"; });
    ASSERT_EQ(text(done, "status"), "SUCCEEDED") << text(done, "lastError");
    EXPECT_EQ(number(done, "progress"), 100);

    auto results = get("results?jobId=" + id_text(job), "operator").json();
    // The size has to be settled by an ASSERT, since taking the front of an empty array below
    // would be undefined behaviour.
    ASSERT_EQ(results.as_array()->size(), 1u);
    const auto& result = results.as_array()->front();
    EXPECT_EQ(text(result, "runId"), "run-" + id_text(job));
    EXPECT_EQ(text(result, "runMode"), "STANDARD");
    EXPECT_EQ(text(result, "dataFile"), "batch.json");
    // The artifact is a JSON document stored as a text inside the result's own JSON, so it needs a
    // second parse before its members can be looked up.
    auto artifact = json::parse(text(result, "artifactJson"));
    ASSERT_TRUE(artifact);
    for (const char* key :
         {"freq", "impedance_est", "absorption_est", "absorption_est_1_3_oct", "residual", "source_position"})
        EXPECT_NE(artifact->find(key), nullptr) << key;
    EXPECT_EQ(artifact->find("freq")->as_array()->size(), 6u);
    // A body without a measurement: its own picks, and the artifact says the room was not kept out.
    EXPECT_EQ(json::write_compact(*artifact->find("room")),
              R"({"kept_out":false,"reason":"The job names no measurement."})");
    EXPECT_NE(artifact->find("impedance_est")->find("real"), nullptr);
    EXPECT_NE(artifact->find("absorption_est_1_3_oct")->find("values"), nullptr);
}

TEST_F(JobsTest, AJobPostedThroughASecondServiceOfTheFolderRunsOnTheFirstsNode) {
    // The fixture's service was started on this folder first and so holds its compute node. The
    // second process can accept the job but has no node to run it; the job reaches the first
    // service through the folder they share.
    ServiceProcess second(folder());
    ASSERT_TRUE(second.start()) << second.failure();
    JobEventsClient events(port(), token("operator"));
    ASSERT_TRUE(events.wait_connected());
    // The helper for tokens belongs to the fixture, so the test logs in at the second service
    // itself. The stream stays on the first, which has to report a job it never received by
    // request.
    const auto session = send_request(second.port(), "POST", "/api/v1/auth/login",
                                      credentials("operator", password("operator")))
                             .json_text("jwtToken");
    SyntheticJob small;
    small.epochs = 2;
    auto posted = send_request(second.port(), "POST", "/api/v1/jobs", synthetic_job_body(small), session);
    ASSERT_EQ(posted.status, 201) << posted.body;
    const auto id = number(posted.json(), "id");
    // No earlier wait has seen the job running, so the condition must pass over PENDING as well as
    // RUNNING. A plain test for "not RUNNING" would stop at the job's first event.
    auto done = events.wait_for_job(
        [&](const json::Value& j) { return number(j, "id") == id && !is_waiting(text(j, "status")); });
    EXPECT_EQ(text(done, "status"), "SUCCEEDED") << text(done, "lastError");
}

TEST_F(JobsTest, JobsWithoutUsablePressuresFailWithAClearErrorAndNoResult) {
    struct Case {
        const char* what;
        SyntheticJob job;
    };
    // Both jobs are well formed and accepted with 201, so the failure comes from the run itself
    // and not from the checks on the body.
    SyntheticJob silent;
    silent.pressure_scale = 0;
    SyntheticJob one_microphone;
    one_microphone.microphones = 1;
    for (const auto& c : {Case{"all zero", silent}, Case{"one microphone", one_microphone}}) {
        auto job = create(synthetic_job_body(c.job), "operator");
        json::Value settled;
        for (;;) {  // the node settles it; each read waits for the service's answer
            settled = get("jobs/" + id_text(job), "operator").json();
            if (text(settled, "status") != "PENDING" && text(settled, "status") != "RUNNING") break;
        }
        EXPECT_EQ(text(settled, "status"), "FAILED") << c.what;
        EXPECT_FALSE(text(settled, "lastError").empty()) << c.what;
        // A new job is allowed three attempts by default. Stopping at one shows that this kind of
        // failure is final and not put back into the queue.
        EXPECT_EQ(number(settled, "attempts"), 1) << c.what;  // the same data give the same answer
        EXPECT_EQ(get("results?jobId=" + id_text(job), "operator").body, "[]") << c.what;
    }
}

TEST_F(JobsTest, CancellingARunningJobAsksItToStopAndItEndsCancelled) {
    JobEventsClient events(port(), token("operator"));
    ASSERT_TRUE(events.wait_connected());
    const SyntheticJob long_job = long_running_job();
    auto job = create(synthetic_job_body(long_job), "operator");
    const auto id = number(job, "id");
    // The cancel must meet a running job. One that still waits is ended at once by the cancel
    // itself, and the reply would then say CANCELLED where RUNNING is expected below.
    events.wait_for_job(
        [&](const json::Value& j) { return number(j, "id") == id && text(j, "status") == "RUNNING"; });

    auto asked =
        post("jobs/" + id_text(job) + "/cancel", R"({"reason":"Cancelled from desktop app"})", "operator");
    ASSERT_EQ(asked.status, 200) << asked.body;
    // For a running job the cancel is only a request: the reply still says RUNNING and carries the
    // time of the request, and the node ends the job later. The change is therefore awaited on the
    // stream.
    EXPECT_EQ(asked.json_text("status"), "RUNNING");
    EXPECT_FALSE(asked.json_text("cancelRequestedAt").empty());
    auto done = events.wait_for_job(
        [&](const json::Value& j) { return number(j, "id") == id && text(j, "status") != "RUNNING"; });
    EXPECT_EQ(text(done, "status"), "CANCELLED");
}

TEST_F(JobsTest, StopAndKillLeaveNoStreamOpenAndNoJobLost) {
    const SyntheticJob long_job = long_running_job();
    auto job = create(synthetic_job_body(long_job), "operator");
    const auto path = "jobs/" + id_text(job);
    {
        JobEventsClient events(port(), token("operator"));
        ASSERT_TRUE(events.wait_connected());
        // This test creates a single job, so the status is enough and no id has to be compared.
        events.wait_for_job([&](const json::Value& j) { return text(j, "status") == "RUNNING"; });
        restart();  // waits for the old process: an open stream or a busy worker would hold it up
        EXPECT_TRUE(events.wait_ended());
    }
    // Stopped cleanly, the job ran again from the queue without a failed attempt.
    auto again = get(path, "operator").json();
    EXPECT_EQ(number(again, "attempts"), 0);

    JobEventsClient events(port(), token("operator"));
    ASSERT_TRUE(events.wait_connected());
    // The kill has to interrupt a run, or there would be no attempt to count. The wait is skipped
    // if the read above already found the job running.
    if (text(again, "status") != "RUNNING")
        events.wait_for_job([&](const json::Value& j) { return text(j, "status") == "RUNNING"; });
    kill_and_restart();
    // Attempts count failed runs and not starts: the run stopped by the restart left 0, and the
    // killed one makes it 1. That is below the limit of three, so the job goes back to the queue
    // and, by the time of this read, may be waiting or already running again.
    auto killed = get(path, "operator").json();
    EXPECT_EQ(number(killed, "attempts"), 1) << "a run cut short by a kill counts as a failed attempt";
    EXPECT_EQ(text(killed, "lastError"), "The service stopped while the job was running.");
    EXPECT_TRUE(text(killed, "status") == "PENDING" || text(killed, "status") == "RUNNING")
        << text(killed, "status");
    // Either state accepts a cancel with 200, so the check does not depend on which one the read
    // found. It also keeps the long job from running on.
    EXPECT_EQ(post(path + "/cancel", "{}", "operator").status, 200);
}

TEST_F(JobsTest, ClearingStandardAnalysesDeletesOnlyTheUsersStandardJobsAndResults) {
    auto done = create(synthetic_job_body({}), "operator");
    create(parked_body(), "operator");
    create(parked_body(), "viewer");
    // The job must have succeeded before the clearing, or there would be no result to count. The
    // ASSERT ends the loop if the job fails or is cancelled, as it would never reach SUCCEEDED
    // then.
    for (;;) {
        auto job = get("jobs/" + id_text(done), "operator").json();
        if (text(job, "status") == "SUCCEEDED") break;
        ASSERT_TRUE(text(job, "status") == "PENDING" || text(job, "status") == "RUNNING")
            << text(job, "lastError");
    }
    auto cleared = del("measurements/standard-analyses", "operator");
    ASSERT_EQ(cleared.status, 200) << cleared.body;
    // The two jobs are the operator's finished one and the parked one, which shows that waiting
    // jobs are deleted too. Only the finished one had a result. The viewer's parked job is not in
    // the count and is still listed below.
    EXPECT_EQ(cleared.body, R"({"deletedJobsCount":2,"deletedResultsCount":1})");
    EXPECT_EQ(get("jobs", "operator").body, "[]");
    EXPECT_EQ(get("results", "operator").body, "[]");
    EXPECT_EQ(get("jobs", "viewer").json().as_array()->size(), 1u);
}

}  // namespace
}  // namespace kelmo::service::testing
