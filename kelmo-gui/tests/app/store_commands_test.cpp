// The local store's commands through the real dispatcher: answers, argument errors, store refusals and the
// events that reach the shell.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "command_test_support.hpp"
#include "kelmo/gui/local_store.hpp"
#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::read_text_if_present;
using testing::write_text;

constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The payload is compared as JSON text, so an event without data carries the four letters null.
const std::pair<std::string, std::string> kPoolChanged{"local-measurements-changed", "null"};

std::string result_file(std::string_view client_id = kUuid) {
    // Doubled braces are fmt's way of writing a single one; the lone {} takes the client id, the
    // only part that varies.
    return fmt::format(
        R"({{"clientMeasurementId":"{}","metadata":{{"producer":{{}},)"
        R"("measurement":{{"measuredAt":"2026-06-06T20:39:12.5+02:00","profile":"4x4_18mic",)"
        R"("serialSuffix":"S1","frequencyMinHz":20,"frequencyMaxHz":8000}},)"
        R"("hardware":{{"arrayId":"KELMO_4X4"}},"calibration":{{"calibrationId":"cal-1"}}}}}})",
        client_id);
}

// A store in a private folder, registered with an application whose shell records the events.
struct StoreCommands : ::testing::Test {
    // Declared before `commands` and so destroyed after it: the store registered there works on
    // this folder, its fault settings and its diagnostics list.
    testing::StoreFixture files;
    testing::CommandFixture commands;

    // A failed ASSERT in SetUp keeps the test body from running, so no test goes on without its
    // store.
    void SetUp() override { ASSERT_TRUE(commands.app.manage(std::make_shared<LocalStore>(files.open()))); }

    // A result file in the private folder; its path as the interface would send it.
    std::string result(std::string_view name, std::string_view client_id = kUuid) {
        const auto path = files.dir / "results" / name;
        write_text(path, result_file(client_id));
        return path.string();
    }
    // Puts the request under the "request" key, where the store commands look for it. The text
    // goes in as it is and must already be valid JSON. error() does the same for calls that should
    // fail.
    std::string ok(std::string name, std::string_view request) {
        return commands.ok(std::move(name), fmt::format(R"({{"request":{}}})", request));
    }
    std::string error(std::string name, std::string_view request) {
        return commands.error(std::move(name), fmt::format(R"({{"request":{}}})", request));
    }
    // Holds every event since the fixture was made, as nothing here clears it; tests therefore
    // compare the whole list or its length.
    std::vector<std::pair<std::string, std::string>> events() const { return commands.shell.events(); }
};

// Falls back to an empty record on a bad answer, so the caller's comparisons fail with a message
// instead of reading a missing value. ASSERT cannot be used in a function that returns a value.
LocalMeasurementRecord record_of(const std::string& answer) {
    auto record = json::read<LocalMeasurementRecord>(answer);
    EXPECT_TRUE(record) << answer;
    return record ? *record : LocalMeasurementRecord{};
}

