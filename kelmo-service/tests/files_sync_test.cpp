/*
 * Drives the service's file and sync routes with requests made as named users, and checks both the
 * replies and what is left on disk. An upload is stored under its user's path, while a sync
 * creates a measurement record whose result file can be read back through the same content route.
 * Each test builds on its own earlier requests, so their order matters: replacing, sharing and
 * deleting change what later reads may see. The refusal tests send their requests while their
 * tables are being built, and the loops only compare the replies.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "data_fixture.hpp"

namespace kelmo::service::testing {
namespace {

// Syncs compare content by digest, so every byte counts: adding one space gives a different digest
// though the JSON means the same.
const std::string kResult = R"({"clientMeasurementId":"m-1","frequencies":[125,250]})";

// The project is inserted without quotes, so it must already be JSON: the text null or a number
// such as 9999. The doubled braces are how fmt writes a literal brace.
std::string metadata(std::string_view client_id, std::string_view digest, std::string_view project = "null") {
    return fmt::format(
        R"({{"clientMeasurementId":"{}","title":"Run 1","projectId":{},"projectName":"Old name",)"
        R"("measuredAt":"2026-05-16T09:30:00.000Z","sourceSha256":"{}"}})",
        client_id, project, digest);
}

TEST_F(DataTest, StoredFilesAreUploadedListedReadAndDeletedByPath) {
    // The spaces around the folder name are there to be trimmed: the path and folder in the reply
    // must carry room-101 alone.
    auto uploaded =
        form("files/upload",
             {{"file", "\x89PNG bytes\r\n", "wall.png", "image/png"}, {"folder", "  room-101  ", "", ""}},
             "operator");
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    auto file = uploaded.json();
    EXPECT_EQ(text_of(file, "path"), "operator/room-101/wall.png");
    EXPECT_EQ(text_of(file, "name"), "wall.png");
    EXPECT_EQ(text_of(file, "folder"), "room-101");
    EXPECT_EQ(text_of(file, "kind"), "image");
    // Twelve bytes: one for \x89, three for PNG, one space, five for the word and two for the line
    // break. A line break lost in reading the form would show here.
    EXPECT_EQ(number_of(file, "size"), 12);
    EXPECT_FALSE(text_of(file, "modifiedAt").empty());

    auto raw = get("files/raw?path=operator%2Froom-101%2Fwall.png", "operator");
    EXPECT_EQ(raw.body, "\x89PNG bytes\r\n");
    EXPECT_EQ(raw.header("Content-Type"), "image/png");
    // The kind filter is checked from both sides: the image is listed under its own kind and is
    // absent from the other.
    EXPECT_EQ(elements(get("files?kind=image", "operator").json()).size(), 1u);
    EXPECT_TRUE(elements(get("files?kind=file", "operator").json()).empty());
    EXPECT_EQ(get("files/raw?path=operator%2Froom-101%2Fwall.png", "viewer").status, 404)
        << "another user's file";

    // The bytes lie once under the service folder, named by their digest, readable by the service alone.
    const std::string hex = sha256_text("\x89PNG bytes\r\n").substr(7);
    // The word struct is needed because a function of the same name hides the type.
    struct stat info {};
    ASSERT_EQ(::stat((folder() / "files" / hex.substr(0, 2) / hex).c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds, leaving only the permissions to
    // compare.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder() / "files").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The path is the same as before but the bytes differ, so the stored file gets a new digest
    // and the old one has nothing left pointing to it.
    auto again =
        form("files/upload", {{"file", "second", "wall.png", "image/png"}, {"folder", "room-101", "", ""}},
             "operator");
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(get("files/content?path=operator%2Froom-101%2Fwall.png", "operator").body, "second")
        << "the same path is replaced";
    // A nonzero return means stat found no file under the old digest, so replacing a path must
    // also remove bytes that are no longer used.
    EXPECT_NE(::stat((folder() / "files" / hex.substr(0, 2) / hex).c_str(), &info), 0)
        << "the replaced bytes are gone";
    EXPECT_EQ(elements(get("files", "operator").json()).size(), 1u);

    EXPECT_EQ(del("files?path=operator%2Froom-101%2Fwall.png", "operator").status, 204);
    EXPECT_EQ(get("files/content?path=operator%2Froom-101%2Fwall.png", "operator").json_text("message"),
              "File not found");
    // A repeated delete finds nothing and says so with 404, where the first gave 204.
    EXPECT_EQ(del("files?path=operator%2Froom-101%2Fwall.png", "operator").status, 404);

    struct Case {
        const char* what;
        Reply reply;
        int status;
        const char* details;
    };
    // Each reply is obtained as its row is initialised, so both requests have been sent before the
    // loop starts.
    const Case refused[] = {
        {"no file part", form("files/upload", {{"folder", "x", "", ""}}, "operator"), 400,
         "The part file is required."},
        {"not a form", post("files/upload", "{}", "operator"), 415, "Expected multipart/form-data."},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
        EXPECT_EQ(c.reply.json_text("details"), c.details) << c.what;
    }
}

TEST_F(DataTest, ASyncedResultKeepsItsFileSoItsDataSetCanBeReadBack) {
    const auto project = make_project("Hall");
    const std::string digest = sha256_text(kResult);
    auto first = sync(metadata("m-1", digest, std::to_string(project)), "run 1.json", kResult, "operator");
    ASSERT_EQ(first.status, 200) << first.body;
    const auto answer = first.json();
    const auto id = number_of(answer, "cloudMeasurementId");
    // This refers into `answer`, which is why the parsed reply is kept in a variable that outlives
    // the checks below.
    const auto& record = *answer.find("measurement");
    EXPECT_EQ(number_of(record, "id"), id);
    EXPECT_EQ(text_of(record, "clientRef"), "m-1");
    EXPECT_EQ(text_of(record, "title"), "Run 1");
    EXPECT_EQ(text_of(record, "sourceType"), "JSON_UPLOAD");
    EXPECT_EQ(text_of(record, "projectName"), "Hall") << "the project's own name over the sent one";
    EXPECT_EQ(text_of(record, "measuredAt"), "2026-05-16T09:30:00.000Z");
    EXPECT_EQ(text_of(record, "sourceSha256"), digest);
    EXPECT_EQ(text_of(record, "receivedSha256"), digest);
    EXPECT_FALSE(text_of(record, "updatedAt").empty());
    const std::string path = fmt::format("measurements/{}/run 1.json", id);
    EXPECT_EQ(text_of(record, "sourceDataPath"), path);
    EXPECT_EQ(text_of(answer, "sourceDataPath"), path);

    // The path is percent-encoded for the query: its slashes become %2F and the space in the file
    // name becomes %20.
    const std::string query = fmt::format("files/content?path=measurements%2F{}%2Frun%201.json", id);
    EXPECT_EQ(get(query, "operator").body, kResult);
    // This must come before the share below: the same request then succeeds, which shows that
    // membership of the project opens the file.
    EXPECT_EQ(get(query, "viewer").status, 404);
    share(project, "viewer", "VIEWER");
    EXPECT_EQ(get(query, "viewer").body, kResult) << "a member reads the data set of a shared record";

    // Sending the same client id with the same content again is no conflict: it answers with the
    // first record's id and adds no second one.
    auto same = sync(metadata("m-1", digest, std::to_string(project)), "run 1.json", kResult, "operator");
    ASSERT_EQ(same.status, 200);
    EXPECT_EQ(number_of(same.json(), "cloudMeasurementId"), id);
    EXPECT_EQ(listed_ids("operator").size(), 1u);

    // The declared digest matches the bytes sent, so the 409 comes from content that differs from
    // the first sync under this client id, not from a damaged upload.
    auto other = sync(metadata("m-1", sha256_text("other")), "run 1.json", "other", "operator");
    EXPECT_EQ(other.status, 409);
    EXPECT_EQ(other.json_text("details"), "Measurement 'm-1' was already synchronised with other content.");
    EXPECT_EQ(sync(metadata("m-1", sha256_text("other")), "run 1.json", "other", "viewer").status, 200)
        << "client ids are per user";

    // What arrived is recorded as it arrived, whatever the desktop said it sent.
    auto changed = sync(metadata("m-2", digest), "run 2.json", kResult + " ", "operator");
    ASSERT_EQ(changed.status, 200);
    // The metadata declares the digest of kResult, but the file carries one more space. The sync
    // is still accepted, and receivedSha256 is that of the longer text.
    EXPECT_EQ(text_of(*changed.json().find("measurement"), "receivedSha256"), sha256_text(kResult + " "));
    EXPECT_TRUE(is_null(*changed.json().find("measurement"), "projectId"));
    EXPECT_EQ(text_of(*changed.json().find("measurement"), "projectName"), "Old name");
}

TEST_F(DataTest, ASyncIsRefusedForAProjectTheUserMayNotAddToOrWithoutItsParts) {
    // The project belongs to the manager and the operator only views it, which lets the operator
    // see it but not add to it. That is why it answers 403, while an id that does not exist
    // answers 404.
    const auto closed = make_project("Closed", "manager");
    share(closed, "operator", "VIEWER", "manager");
    // A complete form to be damaged in the last cases. Its closing delimiter has 23 characters, so
    // cutting 30 bytes from the end removes it and reaches back beyond it, while cutting at the
    // delimiter itself leaves the file's bytes whole.
    const std::string whole_form = upload_body({{"metadata", metadata("m-1", "sha256:x"), "", ""},
                                                {"sourceJson", std::string(100, '7'), "a.json", ""}});
    struct Case {
        const char* what;
        Reply reply;
        int status;
        const char* details;
    };
    // The cases range from refusals by permission to forms that cannot be read. Seventeen parts
    // are one over the limit of 16, and an empty user name sends the request without a session.
    const Case cases[] = {
        {"a project of a viewer",
         sync(metadata("m-1", "sha256:x", std::to_string(closed)), "a.json", "{}", "operator"), 403,
         "You may not add measurements to this project."},
        {"an unknown project", sync(metadata("m-1", "sha256:x", "9999"), "a.json", "{}", "operator"), 404,
         nullptr},
        {"no metadata",
         form("desktop/measurements/sync", {{"sourceJson", "{}", "a.json", "application/json"}}, "operator"),
         400, "The parts metadata and sourceJson are required."},
        {"metadata that is not JSON", sync("{", "a.json", "{}", "operator"), 400, "metadata is not JSON."},
        {"no client id", sync(R"({"clientMeasurementId":"  "})", "a.json", "{}", "operator"), 400,
         "metadata.clientMeasurementId is required."},
        {"not a form", post("desktop/measurements/sync", "{}", "operator"), 415,
         "Expected multipart/form-data."},
        {"a line break in a file name",
         form("desktop/measurements/sync",
              {{"metadata", metadata("m-1", "sha256:x"), "", ""}, {"sourceJson", "{}", "a\nb.json", ""}},
              "operator"),
         400, nullptr},
        {"too many parts",
         form("desktop/measurements/sync", std::vector<SentPart>(17, {"metadata", "{}", "", ""}), "operator"),
         413, "The upload has more than 16 parts."},
        {"no session", sync(metadata("m-1", "sha256:x"), "a.json", "{}", ""), 401, nullptr},
        {"a form without its boundary",
         send("POST", "desktop/measurements/sync", whole_form, "operator", {}, "multipart/form-data"), 400,
         "The request body could not be read."},
        {"a form cut short in its file",
         send("POST", "desktop/measurements/sync", whole_form.substr(0, whole_form.size() - 30), "operator",
              {}, kFormType),
         400, "The request body could not be read."},
        {"a form without its closing delimiter",
         send("POST", "desktop/measurements/sync",
              whole_form.substr(0, whole_form.find("--kelmo-test-boundary--")), "operator", {}, kFormType),
         400, "The request body could not be read."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
        // A null pointer marks a case where only the status is checked, so its details text may
        // change freely.
        if (c.details) {
            EXPECT_EQ(c.reply.json_text("details"), c.details) << c.what;
        }
    }
    // All the requests above have been answered by now, so one look at the operator's lists covers
    // every case, including those refused after part of the form had arrived.
    EXPECT_TRUE(listed_ids("operator").empty()) << "a refused sync leaves no record";
    EXPECT_TRUE(elements(get("files", "operator").json()).empty()) << "and no file";
}

}  // namespace
}  // namespace kelmo::service::testing
