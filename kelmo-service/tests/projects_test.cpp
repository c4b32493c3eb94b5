/*
 * Calls the project routes as several users and compares status, JSON members and error texts with
 * what each user should get. Within a test the calls build on each other: projects and
 * measurements are made, then shared, nested, archived or trashed, and later checks depend on the
 * state left behind. The user is passed with the request, so one test can look at the same project
 * as owner, member and outsider. A project the caller cannot see is answered 404, one that is seen
 * but needs a higher role 403.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "data_fixture.hpp"

namespace kelmo::service::testing {
namespace {

TEST_F(DataTest, AProjectRecordCarriesTheCallersRoleItsSharingAndItsActiveMeasurements) {
    auto created = post("projects", R"({"name":"  Hall  "})", "operator");
    ASSERT_EQ(created.status, 201) << created.body;
    auto hall = created.json();
    const auto id = number_of(hall, "id");
    // The blanks around the name are trimmed before it is stored. A name of nothing but blanks is
    // therefore refused further down.
    EXPECT_EQ(text_of(hall, "name"), "Hall");
    EXPECT_EQ(text_of(hall, "myProjectRole"), "OWNER");
    EXPECT_EQ(text_of(hall, "ownerUsername"), "operator");
    EXPECT_EQ(text_of(hall, "state"), "ACTIVE");
    EXPECT_EQ(*hall.find("shared"), json::Value(false));
    EXPECT_EQ(number_of(hall, "measurementCount"), 0);
    EXPECT_TRUE(is_null(hall, "archivedAt"));
    EXPECT_EQ(text_of(hall, "updatedAt"), text_of(hall, "createdAt"));
    EXPECT_EQ(post("projects", R"({"name":"   "})", "operator").json_text("details"), "A project needs a name.");

    share(id, "viewer", "VIEWER");
    make_measurement("Kept", "operator", id);
    // Put into the trash to show that measurementCount leaves such records out: two are made in
    // the project, and the count below is 1.
    const auto trashed = make_measurement("Trashed", "operator", id);
    ASSERT_EQ(del(fmt::format("measurements/{}", trashed), "operator").status, 200);

    // Gives the first project in the caller's list, or a null value when the list is empty. The
    // first is enough, as this test makes a single project.
    auto of = [&](std::string_view who, std::string_view query = "") {
        auto list = get(fmt::format("projects{}", query), who).json();
        return elements(list).empty() ? json::Value() : elements(list).front();
    };
    auto mine = of("operator");
    EXPECT_EQ(*mine.find("shared"), json::Value(true));
    EXPECT_EQ(number_of(mine, "measurementCount"), 1);
    auto theirs = of("viewer");
    EXPECT_EQ(text_of(theirs, "myProjectRole"), "VIEWER");
    EXPECT_EQ(text_of(theirs, "ownerUsername"), "operator");
    EXPECT_TRUE(of("admin").is_null()) << "an administrator sees only the projects shared with them";

    auto archived = patch(fmt::format("projects/{}/archive", id), "", "operator").json();
    EXPECT_EQ(text_of(archived, "state"), "ARCHIVED");
    EXPECT_FALSE(text_of(archived, "archivedAt").empty());
    // Archiving counts as a change of the record, so both times come from the same moment.
    EXPECT_EQ(text_of(archived, "updatedAt"), text_of(archived, "archivedAt"));
    EXPECT_EQ(number_of(of("operator", "?state=ARCHIVED"), "id"), id);
    EXPECT_TRUE(of("operator", "?state=ACTIVE").is_null());
    auto active = patch(fmt::format("projects/{}/unarchive", id), "", "operator").json();
    EXPECT_TRUE(is_null(active, "archivedAt"));
    EXPECT_EQ(text_of(active, "state"), "ACTIVE");

    auto members = get(fmt::format("projects/{}/members", id), "viewer").json();
    // The owner is not in the member list; the one entry is the viewer added by share.
    ASSERT_EQ(elements(members).size(), 1u);
    EXPECT_EQ(text_of(elements(members)[0], "username"), "viewer");
    EXPECT_EQ(text_of(elements(members)[0], "role"), "VIEWER");
    EXPECT_EQ(text_of(elements(members)[0], "email"), "viewer@users.kelmo.test");
}

// Every right is the service's to check: the same calls by a member of each role.
TEST_F(DataTest, ProjectRightsFollowTheMembersRole) {
    const auto project = make_project("Hall");
    const auto owners = make_measurement("Owner's panel", "operator", project);
    share(project, "viewer", "VIEWER");
    // One call and the status it must give under each of the three roles.
    struct Action {
        const char* what;
        // A function and not a finished reply, because the call has to run anew after each change
        // of role.
        std::function<Reply()> call;
        int viewer, contributor, manager;
    };
    const std::string p = std::to_string(project);
    // The order of the rows matters, since they run on the same project for each role. Archive
    // comes before unarchive and trash before restore, so a role that may do both leaves the
    // project active and the record in place for the next. Deleting comes last: a manager has the
    // right to it but gets 409 because the project holds records, which also keeps the project
    // alive for the checks after the loop.
    const std::vector<Action> actions = {
        {"rename", [&] { return put("projects/" + p, R"({"name":"Hall 2"})", "viewer"); }, 403, 403, 200},
        {"archive", [&] { return patch("projects/" + p + "/archive", "", "viewer"); }, 403, 403, 200},
        {"unarchive", [&] { return patch("projects/" + p + "/unarchive", "", "viewer"); }, 403, 403, 200},
        {"share", [&] { return post("projects/" + p + "/members", R"({"username":"admin","role":"VIEWER"})", "viewer"); },
         403, 403, 200},
        {"read members", [&] { return get("projects/" + p + "/members", "viewer"); }, 200, 200, 200},
        {"create a record in it",
         [&] { return post("measurements", fmt::format(R"({{"title":"Mine","projectId":{}}})", p), "viewer"); }, 403,
         201, 201},
        {"move a record into it",
         [&] {
             // Made afresh in each call and outside any project, so that the move is always a real
             // one. The caller owns the record, so a 403 can come from the role in the target
             // project alone.
             const auto own = make_measurement("Loose", "viewer");
             return patch("measurements/bulk", fmt::format(R"({{"updates":[{{"id":{},"projectId":{}}}]}})", own, p),
                          "viewer");
         },
         403, 200, 200},
        {"edit the owner's record",
         [&] { return patch(fmt::format("measurements/{}/metadata", owners), R"({"notes":"n"})", "viewer"); }, 403, 200,
         200},
        {"trash the owner's record", [&] { return del(fmt::format("measurements/{}", owners), "viewer"); }, 403, 200,
         200},
        {"restore the owner's record",
         [&] { return post(fmt::format("measurements/{}/restore", owners), "", "viewer"); }, 403, 200, 200},
        {"delete the project", [&] { return del("projects/" + p, "viewer"); }, 403, 403, 409},
    };
    // Read before the loop, while the viewer is the sole member; the manager's round adds admin to
    // the list.
    const auto viewer = number_of(elements(get("projects/" + p + "/members", "operator").json()).at(0), "userId");
    // The same user gets each role in turn, so the differences in the answers come from the role
    // in the project and not from the account.
    for (const char* role : {"VIEWER", "CONTRIBUTOR", "MANAGER"}) {
        auto changed = patch(fmt::format("projects/{}/members/{}", project, viewer),
                             fmt::format(R"({{"role":"{}"}})", role), "operator");
        ASSERT_EQ(changed.status, 200) << changed.body;
        for (const auto& action : actions) {
            // One side is made a string_view so that the text is compared; two plain char pointers
            // would compare addresses.
            const int expected = role == std::string_view("VIEWER")        ? action.viewer
                                 : role == std::string_view("CONTRIBUTOR") ? action.contributor
                                                                            : action.manager;
            auto reply = action.call();
            EXPECT_EQ(reply.status, expected) << action.what << " as " << role << ": " << reply.body;
            if (expected == 403) {
                EXPECT_EQ(reply.json_text("message"), "Access denied") << action.what;
            }
        }
    }
    // Somebody outside the project does not learn that it exists.
    EXPECT_EQ(put("projects/" + p, R"({"name":"Taken"})", "manager").status, 404);
    EXPECT_EQ(get("projects/" + p + "/members", "manager").json_text("message"), "Project not found");
    EXPECT_EQ(post("measurements", fmt::format(R"({{"title":"x","projectId":{}}})", p), "manager").status, 404);
}

TEST_F(DataTest, NestingIntoItselfAndDeletingWhatHoldsRecordsAreRefused) {
    const auto top = make_project("Top");
    const auto middle = make_project("Middle");
    const auto leaf = make_project("Leaf");
    // The parent is passed as JSON text, so that the same helper can send an id or null, which
    // takes the project out of its parent.
    auto parent = [&](std::int64_t id, std::string_view to) {
        return patch(fmt::format("projects/{}/parent", id), fmt::format(R"({{"parentProjectId":{}}})", to), "operator");
    };
    // Builds the chain Top, Middle, Leaf from the outside in, which the cases below try to close
    // into a ring.
    ASSERT_EQ(parent(middle, std::to_string(top)).status, 200);
    auto nested = parent(leaf, std::to_string(middle));
    ASSERT_EQ(nested.status, 200);
    EXPECT_EQ(number_of(nested.json(), "parentProjectId"), middle);

    struct Case {
        const char* what;
        Reply reply;
        int status;
        const char* details;
    };
    // The measurement goes into Leaf, which has no children, so its deletion can be refused for
    // the measurement alone.
    const auto measured = make_measurement("Panel", "operator", leaf);
    const auto foreign = make_project("Foreign", "manager");
    // The requests are sent while this table is filled, in the order of its rows, and the loop
    // below just compares the stored replies. As all of them are refused, the chain is the same
    // for each row.
    const Case cases[] = {
        {"itself", parent(top, std::to_string(top)), 400, "A project cannot be nested inside itself."},
        {"below itself", parent(top, std::to_string(leaf)), 400, "A project cannot be nested inside itself."},
        {"below itself, by the edit",
         put(fmt::format("projects/{}", top), fmt::format(R"({{"name":"Top","parentProjectId":{}}})", middle), "operator"),
         400, "A project cannot be nested inside itself."},
        {"under a project not seen", parent(top, std::to_string(foreign)), 404, nullptr},
        {"a project with children", del(fmt::format("projects/{}", middle), "operator"), 409,
         "Move or delete the nested projects first."},
        {"a project with a measurement", del(fmt::format("projects/{}", leaf), "operator"), 409,
         "Move measurements out of this project before deleting it."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
        // A null details means that the row checks the status and leaves the text open.
        if (c.details) {
            EXPECT_EQ(c.reply.json_text("details"), c.details) << c.what;
        }
    }
    auto viewer_parent = make_project("Viewer's", "manager");
    // Sharing makes the parent visible to the operator, so the refusal is 403 here and not the 404
    // given for the unshared Foreign.
    share(viewer_parent, "operator", "VIEWER", "manager");
    EXPECT_EQ(parent(top, std::to_string(viewer_parent)).status, 403) << "nesting needs the right to manage the parent";

    // A record in the trash does not hold its project back; it keeps the project's name and comes back unsorted.
    ASSERT_EQ(del(fmt::format("measurements/{}", measured), "operator").status, 200);
    EXPECT_EQ(del(fmt::format("projects/{}", leaf), "operator").status, 204);
    auto kept = listed(measured, "operator", "?state=TRASHED");
    EXPECT_TRUE(is_null(kept, "projectId"));
    EXPECT_EQ(text_of(kept, "projectName"), "Leaf");
    // Takes Middle out of Top, which then has no nested project left and can be deleted.
    EXPECT_EQ(parent(middle, "null").status, 200);
    EXPECT_EQ(del(fmt::format("projects/{}", top), "operator").status, 204);
}

TEST_F(DataTest, MembersAreAddedChangedAndRemovedByName) {
    const auto project = make_project("Hall");
    const std::string members = fmt::format("projects/{}/members", project);
    struct Case {
        const char* what;
        const char* body;
        int status;
        const char* details;
    };
    // OWNER is no role that can be handed out, and the owner cannot be given a lesser role by
    // being added as a member.
    const Case cases[] = {
        {"an unknown user", R"({"username":"nobody","role":"VIEWER"})", 404, "No user named 'nobody'."},
        {"an unknown role", R"({"username":"viewer","role":"OWNER"})", 400, "role must be VIEWER, CONTRIBUTOR or MANAGER."},
        {"the owner", R"({"username":"operator","role":"MANAGER"})", 400, "The owner is not a member."},
    };
    for (const auto& c : cases) {
        auto reply = post(members, c.body, "operator");
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        EXPECT_EQ(reply.json_text("details"), c.details) << c.what;
    }
    // The username member also takes an e-mail address, whatever its case: this one finds the user
    // viewer.
    auto added = post(members, R"({"username":"VIEWER@users.kelmo.test","role":"CONTRIBUTOR"})", "operator");
    ASSERT_EQ(added.status, 200) << added.body;
    const auto user = number_of(added.json(), "userId");
    EXPECT_EQ(added.json_text("username"), "viewer");
    EXPECT_EQ(post(members, R"({"username":"viewer","role":"MANAGER"})", "operator").json_text("role"), "MANAGER");
    EXPECT_EQ(elements(get(members, "operator").json()).size(), 1u) << "adding again changes the role";
    EXPECT_EQ(patch(fmt::format("{}/{}", members, user), R"({"role":"VIEWER"})", "operator").json_text("role"), "VIEWER");
    // No member has the id 999, so there is no role to change.
    EXPECT_EQ(patch(fmt::format("{}/999", members), R"({"role":"VIEWER"})", "operator").status, 404);
    EXPECT_EQ(del(fmt::format("{}/{}", members, user), "operator").status, 204);
    // A second removal finds no member and says so, instead of repeating the 204.
    EXPECT_EQ(del(fmt::format("{}/{}", members, user), "operator").status, 404);
    // With the membership gone, the project also leaves the user's list.
    EXPECT_EQ(get("projects", "viewer").body, "[]");
}

}  // namespace
}  // namespace kelmo::service::testing
