// Saved results and experiment profiles against a running service: filters, who may read what, the
// impedance exports, and the profile actions by role.

#include <gtest/gtest.h>

#include "json_members.hpp"
#include "service_fixture.hpp"
#include "synthetic_job.hpp"

namespace kelmo::service::testing {
namespace {

class ResultsTest : public ServiceTest {
  protected:
    // Queues a job with the given run mode and waits (each read waits for the service's answer) until the
    // node has settled it; gives its run id.
    std::string run(std::string_view who, std::string_view run_mode) {
        // The body is completed by text: the runMode member goes in right after the opening brace,
        // as in {"runMode":"STANDARD", followed by the rest. This needs a body that starts with
        // the brace and has at least one more member, or the comma would break the JSON.
        auto body = synthetic_job_body({});
        body.insert(1, R"("runMode":")" + std::string(run_mode) + R"(",)");
        auto job = post("jobs", body, who);
        EXPECT_EQ(job.status, 201) << job.body;
        // The cast to a whole number keeps decimals out of the path, giving jobs/12 for the id 12.
        const auto path = "jobs/" + std::to_string(static_cast<long long>(number(job.json(), "id")));
        for (;;) {
            auto now = get(path, who).json();
            // Cuts off the five characters of "jobs/", so jobs/12 becomes run-12.
            if (text(now, "status") == "SUCCEEDED") return "run-" + path.substr(5);
            // Any other status is final without a result, so waiting on would never end. The job's
            // lastError goes into the failure message.
            if (text(now, "status") != "PENDING" && text(now, "status") != "RUNNING") {
                ADD_FAILURE() << text(now, "status") << ": " << text(now, "lastError");
                return "";
            }
        }
    }
};

TEST_F(ResultsTest, ResultsAreTheOwnersAndExperimentResultsOnlyForExperimentRoles) {
    // The order of these runs matters: the unfiltered list is expected newest first, so the
    // experiment comes before the standard run.
    const auto standard = run("operator", "STANDARD");
    const auto experiment = run("operator", "EXPERIMENT");
    const auto viewers = run("viewer", "STANDARD");
    struct Case {
        std::string path;
        const char* who;
        int status;
        std::vector<std::string> runs;  // for lists
    };
    // The jobId filter takes the id after the four characters of "run-". Filtering by another
    // user's job gives an empty list, not a refusal, while naming another user's result in the
    // path gives 404, for a manager as well. Asking for experiment results without the right to
    // them is refused outright with 403.
    const Case cases[] = {
        {"results", "operator", 200, {experiment, standard}},
        {"results?mode=STANDARD", "operator", 200, {standard}},
        {"results?mode=EXPERIMENT", "operator", 200, {experiment}},
        {"results?jobId=" + standard.substr(4), "operator", 200, {standard}},
        {"results?jobId=" + viewers.substr(4), "operator", 200, {}},
        {"results?measurementId=5", "operator", 200, {}},
        {"results?mode=EXPERIMENT", "viewer", 403, {}},
        {"results", "viewer", 200, {viewers}},
        {"results/" + standard, "operator", 200, {}},
        {"results/" + experiment, "manager", 404, {}},
        {"results/" + standard, "viewer", 404, {}},
        {"results/run-999", "operator", 404, {}},
        {"results", "", 401, {}},
    };
    for (const auto& c : cases) {
        auto reply = get(c.path, c.who);
        ASSERT_EQ(reply.status, c.status) << c.path << " " << c.who << ": " << reply.body;
        // Refusals and single results have no list to compare. The prefix ends in a slash, so
        // filtered lists such as results?mode=STANDARD go on to the comparison.
        if (c.status != 200 || c.path.starts_with("results/")) continue;
        std::vector<std::string> runs;
        // Kept in a variable because the loop walks an array inside it; a temporary would be gone
        // before the first step.
        const auto listed = reply.json();
        for (const auto& r : *listed.as_array()) runs.push_back(text(r, "runId"));
        // Compares the order as well as the ids.
        EXPECT_EQ(runs, c.runs) << c.path << " " << c.who;
    }
    EXPECT_EQ(get("results/" + standard, "viewer").json_text("message"), "Result not found");
    EXPECT_EQ(post("jobs", R"({"jobName":"x","runMode":"EXPERIMENT"})", "viewer").status, 403)
        << "a user may not queue experiment runs whose results they may not read";
}

TEST_F(ResultsTest, NoImpedanceExportFormatIsOffered) {
    const auto standard = run("operator", "STANDARD");
    EXPECT_EQ(get("results/export-profiles?kind=impedance", "operator").body, "[]");
    EXPECT_EQ(get("results/export-profiles", "viewer").body, "[]");
    // The owner may see the result, so the unknown profile is what gets refused, with 400. The
    // viewer asks for the same export below and gets 404, so the answer does not go past the
    // result they may not see.
    auto refused = get("results/" + standard + "/exports/impedance?profile=treble", "operator");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json_text("message"), "Export profile 'treble' is not available");
    EXPECT_EQ(get("results/" + standard + "/exports/impedance?profile=treble", "viewer").status, 404);
}

class ProfilesTest : public ServiceTest {};

TEST_F(ProfilesTest, ANewServiceHasOneBuiltInGlobalDefaultWithTheTrainingDefaults) {
    auto list = get("experiment-profiles", "operator");
    ASSERT_EQ(list.status, 200) << list.body;
    const auto profiles = list.json();
    ASSERT_EQ(profiles.as_array()->size(), 1u);
    const auto& profile = profiles.as_array()->front();
    EXPECT_EQ(text(profile, "name"), "Global default");
    EXPECT_EQ(text(profile, "scope"), "BUILTIN");
    EXPECT_EQ(profile.find("isGlobalDefault")->storage(), json::Value(true).storage());
    EXPECT_EQ(number(profile, "configVersion"), 1);
    // configJson is a string that itself holds JSON, so it has to be parsed a second time before
    // its members can be read.
    auto config = json::parse(text(profile, "configJson"));
    ASSERT_TRUE(config);
    const auto* training = config->find("training");
    ASSERT_NE(training, nullptr);
    EXPECT_EQ(number(*training, "epochs"), 2500);
    EXPECT_EQ(number(*training, "learningRate"), 0.001);
    EXPECT_EQ(number(*training, "freqMin"), 125);
    EXPECT_EQ(number(*training, "freqMax"), 4000);
    EXPECT_EQ(number(*training, "targetFrequencyCount"), 200);
}

TEST_F(ProfilesTest, ProfileActionsFollowTheRolesRights) {
    const std::string builtin = "1";
    // A copy is CUSTOM even though its source is built in, and its name is trimmed.
    auto custom = post("experiment-profiles/1/copy", R"({"name":"  Night sweep "})", "operator");
    ASSERT_EQ(custom.status, 201) << custom.body;
    EXPECT_EQ(custom.json_text("name"), "Night sweep");
    EXPECT_EQ(custom.json_text("scope"), "CUSTOM");
    const auto id = std::to_string(static_cast<long long>(number(custom.json(), "id")));
    // Sent by three rows of the table below, of which just the operator's save of the custom
    // profile is accepted. The name stays the same, so the profile can still be found by it
    // afterwards.
    const std::string edit =
        R"({"name":"Night sweep","description":"Runs overnight","autoRunEnabled":true,"configJson":"{}"})";

    struct Case {
        const char* what;
        const char* method;
        std::string path;
        std::string body;
        const char* who;
        int status;
        const char* details;
    };
    // The rows run in this order against one service and depend on it. The built-in profile cannot
    // be archived while it is the global default; once the manager has made the custom one the
    // default, the same archiving succeeds, and the archived profile can then no longer be made
    // the default. An operator may save the custom profile but neither change nor archive the
    // built-in one, nor choose the default.
    const Case cases[] = {
        {"a user lists", "GET", "experiment-profiles", "", "viewer", 403, ""},
        {"a user copies", "POST", "experiment-profiles/1/copy", "{}", "viewer", 403, ""},
        {"unknown profile", "PUT", "experiment-profiles/77", edit, "operator", 404, ""},
        {"operator saves built-in", "PUT", "experiment-profiles/" + builtin, edit, "operator", 403,
         "Only a manager or administrator may change a built-in profile."},
        {"nameless save", "PUT", "experiment-profiles/" + id, R"({"name":"  "})", "operator", 400,
         "A profile needs a name."},
        {"operator saves custom", "PUT", "experiment-profiles/" + id, edit, "operator", 200, ""},
        {"manager saves built-in", "PUT", "experiment-profiles/" + builtin,
         R"({"name":"Global default","configJson":"{\"training\":{\"epochs\":300}}"})", "manager", 200, ""},
        {"operator sets default", "PATCH", "experiment-profiles/" + id + "/global-default", "", "operator",
         403, "Only a manager or administrator may set the global default."},
        {"archive the default", "PATCH", "experiment-profiles/" + builtin + "/archive", "", "admin", 409,
         "The global default profile cannot be archived."},
        {"manager sets default", "PATCH", "experiment-profiles/" + id + "/global-default", "", "manager", 200,
         ""},
        {"operator archives built-in", "PATCH", "experiment-profiles/" + builtin + "/archive", "", "operator",
         403, ""},
        {"manager archives built-in", "PATCH", "experiment-profiles/" + builtin + "/archive", "", "manager",
         200, ""},
        {"archived cannot lead", "PATCH", "experiment-profiles/" + builtin + "/global-default", "", "admin",
         409, "An archived profile cannot be the global default."},
    };
    for (const auto& c : cases) {
        auto reply = send(c.method, c.path, c.body, c.who);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        EXPECT_EQ(reply.json_text("details"), c.details) << c.what;
    }

    // Filed by name so that the checks do not depend on the order of the list; at() throws if a
    // profile is missing.
    std::map<std::string, json::Value> by_name;
    const auto profiles = get("experiment-profiles", "operator").json();
    for (const auto& p : *profiles.as_array()) by_name[text(p, "name")] = p;
    const auto& night = by_name.at("Night sweep");
    // The copy started at version 1 and its one accepted save made it 2. Becoming the global
    // default afterwards did not raise it.
    EXPECT_EQ(number(night, "configVersion"), 2) << "one save";
    EXPECT_EQ(text(night, "description"), "Runs overnight");
    EXPECT_EQ(night.find("isGlobalDefault")->storage(), json::Value(true).storage());
    const auto& global = by_name.at("Global default");
    // Raised from 1 to 2 by the manager's save; losing the default and being archived left it
    // alone.
    EXPECT_EQ(number(global, "configVersion"), 2);
    EXPECT_EQ(global.find("isGlobalDefault")->storage(), json::Value(false).storage())
        << "one global default";
    EXPECT_FALSE(text(global, "archivedAt").empty());
    // The text comes back as it was sent, once the escapes of the outer JSON are undone.
    EXPECT_EQ(text(global, "configJson"), R"({"training":{"epochs":300}})");

    // Without a name the copy is called after its source. Its version starts at 1 again, although
    // the source is at 2.
    auto unnamed = post("experiment-profiles/" + id + "/copy", "{}", "operator");
    EXPECT_EQ(unnamed.json_text("name"), "Copy of Night sweep");
    EXPECT_EQ(number(unnamed.json(), "configVersion"), 1);
}

}  // namespace
}  // namespace kelmo::service::testing