// One record passes through all the pool commands, and each step needs the state left by the one
// before: the assignment, the marks and the deletion find it by the owner and path that the import
// stored.
TEST_F(StoreCommands, AResultFileTakesItsCourseThroughThePoolCommands) {
    const auto path = result("hall.json");
    // Already carries its own quotes and escapes, so the requests below insert it without adding
    // any.
    const auto quoted = json::quote(path);

    // The owner is stored trimmed and in lower case. That is why " Alice " here, "ALICE" in the
    // listing and "alice" later all mean the same owner.
    auto imported = record_of(ok("import_local_measurement_path",
                                 fmt::format(R"({{"ownerUsername":" Alice ","path":{}}})", quoted)));
    EXPECT_EQ(imported.client_measurement_id, kUuid);
    EXPECT_EQ(imported.json_path, path);
    // The result file holds no display name, so it comes from the file name without its extension:
    // hall.json gives "hall".
    EXPECT_EQ(imported.display_name, "hall");
    EXPECT_EQ(imported.upload_status, UploadStatus::LocalOnly);
    EXPECT_EQ(events(), (std::vector{kPoolChanged}));

    // The listing is the interface form of the stored record; it emits nothing.
    EXPECT_EQ(ok("list_local_measurements", R"({"ownerUsername":"ALICE"})"),
              "[" + json::write_compact(imported) + "]");
    EXPECT_EQ(events().size(), 1u);

    auto renamed = record_of(
        ok("rename_local_measurement",
           fmt::format(R"({{"ownerUsername":"alice","path":{},"displayName":" Hall A "}})", quoted)));
    EXPECT_EQ(renamed.display_name, "Hall A");

    auto assigned = json::read<std::vector<LocalMeasurementRecord>>(
        ok("assign_local_measurements",
           fmt::format(R"({{"ownerUsername":"alice","paths":[{}],"targetProjectId":"7",)"
                       R"("targetProjectPathSnapshot":"Root / Hall"}})",
                       quoted)));
    // The size is looked at only if the answer could be read, and ASSERT stops before at(0) would
    // throw on an empty list.
    ASSERT_TRUE(assigned && assigned->size() == 1u);
    EXPECT_EQ(assigned->at(0).target_project_id, "7");
    // Naming a target project also moves the record on from LocalOnly, with no separate call for
    // the status.
    EXPECT_EQ(assigned->at(0).upload_status, UploadStatus::AssignedPendingUpload);

    // One request serves all three marks. The command chooses the status: the first two set
    // Uploading and Uploaded even though the request carries an error and a conflict.
    const auto mark = fmt::format(R"({{"ownerUsername":"alice","path":{},"cloudMeasurementId":"42",)"
                                  R"("error":"HTTP 409 conflict","conflict":true}})",
                                  quoted);
    EXPECT_EQ(record_of(ok("mark_local_measurement_uploading", mark)).upload_status, UploadStatus::Uploading);
    auto uploaded = record_of(ok("mark_local_measurement_uploaded", mark));
    EXPECT_EQ(uploaded.upload_status, UploadStatus::Uploaded);
    EXPECT_EQ(uploaded.cloud_measurement_id, "42");
    auto failed = record_of(ok("mark_local_measurement_upload_failed", mark));
    EXPECT_EQ(failed.upload_status, UploadStatus::FailedPermanent);
    EXPECT_EQ(failed.conflict_status, ConflictStatus::NeedsAttention);
    // The whole list is compared, so this also shows that the error text in the first two marks
    // was not reported.
    EXPECT_EQ(files.diagnostics,
              (std::vector<std::string>{"local measurement upload failed: HTTP 409 conflict"}));

    // A mark that finds no record answers null and still announces the rewritten pool.
    EXPECT_EQ(ok("mark_local_measurement_uploading", R"({"ownerUsername":"alice","path":"/no/such.json"})"),
              "null");

    // The answer is the number of records removed, not the records.
    EXPECT_EQ(
        ok("delete_local_measurements", fmt::format(R"({{"ownerUsername":"alice","paths":[{}]}})", quoted)),
        "1");
    EXPECT_EQ(ok("list_local_measurements", R"({"ownerUsername":"alice"})"), "[]");
    EXPECT_TRUE(std::filesystem::exists(path)) << "deleting from the pool leaves the result file";

    // import, rename, assign, three marks, the unmatched mark, delete: one event each, all after the write.
    EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>(8, kPoolChanged)));
    // Reads the file instead of asking for a listing, to show that the deletion reached the disk
    // and not just the store's memory.
    EXPECT_EQ(
        json::read<LocalState>(read_text_if_present(files.state_path()).value())->local_measurements.size(),
        0u);
}

// The request names a child before its parent and includes a project marked as gone. The merge
// accepts both, and the answer leaves the gone one out and puts Alpha first.
TEST_F(StoreCommands, ProjectSnapshotsAreMergedAndListedWithoutAnEvent) {
    const auto answer = ok("sync_project_snapshots", R"({"ownerUsername":" Bob ","projects":[
        {"projectId":"2","name":"beta","parentProjectId":"1"},
        {"projectId":"1","name":"Alpha","path":"","updatedAt":"2026-06-06T22:39:05.5+02:00"},
        {"projectId":"3","name":"gone","deletedOrInaccessible":true}]})");
    auto listed = json::read<std::vector<ProjectSnapshotRecord>>(answer);
    ASSERT_TRUE(listed) << answer;
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->at(0).name, "Alpha");
    // An empty path that was sent is kept as it is, while a missing one is filled from the name,
    // as "beta" shows on the next line.
    EXPECT_EQ(listed->at(0).path, "");
    EXPECT_EQ(listed->at(1).path, "beta");
    EXPECT_EQ(listed->at(1).owner_username, "bob");
    // Times are brought to UTC with three decimals: 22:39:05.5 at +02:00 becomes 20:39:05.500Z.
    EXPECT_NE(answer.find(R"("updatedAt":"2026-06-06T20:39:05.500Z")"), std::string::npos) << answer;

    // Compared as text, so listing and merging have to agree in order and in form, not only in
    // content.
    EXPECT_EQ(ok("list_project_snapshots", R"({"ownerUsername":"BOB"})"), answer);
    // Listing snapshots for a null, missing or blank owner gives an empty list, whereas the
    // commands that change the store refuse such an owner.
    for (const char* nobody : {R"({"ownerUsername":null})", "{}", R"({"ownerUsername":" "})"})
        EXPECT_EQ(ok("list_project_snapshots", nobody), "[]") << nobody;
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(read_text_if_present(files.state_path())) << "the merge is written";
}

