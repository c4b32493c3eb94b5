/*
 * Drives the measurement records of a running service through its HTTP interface: editing, moving
 * in bulk, trashing, deleting and sharing. Each test makes its own projects and records through
 * the fixture, sends a request as a named user, and compares the reply or a later listing with
 * what was asked. Several checks rely on a refused request having changed nothing, so the order of
 * the requests matters. A record the user cannot see is answered with 404, and one that may be
 * seen but not changed with 403.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "data_fixture.hpp"
#include "kelmo/core/time.hpp"

namespace kelmo::service::testing {
namespace {

// The rest is appended as it stands, so it must bring its own slash or question mark and be
// percent-encoded already. For id 5 and "/photos" the path is measurements/5/photos.
std::string record_path(std::int64_t id, std::string_view rest = "") {
    return fmt::format("measurements/{}{}", id, rest);
}

TEST_F(DataTest, EditsSetTheNamedFieldsAndTheClearFlagsEmptyTheirs) {
    const auto project = make_project("Hall");
    // A record names only stored files its writer may read.
    for (const char* name : {"a.json", "a.png", "b.png", "c.png"})
        ASSERT_EQ(form("files/upload", {{"file", name, name, "application/octet-stream"}}, "operator").status,
                  200);
    // Doubled braces are literal ones for fmt, and the single pair takes the project's id. The
    // photos are sent with sort order 2 before 1, so getting a.png first shows that the service
    // sorts them and does not merely keep the order of the body.
    auto created = post(
        "measurements",
        fmt::format(
            R"({{"title":"Panel","projectId":{},"materialName":"Foam","sourceDataPath":"operator/a.json",)"
            R"("measuredAt":"2026-05-16T09:30:00.000Z","photos":[{{"filePath":"operator/b.png","sortOrder":2}},)"
            R"({{"filePath":"operator/a.png","sortOrder":1}}]}})",
            project),
        "operator");
    ASSERT_EQ(created.status, 201) << created.body;
    const auto id = number_of(created.json(), "id");
    auto record = created.json();
    EXPECT_EQ(text_of(record, "projectName"), "Hall");
    EXPECT_EQ(text_of(record, "ownerUsername"), "operator");
    EXPECT_EQ(text_of(record, "state"), "ACTIVE");
    ASSERT_EQ(elements(*record.find("photos")).size(), 2u);
    EXPECT_EQ(text_of(elements(*record.find("photos"))[0], "filePath"), "operator/a.png")
        << "photos in their order";

    // The metadata edit keeps the project whatever the body says.
    auto metadata = patch(
        record_path(id, "/metadata"),
        R"({"notes":"Window closed","projectId":null,"clearMeasuredAt":true,"measuredAt":"2026-01-01T00:00:00Z"})",
        "operator");
    ASSERT_EQ(metadata.status, 200) << metadata.body;
    EXPECT_EQ(number_of(metadata.json(), "projectId"), project);
    EXPECT_EQ(text_of(metadata.json(), "notes"), "Window closed");
    EXPECT_TRUE(is_null(metadata.json(), "measuredAt")) << "the clear flag wins";
    EXPECT_EQ(text_of(metadata.json(), "materialName"), "Foam") << "fields not named stay";

    // This edit does accept a change of project, unlike the metadata one. A field can be emptied
    // by an explicit null or by its clear flag, and both ways are used here. A field left out is
    // kept, so the notes survive although this is a PUT. The project's name goes together with its
    // id.
    auto edited = put(
        record_path(id),
        R"({"title":"Panel 2","projectId":null,"materialName":null,"clearSourceDataPath":true})", "operator");
    ASSERT_EQ(edited.status, 200) << edited.body;
    EXPECT_EQ(text_of(edited.json(), "title"), "Panel 2");
    EXPECT_TRUE(is_null(edited.json(), "projectId"));
    EXPECT_TRUE(is_null(edited.json(), "projectName"));
    EXPECT_TRUE(is_null(edited.json(), "materialName"));
    EXPECT_TRUE(is_null(edited.json(), "sourceDataPath"));
    EXPECT_EQ(text_of(edited.json(), "notes"), "Window closed");
    EXPECT_EQ(put(record_path(id), R"({"title":7})", "operator").json_text("details"),
              "title must be a text or null.");

    auto attached =
        post(record_path(id, "/photos"), R"({"filePath":"operator/c.png","sortOrder":0})", "operator");
    ASSERT_EQ(attached.status, 200);
    // The path of the photo contains a slash, which is sent as %2F inside the query value.
    auto detached = send("DELETE", record_path(id, "/photos?filePath=operator%2Fa.png"), "", "operator");
    ASSERT_EQ(detached.status, 200) << detached.body;
    std::vector<std::string> photos;
    for (const auto& photo : elements(*listed(id).find("photos")))
        photos.push_back(text_of(photo, "filePath"));
    // Sort orders 0 for c.png and 2 for b.png remain once a.png with 1 is gone, so the photo
    // attached last comes first.
    EXPECT_EQ(photos, (std::vector<std::string>{"operator/c.png", "operator/b.png"}));
    EXPECT_EQ(post(record_path(id, "/photos"), R"({"sortOrder":0})", "operator").json_text("details"),
              "filePath is required.");
}

TEST_F(DataTest, ABulkMoveIsRefusedWholeWhenOneOfItsUpdatesIsRefused) {
    const auto hall = make_project("Hall");
    const auto closed = make_project("Closed", "manager");
    // As a VIEWER of the project the operator can see it but not put records into it, which is
    // what makes the second update below fail with 403.
    share(closed, "operator", "VIEWER", "manager");
    const auto first = make_measurement("First");
    const auto second = make_measurement("Second");
    // The permitted update stands before the refused one on purpose of the check: handled one by
    // one, the first record would already be in Hall when the second is refused.
    auto refused =
        patch("measurements/bulk",
              fmt::format(R"({{"updates":[{{"id":{},"projectId":{}}},{{"id":{},"projectId":{}}}]}})", first,
                          hall, second, closed),
              "operator");
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_TRUE(is_null(listed(first), "projectId")) << "the first update was undone with the refused one";
    EXPECT_EQ(patch("measurements/bulk", R"({"updates":[{"id":9999,"projectId":null}]})", "operator")
                  .json_text("details"),
              "Measurement 9999 does not exist.");

    // Other fields may be changed along with the project, and clearing the project of a record
    // that has none is accepted. The reply lists the records in the order of the updates, so the
    // first element is the one renamed to One.
    auto moved = patch(
        "measurements/bulk",
        fmt::format(
            R"({{"updates":[{{"id":{},"projectId":{},"title":"One"}},{{"id":{},"clearProject":true}}]}})",
            first, hall, second),
        "operator");
    ASSERT_EQ(moved.status, 200) << moved.body;
    ASSERT_EQ(elements(moved.json()).size(), 2u);
    EXPECT_EQ(text_of(elements(moved.json())[0], "projectName"), "Hall");
    EXPECT_EQ(text_of(elements(moved.json())[0], "title"), "One");
    EXPECT_EQ(number_of(listed(first), "projectId"), hall);
}

TEST_F(DataTest, TheTrashKeepsARecordThirtyDaysAndPermanentDeletionNeedsConfirming) {
    const auto id = make_measurement("Panel");
    auto trashed = del(record_path(id), "operator");
    ASSERT_EQ(trashed.status, 200) << trashed.body;
    EXPECT_EQ(trashed.json_text("state"), "TRASHED");
    auto deleted_at = parse_rfc3339(trashed.json_text("deletedAt"));
    auto purge_after = parse_rfc3339(trashed.json_text("purgeAfter"));
    ASSERT_TRUE(deleted_at && purge_after) << trashed.body;
    // Thirty days are 2592000 seconds. The difference is compared exactly, so both times must come
    // from the same moment of deletion.
    EXPECT_EQ(purge_after->seconds - deleted_at->seconds, 30 * 24 * 3600);
    // A listing without a state leaves trashed records out; they have to be asked for with
    // state=TRASHED.
    EXPECT_TRUE(listed_ids("operator").empty());
    EXPECT_EQ(listed_ids("operator", "?state=TRASHED"), std::vector<std::int64_t>{id});

    auto restored = post(record_path(id, "/restore"), "", "operator");
    ASSERT_EQ(restored.status, 200);
    EXPECT_TRUE(is_null(restored.json(), "deletedAt"));
    EXPECT_TRUE(is_null(restored.json(), "purgeAfter"));
    EXPECT_EQ(listed_ids("operator"), std::vector<std::int64_t>{id});

    // The two refused deletions come first, and the 204 that follows shows the record outlived
    // them. By then it has been restored, so permanent deletion does not require a record to be in
    // the trash. Afterwards even moving it to the trash gives 404.
    EXPECT_EQ(del(record_path(id, "/permanent"), "operator").json_text("details"),
              "confirm=true is required");
    EXPECT_EQ(del(record_path(id, "/permanent?confirm=true"), "viewer").status, 404)
        << "not the viewer's to see";
    EXPECT_EQ(del(record_path(id, "/permanent?confirm=true"), "operator").status, 204);
    EXPECT_EQ(del(record_path(id), "operator").status, 404);
}

TEST_F(DataTest, MembersOfASharedProjectSeeItsRecordsAndAdministratorsSeeAll) {
    const auto project = make_project("Hall");
    const auto shared = make_measurement("Shared", "operator", project);
    const auto own = make_measurement("Own", "operator");
    // The empty list before the sharing shows that the record seen afterwards comes from the
    // membership alone. The operator's other record belongs to no project and stays hidden from
    // the viewer.
    EXPECT_TRUE(listed_ids("viewer").empty());
    share(project, "viewer", "VIEWER");
    EXPECT_EQ(listed_ids("viewer"), std::vector<std::int64_t>{shared});
    EXPECT_EQ(listed_ids("viewer", fmt::format("?projectId={}", project)), std::vector<std::int64_t>{shared});
    // The viewer gets 404 here, not 403, because this record is outside the shared project and so
    // not visible at all.
    EXPECT_EQ(put(record_path(own), R"({"title":"Taken"})", "viewer").status, 404);
    EXPECT_EQ(listed_ids("admin"), (std::vector<std::int64_t>{shared, own}));
    // Administrators are members of neither record's circle, yet they may edit as well as list.
    EXPECT_EQ(patch(record_path(own, "/metadata"), R"({"notes":"checked"})", "admin").status, 200);
}

}  // namespace
}  // namespace kelmo::service::testing
