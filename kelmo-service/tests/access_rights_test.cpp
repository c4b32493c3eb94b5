// Who may reach what of another user's: jobs on a measurement, the stored files records name, and the
// deletion of accounts, each route tried with every kind of caller. "operator" owns a project shared with
// "manager" as contributor and "viewer" as viewer; "stranger" is in none of it; "admin" sees everything;
// "" sends no token.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data_fixture.hpp"

namespace kelmo::service::testing {
namespace {

// Position in this array is the key to the status tables below: the number at index 3 of a row is
// what "stranger" gets, and the one at index 5 what a request without a session gets. Adding or
// moving a caller therefore means changing the rows of all three tables with it.
constexpr const char* kCallers[] = {"operator", "manager", "viewer", "stranger", "admin", ""};

// A stored path as a query value.
std::string query_path(std::string_view path) {
    // Only the slash is escaped, so "operator/panel.json" becomes "operator%2Fpanel.json". A path
    // with a space, '&' or '%' would need more than this.
    std::string out;
    for (char c : path) out += c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
}

class AccessRightsTest : public DataTest {
  protected:
    void SetUp() override {
        DataTest::SetUp();
        // A fatal assertion leaves only the function it stands in, so a base SetUp that failed
        // still returns here. Without this check the steps below would send requests to a service
        // that may not be running.
        if (HasFatalFailure()) return;
        add_account("stranger", "USER");
        // The files are stored before the record because a record may name only a stored file that
        // its writer can read. The secret ends up as "operator/private/secret.txt", and no record
        // names it.
        upload("operator", "panel.json", "");
        upload("operator", "secret.txt", "private");
        project = make_project("Shared", "operator");
        share(project, "manager", "CONTRIBUTOR");
        share(project, "viewer", "VIEWER");
        auto created =
            post("measurements",
                 fmt::format(R"({{"title":"Hall","projectId":{},"sourceDataPath":"operator/panel.json"}})",
                             project),
                 "operator");
        ASSERT_EQ(created.status, 201) << created.body;
        shared = number_of(created.json(), "id");
        own = make_measurement("Private room", "operator");
    }