// Nothing is imported in this test, so the paths match no record. The blank name and the blank
// cloud id are still refused with their own texts, which means those checks do not depend on
// finding a record.
TEST_F(StoreCommands, RefusalsOfTheStoreComeBackUnchangedAndChangeNothing) {
    const auto path = json::quote(result("hall.json"));
    struct Case {
        const char* command;
        std::string request;
        std::string expected;
    };
    const std::string owner_required = "ownerUsername is required for local desktop state";
    const Case cases[] = {
        {"import_local_measurement_path", fmt::format(R"({{"ownerUsername":"\u3000","path":{}}})", path),
         owner_required},
        {"rename_local_measurement", fmt::format(R"({{"path":{},"displayName":"x"}})", path), owner_required},
        {"assign_local_measurements", R"({"ownerUsername":"","paths":[]})", owner_required},
        {"delete_local_measurements", R"({"ownerUsername":null,"paths":[]})", owner_required},
        {"mark_local_measurement_uploading", fmt::format(R"({{"ownerUsername":" ","path":{}}})", path),
         owner_required},
        {"mark_local_measurement_uploaded", fmt::format(R"({{"path":{}}})", path), owner_required},
        {"mark_local_measurement_upload_failed", fmt::format(R"({{"ownerUsername":"\t","path":{}}})", path),
         owner_required},
        {"sync_project_snapshots", R"({"projects":[]})", owner_required},
        {"rename_local_measurement",
         fmt::format(R"({{"ownerUsername":"a","path":{},"displayName":" "}})", path),
         "measurement name cannot be empty"},
        {"mark_local_measurement_uploaded",
         fmt::format(R"({{"ownerUsername":"a","path":{},"cloudMeasurementId":" "}})", path),
         "cloudMeasurementId is required"},
    };
    for (const auto& c : cases) EXPECT_EQ(error(c.command, c.request), c.expected) << c.command;

    const auto missing = (files.dir / "results" / "missing.json").string();
    // Only the start is compared, because the rest is the system's own wording of the cause.
    EXPECT_TRUE(error("import_local_measurement_path",
                      fmt::format(R"({{"ownerUsername":"a","path":{}}})", json::quote(missing)))
                    .starts_with("reading measurement JSON " + missing + " failed: "));

    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(read_text_if_present(files.state_path())) << "no refused command writes the state file";
}

// An import changes the store's memory first, then writes the file, and announces the change only
// once the write has succeeded. A failure in between is answered as an error but not undone.
TEST_F(StoreCommands, AFailedWriteAnswersItsTextSendsNoEventAndKeepsTheChange) {
    const auto path = json::quote(result("hall.json"));
    files.fs.failing = "write_file";
    const auto text =
        error("import_local_measurement_path", fmt::format(R"({{"ownerUsername":"a","path":{}}})", path));
    EXPECT_NE(text.find("boom (os error 5)"), std::string::npos) << text;
    EXPECT_TRUE(events().empty());
    // The record can only come from memory here, since the write that should have stored it
    // failed.
    auto listed = json::read<std::vector<LocalMeasurementRecord>>(
        ok("list_local_measurements", R"({"ownerUsername":"a"})"));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);
}

// With `throws` set the failing step raises an exception instead of returning an error. It passes
// through the store while the store's own lock is held and marks that lock as poisoned; the
// dispatcher turns it into an answer made of the command's name and the exception's text.
TEST_F(StoreCommands, ACommandThatUnwindsAnswersATextAndPoisonsTheLock) {
    const auto path = json::quote(result("hall.json"));
    files.fs.failing = "lock";
    files.fs.throws = true;
    EXPECT_EQ(
        error("import_local_measurement_path", fmt::format(R"({{"ownerUsername":"a","path":{}}})", path)),
        "import_local_measurement_path failed: disk on fire");
    EXPECT_TRUE(events().empty());
    // The program goes on; the state the command may have left half-changed is not touched again.
    EXPECT_EQ(error("list_local_measurements", R"({"ownerUsername":"a"})"), "local store lock poisoned");
}

TEST_F(StoreCommands, ArgumentErrorsNameTheKeyTheCommandAndTheReadersText) {
    struct Case {
        const char* command;
        const char* args;
        const char* expected;
    };
    // The errors come in two layers. If the key is absent, or the arguments are not an object, the
    // text says that request is missing; otherwise the JSON reader's own complaint follows the
    // prefix. A request may also be a list of field values in order, which is why four values for
    // a struct of five fail on their length and not on their type.
    const Case cases[] = {
        {"list_local_measurements", "{}",
         "invalid args `request` for command `list_local_measurements`: command list_local_measurements "
         "missing "
         "required key request"},
        {"list_project_snapshots", "[]",
         "invalid args `request` for command `list_project_snapshots`: command list_project_snapshots "
         "missing "
         "required key request"},
        {"import_local_measurement_path", R"({"request":{"ownerUsername":"a"}})",
         "invalid args `request` for command `import_local_measurement_path`: missing field `path`"},
        {"rename_local_measurement", R"({"request":"hall.json"})",
         "invalid args `request` for command `rename_local_measurement`: invalid type: string \"hall.json\", "
         "expected struct RenameLocalMeasurementRequest"},
        {"assign_local_measurements", R"({"request":{"ownerUsername":"a","paths":5}})",
         "invalid args `request` for command `assign_local_measurements`: invalid type: integer `5`, "
         "expected a "
         "sequence"},
        {"delete_local_measurements", R"({"request":{"ownerUsername":"a","ownerUsername":"b","paths":[]}})",
         "invalid args `request` for command `delete_local_measurements`: duplicate field `ownerUsername`"},
        {"mark_local_measurement_uploaded", R"({"request":["a","/x.json","42",null]})",
         "invalid args `request` for command `mark_local_measurement_uploaded`: invalid length 4, expected "
         "struct UploadResultRequest with 5 elements"},
        {"mark_local_measurement_upload_failed", R"({"request":{"path":"/x.json","conflict":"yes"}})",
         "invalid args `request` for command `mark_local_measurement_upload_failed`: invalid type: string "
         "\"yes\", expected a boolean"},
        {"sync_project_snapshots",
         R"({"request":{"ownerUsername":"a","projects":[{"projectId":7,"name":"n"}]}})",
         "invalid args `request` for command `sync_project_snapshots`: invalid type: integer `7`, expected a "
         "string"},
        {"sync_project_snapshots", R"({"request":{"ownerUsername":"a"}})",
         "invalid args `request` for command `sync_project_snapshots`: missing field `projects`"},
        {"list_local_measurements", R"({"request":null})",
         "invalid args `request` for command `list_local_measurements`: invalid type: null, expected struct "
         "OwnerScopedRequest"},
    };
    // Calls the fixture directly, because the error() helper of this class would wrap the
    // arguments in a request of its own.
    for (const auto& c : cases) EXPECT_EQ(commands.error(c.command, c.args), c.expected) << c.command;
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(read_text_if_present(files.state_path()));
}

// The third argument marks the payload as raw bytes. The refusal depends on that mark alone: the
// content is "{}" and would otherwise be reported as a missing key.
TEST_F(StoreCommands, ARawBytePayloadIsRefusedByEveryCommandThatReadsARequest) {
    for (const char* command :
         {"list_local_measurements", "import_local_measurement_path", "rename_local_measurement",
          "assign_local_measurements", "delete_local_measurements", "mark_local_measurement_uploading",
          "mark_local_measurement_uploaded", "mark_local_measurement_upload_failed", "sync_project_snapshots",
          "list_project_snapshots"}) {
        // The numbered placeholder {0} lets the one command name fill both places in the text.
        EXPECT_EQ(
            commands.error(command, "{}", true),
            fmt::format("invalid args `request` for command `{0}`: command {0} expected a value for key "
                        "request but the IPC call used a bytes payload",
                        command));
    }
    // The two sync-status commands read no argument, so the payload does not matter to them.
    EXPECT_TRUE(commands.call("desktop_sync_status", "{}", true).value().has_value());
}