    // Stores a text such as "operator's panel.json", whose "'s " lets a later read be told from an
    // error answer. An empty folder leaves the part out, and the file lands directly under the
    // user's name. The assertion ends only this helper, so a caller goes on after a failed upload,
    // with the test already marked as failed.
    void upload(std::string_view who, std::string_view name, std::string_view folder) {
        std::vector<SentPart> parts = {
            {"file", fmt::format("{}'s {}", who, name), std::string(name), "text/plain"}};
        if (!folder.empty()) parts.push_back({"folder", std::string(folder), "", ""});
        auto reply = form("files/upload", parts, who);
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    std::int64_t project = 0;
    std::int64_t shared = 0;
    std::int64_t own = 0;
};

TEST_F(AccessRightsTest, AJobNeedsTheRightToSeeItsMeasurementAndAnythingElseAnswersAsForNone) {
    struct Case {
        const char* measurement;
        std::int64_t id;
        int statuses[std::size(kCallers)];
    };
    // The role of viewer is enough to start a job, hence three 201 before the stranger's 404. A
    // record the caller may not see answers 404 and not 403, and for id 999 even the administrator
    // gets 404. A missing session is answered with 401 whatever the id.
    const Case cases[] = {
        {"in the shared project", shared, {201, 201, 201, 404, 201, 401}},
        {"the owner's own", own, {201, 404, 404, 404, 201, 401}},
        {"one that does not exist", 999, {404, 404, 404, 404, 404, 401}},
    };
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < std::size(kCallers); ++i) {
            // Server 2 is no node's: the jobs wait, so that nothing runs meanwhile.
            auto reply =
                post("jobs", fmt::format(R"({{"measurementId":{},"computeServerId":2}})", c.id), kCallers[i]);
            EXPECT_EQ(reply.status, c.statuses[i])
                << c.measurement << " by '" << kCallers[i] << "': " << reply.body;
            if (reply.status == 404) {
                EXPECT_EQ(reply.body, R"({"status":404,"message":"Measurement not found"})") << c.measurement;
            }
        }
    }
    const auto jobs = elements(get("jobs", "stranger").json());
    EXPECT_TRUE(jobs.empty()) << "no job was made for the stranger";
}

TEST_F(AccessRightsTest, AnotherUsersAnalysisOfASharedMeasurementLeavesTheOwnersMissing) {
    auto theirs =
        post("jobs", fmt::format(R"({{"measurementId":{},"computeServerId":2}})", shared), "viewer");
    ASSERT_EQ(theirs.status, 201) << theirs.body;
    // The operator has two records: the shared one has a job of the viewer's and still counts as
    // missing for the operator, so it is queued, while the private one has no file to analyse and
    // is skipped.
    auto queued = post("measurements/run-missing-analyses", R"({"computeServerId":2})", "operator");
    ASSERT_EQ(queued.status, 200) << queued.body;
    const auto answer = queued.json();
    ASSERT_EQ(number_of(answer, "queuedCount"), 1) << queued.body;
    EXPECT_EQ(number_of(elements(*answer.find("jobs"))[0], "measurementId"), shared);
    EXPECT_EQ(number_of(answer, "skippedCount"), 1) << "the record without a file";
}

TEST_F(AccessRightsTest, ARecordGivesItsViewersOnlyTheFilesItsWritersCouldReadWhenNamingThem) {
    // The contributor may change the shared record, but not make it name a file only its owner may read,
    // nor one that does not exist (the answer is the same, so it tells nothing about the owner's files).
    struct Naming {
        const char* what;
        const char* method;
        std::string path;
        std::string body;
        const char* details;
    };
    const auto record = fmt::format("measurements/{}", shared);
    // The rows cover a change of one field, a whole replacement, a new photo and a new record. The
    // details start with the member that was refused, also for a photo nested in a new record.
    const Naming namings[] = {
        {"the source", "PATCH", record + "/metadata", R"({"sourceDataPath":"operator/private/secret.txt"})",
         "sourceDataPath names no stored file you may read."},
        {"the payload", "PUT", record,
         fmt::format(R"({{"title":"Hall","projectId":{},"blePayloadPath":"operator/private/secret.txt"}})",
                     project),
         "blePayloadPath names no stored file you may read."},
        {"a photo", "POST", record + "/photos", R"({"filePath":"operator/private/secret.txt","sortOrder":0})",
         "filePath names no stored file you may read."},
        {"a file nobody has", "PATCH", record + "/metadata",
         R"({"sourceDataPath":"operator/private/none.txt"})",
         "sourceDataPath names no stored file you may read."},
        {"a photo of a new record", "POST", "measurements",
         fmt::format(
             R"({{"title":"Mine","projectId":{},"photos":[{{"filePath":"operator/private/secret.txt"}}]}})",
             project),
         "filePath names no stored file you may read."},
    };
    for (const auto& n : namings) {
        auto reply = send(n.method, n.path, n.body, "manager");
        EXPECT_EQ(reply.status, 400) << n.what << ": " << reply.body;
        EXPECT_EQ(reply.json_text("details"), n.details) << n.what;
    }
    const auto after = listed(shared, "viewer");
    EXPECT_EQ(text_of(after, "sourceDataPath"), "operator/panel.json") << "a refused edit changes nothing";
    EXPECT_TRUE(is_null(after, "blePayloadPath"));

    // A file of the contributor's own, and the owner's file the contributor reads through the record, may be
    // named; an unchanged path is no new naming.
    upload("manager", "notes.txt", "");
    // This photo also serves the table of readings below: it is what lets the operator, the viewer
    // and the administrator read the manager's file.
    EXPECT_EQ(post(record + "/photos", R"({"filePath":"manager/notes.txt","sortOrder":1})", "manager").status,
              200);
    EXPECT_EQ(
        patch(record + "/metadata",
              R"({"blePayloadPath":"operator/panel.json","sourceDataPath":"operator/panel.json"})", "manager")
            .status,
        200);

    struct Reading {
        const char* path;
        int statuses[std::size(kCallers)];
    };
    // Being an administrator does not open a private file: the secret answers 404 to all signed-in
    // callers but its owner, while the two files named by the shared record are open to the
    // administrator and the project's members.
    const Reading readings[] = {
        {"operator/private/secret.txt", {200, 404, 404, 404, 404, 401}},
        {"operator/panel.json", {200, 200, 200, 404, 200, 401}},
        {"manager/notes.txt", {200, 200, 200, 404, 200, 401}},
    };
    for (const auto& r : readings) {
        for (std::size_t i = 0; i < std::size(kCallers); ++i) {
            auto reply = get("files/raw?path=" + query_path(r.path), kCallers[i]);
            EXPECT_EQ(reply.status, r.statuses[i]) << r.path << " read by '" << kCallers[i] << "'";
            if (reply.status == 200) {
                EXPECT_NE(reply.body.find("'s "), std::string::npos) << r.path;
            }
            EXPECT_EQ(get("files/content?path=" + query_path(r.path), kCallers[i]).status, r.statuses[i])
                << r.path;
        }
    }
}

TEST_F(AccessRightsTest,
       NoAdministratorAndNobodysOwnAccountIsDeletedAndADemotedMachineGetsANewAdministrator) {
    add_account("second", "ADMIN");
    // Taken once, before anything is deleted or demoted, so the ids stay known later, when "admin"
    // may no longer list the users.
    const auto users = elements(get("admin/users", "admin").json());
    const auto id_of = [&](std::string_view name) {
        for (const auto& user : users)
            if (text_of(user, "username") == name) return number_of(user, "id");
        return std::int64_t{-1};
    };
    struct Case {
        const char* target;
        int statuses[std::size(kCallers)];
        const char* details;  // of the administrator's refusal
    };
    const Case cases[] = {
        {"second",
         {403, 403, 403, 403, 409, 401},
         "Administrator accounts cannot be deleted; give the account another role first."},
        {"admin", {403, 403, 403, 403, 409, 401}, "You cannot delete your own account."},
        {"stranger", {403, 403, 403, 403, 204, 401}, ""},
    };
    // The administrator comes after the other signed-in callers in kCallers, so the stranger's
    // account still exists while those are refused with 403. The request without a session follows
    // the deletion and still gets 401.
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < std::size(kCallers); ++i) {
            if (std::string_view(kCallers[i]) == c.target) continue;
            auto reply = del(fmt::format("admin/users/{}?confirm=true", id_of(c.target)), kCallers[i]);
            EXPECT_EQ(reply.status, c.statuses[i])
                << c.target << " deleted by '" << kCallers[i] << "': " << reply.body;
            if (reply.status == 409) {
                EXPECT_EQ(reply.json_text("message"), "Conflict");
                EXPECT_EQ(reply.json_text("details"), c.details) << c.target;
            }
        }
    }
    std::vector<std::string> left;
    for (const auto& user : elements(get("admin/users", "admin").json()))
        left.push_back(text_of(user, "username"));
    EXPECT_EQ(left, (std::vector<std::string>{"admin", "manager", "operator", "viewer", "second"}));

    // Demoting oneself stays possible, down to a machine without an administrator; the command line gives it
    // a new one.
    for (const char* who : {"second", "admin"}) {
        // Each of the two uses its administrator's right a last time on itself; after the second
        // pass no account has it.
        auto demoted = patch(fmt::format("admin/users/{}", id_of(who)), R"({"userRole":"MANAGER"})", who);
        EXPECT_EQ(demoted.status, 200) << who << ": " << demoted.body;
    }
    // 403 and not 401: the account can still sign in and has lost only the role.
    EXPECT_EQ(get("admin/users", "admin").status, 403);
    // The account is added through the folder of the running service, and the sign-in works with
    // no restart between.
    const auto rescue_password = add_user(folder(), "rescue", "ADMIN");
    auto rescue = login("rescue", rescue_password);
    ASSERT_EQ(rescue.status, 200) << rescue.body;
    EXPECT_EQ(send_request(port(), "GET", "/api/v1/admin/users", "", rescue.json_text("jwtToken")).status,
              200);
}

}  // namespace
}  // namespace kelmo::service::testing