TEST(StoreSyncStatus, IsAnsweredWithoutAStoreAndTheRequestIsAnnounced) {
    testing::CommandFixture commands;  // no store registered
    auto ready = json::parse(commands.ok("desktop_sync_status")).value();
    EXPECT_EQ(*ready.find("state")->as_string(), "local_ready");
    EXPECT_EQ(*ready.find("message")->as_string(), "Local measurement store ready");
    // The time itself changes from run to run, so only its ending is checked. It is written as
    // +00:00 here, unlike the Z of the store's project times.
    EXPECT_TRUE(ready.find("updatedAt")->as_string()->ends_with("+00:00"));
    EXPECT_TRUE(commands.shell.events().empty());

    // The argument has a key the command does not know, and it is accepted all the same.
    const auto requested = commands.ok("request_desktop_sync", R"({"ignored":1})");
    auto status = json::parse(requested).value();
    EXPECT_EQ(*status.find("state")->as_string(), "sync_requested");
    EXPECT_EQ(*status.find("message")->as_string(),
              "Sync requested; queued measurements will upload when the frontend session is online");
    // The event has to carry the very text that was answered. Two separately made statuses could
    // differ in their time, so the raw strings are compared.
    EXPECT_EQ(commands.shell.events(),
              (std::vector<std::pair<std::string, std::string>>{{"desktop-sync-status", requested}}));
}

TEST(StoreCommandsWithoutAStore, SayTheStateIsNotManaged) {
    testing::CommandFixture commands;
    // The arguments do contain a request, so the complaint can only be about the store. It has the
    // same form as an argument error, with `store` in place of the key.
    EXPECT_EQ(
        commands.error("list_local_measurements", R"({"request":{}})"),
        "invalid args `store` for command `list_local_measurements`: state not managed for field `store` "
        "on command `list_local_measurements`");
}

// Another process may hold the state file's lock as long as it likes: the store commands wait for it off the
// thread that dispatched them, in the order they came, and every other command answers meanwhile.
TEST_F(StoreCommands, AStoreCommandWaitingForTheFileLockHoldsUpNoOtherCommand) {
    const auto file = result("hall.json");
    const auto path = json::quote(file);
    // Takes the lock on the path the store itself uses and so plays the other process. Until it is
    // given up, the import cannot get past its lock step.
    auto held = system_file_system().lock(state_lock_path(files.state_path()));
    ASSERT_TRUE(held);

    std::promise<CommandOutcome> imported, listed, status;
    const auto answer_into = [](std::promise<CommandOutcome>& promise) {
        // Keeps a reference to the promise, which has to live until the outcome arrives. Each
        // promise serves one call, because setting a value twice throws.
        return [&promise](CommandOutcome outcome) { promise.set_value(std::move(outcome)); };
    };
    // The event loop: it dispatches in turn and must come back from each call at once.
    std::thread loop([&] {
        // Had this call waited for the lock on its own thread, the loop would stop here and
        // engine_status would never be dispatched. That is what `answered` detects.
        dispatch_command(commands.app,
                         {"import_local_measurement_path",
                          fmt::format(R"({{"request":{{"ownerUsername":"a","path":{}}}}})", path)},
                         answer_into(imported));
        dispatch_command(commands.app, {"list_local_measurements", R"({"request":{"ownerUsername":"a"}})"},
                         answer_into(listed));
        // This command needs no store, so it has to be answered while both calls before it are
        // still waiting.
        dispatch_command(commands.app, {"engine_status", "{}"}, answer_into(status));
    });
    auto status_answer = status.get_future();
    // A bound on a hang, not a time the answer must beat.
    const bool answered = status_answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    auto imported_answer = imported.get_future();
    // A wait of zero seconds only looks. It has to happen before the lock is given up on the next
    // line, since afterwards the import may finish at any moment and the look would prove nothing.
    const bool import_waited =
        imported_answer.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    *held = FileLock{};
    // The lock is released first so that a loop stuck in a dispatch can still finish and be
    // joined. The join comes before the assertions because a failed ASSERT leaves the function,
    // and destroying a thread that is still joinable ends the program.
    loop.join();
    ASSERT_TRUE(answered) << "engine_status waited for the store's lock";
    EXPECT_TRUE(status_answer.get().has_value());
    EXPECT_TRUE(import_waited) << "the import answered while another process held the lock";

    // get() blocks until the import, now free to take the lock, has delivered its outcome.
    EXPECT_EQ(record_of(imported_answer.get().value()).json_path, file);
    // The listing came after the import and sees its record.
    auto records = json::read<std::vector<LocalMeasurementRecord>>(listed.get_future().get().value());
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), 1u);
    // A promise that is set does not mean the worker behind it has finished. Waiting for the
    // runtime to go idle comes before the promises, the store and its folder are destroyed.
    command_runtime().wait_idle();
}

}  // namespace
}  // namespace kelmo::gui
