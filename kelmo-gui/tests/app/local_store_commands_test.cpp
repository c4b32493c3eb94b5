// Listing, upload marks, rename, assign, delete, project snapshots, the sync status and the lock discipline.

#include <gtest/gtest.h>

#include "kelmo/gui/local_store.hpp"
#include "store/store_shared.hpp"
#include "store_test_support.hpp"

namespace kelmo::gui {

// Reaches the store's shared state for what its commands do not offer: breaking off while the lock
// is held, and reading the memory without running a command. It stands outside the unnamed
// namespace, so other files can name the same type.
struct LocalStoreTestAccess {
    // Abandons a command half-way by an exception while it holds the lock.
    static void unwind_while_holding_the_lock(LocalStore& store) {
        // The guard lives inside the try block, so unwinding destroys it before the handler runs.
        // The exception ends here, but the lock stays marked and later commands answer "local
        // store lock poisoned".
        try {
            StateGuard guard(*store.shared_);
            throw std::runtime_error("broken invariant");
        } catch (const std::runtime_error&) {
        }
    }
    // The whole state as the store holds it in memory, written afresh.
    static std::string state_text(LocalStore& store) {
        // Takes the lock as a command does, so it belongs between commands, not inside a scope
        // that already holds a guard.
        StateGuard guard(*store.shared_);
        return local_state_text(guard.state()).value();
    }
};

namespace {

using testing::read_text_if_present;
using testing::StoreFixture;
using testing::write_text;

// Builds one stored record as JSON. An absent owner becomes a bare null, and texts go in
// unescaped, so callers must pass none that need escaping. The parameters name the measuring time
// before the creation time while the JSON has them the other way round, hence the swapped
// arguments at the end. Records left with the default name share the client id "id-M"; the cloud
// id "old" and the project "3" are fixed, so tests can see whether a command replaced them.
std::string record_json(std::string_view path, std::optional<std::string_view> owner, std::string_view status,
                        std::string_view conflict, std::string_view measured = "2026-01-01T10:00:00Z",
                        std::string_view created = "2026-01-01T09:00:00Z", std::string_view name = "M") {
    return fmt::format(
        R"({{"clientMeasurementId":"id-{}","jsonPath":"{}","jsonSha256":"sha256:00","displayName":"{}",)"
        R"("ownerUsername":{},"createdAt":"{}","measuredAt":"{}","profile":"x","uploadStatus":"{}",)"
        R"("conflictStatus":"{}","cloudMeasurementId":"old","targetProjectId":"3","hardwareJson":{{}},)"
        R"("measurementMetadataJson":{{}}}})",
        name, path, name, owner ? fmt::format("\"{}\"", *owner) : "null", created, measured, status,
        conflict);
}

// The store stays empty until start has run, so a test calls that first. Comparing on_disk with a
// command's answer shows whether a change reached the file or just the memory.
struct CommandFixture : StoreFixture {
    std::optional<LocalStore> store;
    // Writes the state file by hand before opening the store, so the records come in through the
    // normal loading path, and no backup exists until a command writes.
    void start(const std::vector<std::string>& records) {
        std::string joined;
        for (const auto& r : records) joined += (joined.empty() ? "" : ",") + r;
        write_text(state_path(), "{\"localMeasurements\":[" + joined + "]}");
        store = open();
        // The streamed operand is evaluated just when the assertion fails, so the first diagnostic
        // exists whenever it is read.
        ASSERT_TRUE(diagnostics.empty()) << diagnostics[0];
    }
    // Parses the file afresh on each call and expects it to exist and be readable; a result taken
    // earlier does not follow later commands.
    LocalState on_disk() const {
        return json::read<LocalState>(read_text_if_present(state_path()).value()).value();
    }
};

// Each mark sets both status and conflict outright: an uploading mark on a failed_permanent record
// that needs attention leaves Uploading and None. The cloud id stays "old" except after an
// uploaded mark.
TEST(UploadMarks, SetTheirStatesWhateverTheRecordHeld) {
    enum class Which { Uploading, Uploaded, FailedConflict, FailedPlain };
    struct Case {
        Which mark;
        const char* prior_status;
        const char* prior_conflict;
        UploadStatus status;
        ConflictStatus conflict;
        const char* cloud_id;
    };
    const Case cases[] = {
        {Which::Uploading, "failed_permanent", "needs_attention", UploadStatus::Uploading,
         ConflictStatus::None, "old"},
        {Which::Uploading, "uploaded", "none", UploadStatus::Uploading, ConflictStatus::None, "old"},
        {Which::Uploaded, "uploading", "none", UploadStatus::Uploaded, ConflictStatus::None, " 42 "},
        {Which::Uploaded, "failed_permanent", "needs_attention", UploadStatus::Uploaded, ConflictStatus::None,
         " 42 "},
        {Which::FailedConflict, "uploading", "none", UploadStatus::FailedPermanent,
         ConflictStatus::NeedsAttention, "old"},
        {Which::FailedPlain, "failed_permanent", "needs_attention", UploadStatus::FailedRetryable,
         ConflictStatus::None, "old"},
        {Which::FailedPlain, "local_only", "none", UploadStatus::FailedRetryable, ConflictStatus::None,
         "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prior_status) + " mark " + std::to_string(static_cast<int>(c.mark)));
        CommandFixture f;
        f.start({record_json("/data/a.json", "alice", c.prior_status, c.prior_conflict)});
        // The padded, capitalised owner still finds the record of "alice", while the cloud id is
        // stored with its spaces, as " 42 ".
        UploadResultRequest request{" Alice ", "/data/a.json", " 42 ", {}, {}};
        Result<std::optional<LocalMeasurementRecord>> answer;
        switch (c.mark) {
            case Which::Uploading:
                answer = f.store->mark_local_measurement_uploading(f.log.sink(), request);
                break;
            case Which::Uploaded:
                answer = f.store->mark_local_measurement_uploaded(f.log.sink(), request);
                break;
            case Which::FailedConflict:
                // This flag alone parts the two failures: with it the record becomes
                // FailedPermanent and NeedsAttention, without it FailedRetryable and None.
                request.conflict = true;
                answer = f.store->mark_local_measurement_upload_failed(f.log.sink(), request);
                break;
            case Which::FailedPlain:
                answer = f.store->mark_local_measurement_upload_failed(f.log.sink(), request);
                break;
        }
        // The outer result tells whether the command succeeded, the inner optional whether a
        // record matched; both are needed before the record is read.
        ASSERT_TRUE(answer && *answer);
        EXPECT_EQ((*answer)->upload_status, c.status);
        EXPECT_EQ((*answer)->conflict_status, c.conflict);
        EXPECT_EQ((*answer)->cloud_measurement_id, c.cloud_id);
        EXPECT_EQ(f.on_disk().local_measurements.at(0), **answer);
        EXPECT_EQ(f.log.count(kLocalMeasurementsChanged), 1u);
    }
}

TEST(UploadMarks, RefusalsAndMisses) {
    CommandFixture f;
    f.start({record_json("/data/a.json", "bob", "local_only", "none"),
             record_json("/data/a.json", std::nullopt, "local_only", "none")});
    // Owner and cloud id are both missing here, and the message names the owner, so the owner is
    // checked first.
    auto no_owner = f.store->mark_local_measurement_uploaded(f.log.sink(), {{}, "/data/a.json", {}, {}, {}});
    EXPECT_EQ(no_owner.error().message(), "ownerUsername is required for local desktop state");
    // A cloud id of nothing but blanks counts as missing, although one with blanks around it is
    // stored unchanged.
    for (std::optional<std::string> id : {std::optional<std::string>{}, std::optional<std::string>{" \t"}}) {
        auto no_id =
            f.store->mark_local_measurement_uploaded(f.log.sink(), {"bob", "/data/a.json", id, {}, {}});
        EXPECT_EQ(no_id.error().message(), "cloudMeasurementId is required");
    }
    EXPECT_TRUE(f.log.events.empty());
    // The first write through the store would leave a backup, so its absence shows that the
    // refusals came before any write.
    EXPECT_FALSE(read_text_if_present(f.bak_path()));

    // Another owner's record and a record without owner are never changed, yet the file is rewritten.
    auto missed = f.store->mark_local_measurement_upload_failed(
        f.log.sink(), {"alice", "/data/a.json", {}, "HTTP 409", true});
    ASSERT_TRUE(missed);
    // A miss is a success with an empty optional, not an error, and the change event is sent all
    // the same.
    EXPECT_FALSE(*missed);
    EXPECT_TRUE(read_text_if_present(f.bak_path()));
    EXPECT_EQ(f.on_disk().local_measurements.at(0).upload_status, UploadStatus::LocalOnly);
    EXPECT_EQ(f.log.count(kLocalMeasurementsChanged), 1u);
    // The failure text of the request goes to the diagnostics even though no record took the mark.
    EXPECT_EQ(f.diagnostics, std::vector<std::string>{"local measurement upload failed: HTTP 409"});

    // Emptied first, since the line from the miss would otherwise still be there. A blank failure
    // text must then add none.
    f.diagnostics.clear();
    ASSERT_TRUE(f.store->mark_local_measurement_upload_failed({}, {"bob", "/data/a.json", {}, "  ", {}}));
    EXPECT_TRUE(f.diagnostics.empty());
}

// Both owners are the same once case is ignored, so either record would match; stored order
// decides.
TEST(UploadMarks, OnlyTheFirstOfTwoMatchingRecordsChanges) {
    CommandFixture f;
    f.start({record_json("/data/a.json", "alice", "local_only", "none"),
             record_json("/data/a.json", "ALICE", "local_only", "none")});
    ASSERT_TRUE(f.store->mark_local_measurement_uploading({}, {"alice", "/data/a.json", {}, {}, {}}));
    auto disk = f.on_disk();
    EXPECT_EQ(disk.local_measurements[0].upload_status, UploadStatus::Uploading);
    EXPECT_EQ(disk.local_measurements[1].upload_status, UploadStatus::LocalOnly);
}

// Commands of every kind one after the other on one store, with another store's write in between: after
// each, the file holds exactly the state in memory, whichever records the command changed.
TEST(Discipline, EveryCommandWritesTheWholeStateItHolds) {
    CommandFixture f;
    f.start({record_json("/data/a.json", "alice", "local_only", "none"),
             record_json("/data/b.json", "alice", "local_only", "none"),
             record_json("/data/c.json", "alice", "local_only", "none")});
    // A second store on the same folder with a memory of its own. It stands for another process
    // and makes the first store's memory stale when it writes.
    auto other = f.open();
    const auto result = f.dir / "d.json";
    // Both calls write the same client id to the same path and differ in the profile alone, so the
    // second import must replace the record of the first instead of adding a fourth.
    auto import_result = [&](std::string_view profile) {
        write_text(result, fmt::format(R"({{"clientMeasurementId":"id-d","metadata":{{"measurement":{{)"
                                       R"("measuredAt":"2026-06-06T20:39:12+02:00","profile":"{}"}}}}}})",
                                       profile));
        return bool(
            f.store->import_local_measurement_path({}, testing::import_request("alice", result.string())));
    };
    // The order matters: the final checks follow from it, and the other store's write is tied to
    // index 3. Each command reports just whether it succeeded, so the last one, whose path matches
    // no record, passes too.
    const std::function<bool(LocalStore&)> commands[] = {
        [](LocalStore& s) {
            return bool(s.mark_local_measurement_uploading({}, {"alice", "/data/b.json", {}, {}, {}}));
        },
        [](LocalStore& s) {
            return bool(s.rename_local_measurement({}, {"alice", "/data/c.json", "C"}));
        },
        [](LocalStore& s) {
            return bool(
                s.assign_local_measurements({}, {"alice", {"/data/c.json", "/data/a.json"}, "7", {}}));
        },
        [](LocalStore& s) {
            return bool(s.mark_local_measurement_uploaded({}, {"alice", "/data/c.json", "9", {}, {}}));
        },
        [](LocalStore& s) {
            return bool(s.delete_local_measurements({}, {"alice", {"/data/b.json"}}));
        },
        [](LocalStore& s) {
            return bool(s.mark_local_measurement_upload_failed({}, {"alice", "/data/c.json", {}, {}, {}}));
        },
        [](LocalStore& s) {
            return bool(s.sync_project_snapshots({"alice", {{"p1", {}, "Hall", {}, {}, {}}}}));
        },
        [&](LocalStore&) { return import_result("first"); },
        [&](LocalStore&) { return import_result("second"); },  // in place of the record it made
        [](LocalStore& s) {
            return bool(s.mark_local_measurement_uploading({}, {"alice", "/data/a.json", {}, {}, {}}));
        },
        [](LocalStore& s) {
            return bool(s.mark_local_measurement_uploading({}, {"alice", "/data/none.json", {}, {}, {}}));
        },
    };
    for (std::size_t i = 0; i < std::size(commands); ++i) {
        SCOPED_TRACE("command " + std::to_string(i));
        ASSERT_TRUE(commands[i](*f.store));
        // Compared before the other store writes, because from then until the next command this
        // store's memory is behind the file.
        EXPECT_EQ(read_text_if_present(f.state_path()), LocalStoreTestAccess::state_text(*f.store));
        if (i == 3) {
            // Another process changes a record: the next command takes up its state before its own change.
            ASSERT_TRUE(other.rename_local_measurement({}, {"alice", "/data/a.json", "A by the other"}));
        }
    }
    // Deleting b leaves a and c, and the import appends d, so the indexes 0, 1 and 2 are a, c and
    // d. The other store's name for a survives beside the later uploading mark, which shows that
    // its write was taken up and not overwritten.
    const auto disk = f.on_disk();
    ASSERT_EQ(disk.local_measurements.size(), 3u);
    EXPECT_EQ(disk.local_measurements[2].profile, "second");
    EXPECT_EQ(disk.local_measurements[0].display_name, "A by the other");
    EXPECT_EQ(disk.local_measurements[0].upload_status, UploadStatus::Uploading);
    EXPECT_EQ(disk.local_measurements[1].display_name, "C");
    // The record at c was renamed, assigned, marked uploaded and then failed without a conflict;
    // the last mark wins over the earlier states.
    EXPECT_EQ(disk.local_measurements[1].upload_status, UploadStatus::FailedRetryable);
}

// 14:00+02:00 is 12:00Z, so n11, n9 and n9b tie on measuring time. n11 was created at 11:00 and
// leads; the other two tie again and keep their stored order. "ten" was measured at 10:00Z and
// comes last.
TEST(Listing, LatestMeasurementFirstThenLatestCreationThenStoredOrder) {
    CommandFixture f;
    f.start({record_json("/a", "alice", "local_only", "none", "2026-01-01T10:00:00Z", "2026-01-01T09:00:00Z",
                         "ten"),
             record_json("/b", "alice", "local_only", "none", "2026-01-01T12:00:00Z", "2026-01-01T09:00:00Z",
                         "n9"),
             record_json("/c", "bob", "local_only", "none", "2026-01-01T13:00:00Z", "2026-01-01T09:00:00Z",
                         "bob"),
             record_json("/d", "Alice", "local_only", "none", "2026-01-01T14:00:00+02:00",
                         "2026-01-01T11:00:00Z", "n11"),
             record_json("/e", "alice", "local_only", "none", "2026-01-01T12:00:00Z", "2026-01-01T09:00:00Z",
                         "n9b"),
             record_json("/f", std::nullopt, "local_only", "none", "2026-01-01T15:00:00Z",
                         "2026-01-01T09:00:00Z", "none")});
    std::vector<std::string> names;
    const auto listed = f.store->list_local_measurements({" ALICE "}).value();
    for (const auto& r : listed) names.push_back(r.display_name);
    EXPECT_EQ(names, (std::vector<std::string>{"n11", "n9", "n9b", "ten"}));
    // Without an owner the list is empty; it does not fall back to the record that has no owner.
    for (std::optional<std::string> nobody : {std::optional<std::string>{}, std::optional<std::string>{""}})
        EXPECT_TRUE(f.store->list_local_measurements({nobody}).value().empty());
}

TEST(Rename, TrimsTheNameAndQueuesUploadedRecords) {
    CommandFixture f;
    f.start({record_json("/data/a.json", "alice", "uploaded", "none"),
             record_json("/data/a.json", "alice", "uploaded", "none"),
             record_json("/data/b.json", "alice", "failed_permanent", "needs_attention")});
    // The name is trimmed of the ideographic space U+3000 as well as of plain blanks.
    auto renamed =
        f.store->rename_local_measurement(f.log.sink(), {" ALICE", "/data/a.json", " \u3000New  "}).value();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->display_name, "New");
    // An uploaded record is queued again so that the new name can be uploaded too, and it keeps
    // its cloud id.
    EXPECT_EQ(renamed->upload_status, UploadStatus::AssignedPendingUpload);
    EXPECT_EQ(renamed->cloud_measurement_id, "old");
    auto failed = f.store->rename_local_measurement({}, {"alice", "/data/b.json", "B"}).value();
    // A failed record takes the new name but is not queued by it: its status and its conflict stay
    // until another command changes them.
    EXPECT_EQ(failed->upload_status, UploadStatus::FailedPermanent);
    EXPECT_EQ(failed->conflict_status, ConflictStatus::NeedsAttention);
    auto disk = f.on_disk();
    EXPECT_EQ(disk.local_measurements[1].display_name, "M");  // only the first record at the path

    auto missing = f.store->rename_local_measurement(f.log.sink(), {"alice", "/data/none.json", "X"});
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    // The first rename and the miss each sent an event; the rename of b was given no sink and does
    // not count.
    EXPECT_EQ(f.log.count(kLocalMeasurementsChanged), 2u);

    const auto before = read_text_if_present(f.state_path());
    // Emptiness is judged after trimming, so a name of one ideographic space is refused like one
    // of plain blanks.
    for (const char* blank : {"  ", "\u3000"}) {
        auto refused = f.store->rename_local_measurement(f.log.sink(), {"alice", "/data/a.json", blank});
        EXPECT_EQ(refused.error().message(), "measurement name cannot be empty");
    }
    // Both owner and name are unusable here, and again the owner is reported first.
    auto no_owner = f.store->rename_local_measurement(f.log.sink(), {{}, "/data/a.json", " "});
    EXPECT_EQ(no_owner.error().message(), "ownerUsername is required for local desktop state");
    EXPECT_EQ(read_text_if_present(f.state_path()), before);
    EXPECT_EQ(f.log.count(kLocalMeasurementsChanged), 2u);
}

TEST(Assign, QueuesEveryFoundRecordAndSetsOrClearsTheTarget) {
    CommandFixture f;
    f.start({record_json("/data/a.json", "alice", "failed_permanent", "needs_attention"),
             record_json("/data/b.json", "alice", "uploaded", "none")});
    // The answer follows the requested paths, not the stored records: the unknown path is skipped
    // and the repeated one answered twice, which makes two equal entries from three paths.
    auto assigned =
        f.store
            ->assign_local_measurements(
                f.log.sink(), {"alice", {"/data/none", "/data/a.json", "/data/a.json"}, " 7 ", std::nullopt})
            .value();
    ASSERT_EQ(assigned.size(), 2u);
    EXPECT_EQ(assigned[0], assigned[1]);
    EXPECT_EQ(assigned[0].target_project_id, " 7 ");
    EXPECT_FALSE(assigned[0].target_project_path_snapshot);
    // Assigning clears an earlier failure: FailedPermanent with NeedsAttention becomes
    // AssignedPendingUpload with None, while the cloud id is kept.
    EXPECT_EQ(assigned[0].upload_status, UploadStatus::AssignedPendingUpload);
    EXPECT_EQ(assigned[0].conflict_status, ConflictStatus::None);
    EXPECT_EQ(assigned[0].cloud_measurement_id, "old");

    // A missing project id clears the stored "3", and the path snapshot is set independently of
    // it. The uploaded record is queued even though it now has no target id.
    auto cleared = f.store->assign_local_measurements({}, {"alice", {"/data/b.json"}, {}, "A / B"}).value();
    EXPECT_FALSE(cleared.at(0).target_project_id);
    EXPECT_EQ(cleared.at(0).target_project_path_snapshot, "A / B");
    EXPECT_EQ(cleared.at(0).upload_status, UploadStatus::AssignedPendingUpload);

    // An empty path list succeeds with an empty answer and still sends an event, the second one
    // counted here because the clearing call had no sink.
    EXPECT_TRUE(f.store->assign_local_measurements(f.log.sink(), {"alice", {}, {}, {}}).value().empty());
    EXPECT_EQ(f.log.count(kLocalMeasurementsChanged), 2u);
}

// Unlike a rename or a mark, which stop at the first match, a delete takes every match. The stored
// owner " Alice" is matched without regard to blanks and case too, so the first and the last
// record go and 2 is returned.
TEST(Delete, RemovesEveryMatchingRecordOfTheOwnerOnly) {
    CommandFixture f;
    f.start({record_json("/data/a.json", "alice", "uploaded", "none"),
             record_json("/data/a.json", "bob", "uploaded", "none"),
             record_json("/data/b.json", "alice", "uploaded", "none"),
             record_json("/data/a.json", " Alice", "local_only", "none")});
    write_text(f.dir / "kept.json", "{}");
    EXPECT_EQ(f.store->delete_local_measurements(f.log.sink(), {"alice", {"/data/a.json"}}).value(), 2u);
    auto disk = f.on_disk();
    ASSERT_EQ(disk.local_measurements.size(), 2u);
    EXPECT_EQ(disk.local_measurements[0].owner_username, "bob");
    EXPECT_EQ(disk.local_measurements[1].json_path, "/data/b.json");
    // Deleting nothing is no error: the count is 0 and the event is sent as after a real deletion.
    EXPECT_EQ(f.store->delete_local_measurements(f.log.sink(), {"alice", {"/nothing"}}).value(), 0u);
    EXPECT_EQ(f.log.count(kLocalMeasurementsChanged), 2u);
}

TEST(Discipline, AFailedWriteKeepsTheChangeInMemoryAndSendsNoEvent) {
    CommandFixture f;
    f.start({record_json("/data/a.json", "alice", "uploaded", "none")});
    // Makes the named file operation fail from here on, until the name is cleared again.
    f.fs.failing = "remove_file";
    auto renamed = f.store->rename_local_measurement(f.log.sink(), {"alice", "/data/a.json", "New"});
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().message(),
              "replacing local state " + f.state_path().string() + " failed: boom (os error 5)");
    EXPECT_TRUE(f.log.events.empty());
    // The temporary file and the backup both exist after the failure, so the command broke off at
    // the replacing step, with the old state still in place.
    EXPECT_TRUE(read_text_if_present(f.tmp_path()));
    EXPECT_EQ(read_text_if_present(f.bak_path()), read_text_if_present(f.state_path()));
    // The failed command is not rolled back: the store lists "New" while the file still says "M".
    // A caller that gets the error must not take the change as undone.
    EXPECT_EQ(f.store->list_local_measurements({"alice"}).value().at(0).display_name, "New");
    EXPECT_EQ(f.on_disk().local_measurements.at(0).display_name, "M");

    f.fs.failing.clear();
    // No paths are given, so nothing is deleted, yet the command writes the whole state and
    // thereby brings the earlier rename to disk.
    ASSERT_TRUE(f.store->delete_local_measurements(f.log.sink(), {"alice", {}}));
    EXPECT_EQ(f.on_disk().local_measurements.at(0).display_name, "New");
}

TEST(Discipline, AnUnwoundHolderPoisonsTheLockForEveryCommand) {
    CommandFixture f;
    f.start({record_json("/data/a.json", "alice", "uploaded", "none")});
    LocalStoreTestAccess::unwind_while_holding_the_lock(*f.store);
    const auto before = read_text_if_present(f.state_path());
    auto& s = *f.store;
    // Reading commands are refused as well as changing ones, so a state that was possibly left
    // half changed is neither shown nor written.
    const std::vector<std::string> errors = {
        s.list_local_measurements({"alice"}).error().message(),
        s.import_local_measurement_path(f.log.sink(),
                                        testing::import_request("alice", f.state_path().string()))
            .error()
            .message(),
        s.rename_local_measurement(f.log.sink(), {"alice", "/data/a.json", "N"}).error().message(),
        s.assign_local_measurements(f.log.sink(), {"alice", {}, {}, {}}).error().message(),
        s.delete_local_measurements(f.log.sink(), {"alice", {}}).error().message(),
        s.mark_local_measurement_uploading(f.log.sink(), {"alice", "/data/a.json", {}, {}, {}})
            .error()
            .message(),
        s.sync_project_snapshots({"alice", {}}).error().message(),
        s.list_project_snapshots({"alice"}).error().message(),
    };
    for (const auto& error : errors) EXPECT_EQ(error, "local store lock poisoned");
    EXPECT_TRUE(f.log.events.empty());
    EXPECT_EQ(read_text_if_present(f.state_path()), before);
    // The sync status still answers "local_ready" with the lock poisoned, so it says nothing about
    // whether commands work.
    EXPECT_EQ(s.desktop_sync_status().state, "local_ready");
}

// The event comes after the change, so a sink that throws must neither turn a finished command
// into a failure nor let its exception reach the caller.
TEST(Discipline, AThrowingEventSinkIsIgnored) {
    CommandFixture f;
    f.start({});
    auto throwing = [](std::string_view, std::string_view) { throw std::runtime_error("closed"); };
    EXPECT_TRUE(f.store->delete_local_measurements(throwing, {"alice", {}}));
    EXPECT_EQ(f.store->request_desktop_sync(throwing).state, "sync_requested");
}

TEST(SyncStatus, AnswersNowWithAnOffsetAndAnnouncesARequest) {
    CommandFixture f;
    f.start({});
    // The extra quarter of a second makes the milliseconds visible: the time must end in ".250",
    // followed by the offset written as "+00:00" and not as "Z".
    f.clock.advance(std::chrono::milliseconds(250));
    const auto ready = f.store->desktop_sync_status();
    EXPECT_EQ(json::write_compact(ready),
              R"({"state":"local_ready","message":"Local measurement store ready","updatedAt":")" +
                  format_rfc3339_local(LocalTime{from_system_time(f.clock.system_now()), 0}) +
                  "\",\"notices\":[]}");
    EXPECT_TRUE(ready.updated_at.ends_with(".250+00:00")) << ready.updated_at;
    const auto requested = f.store->request_desktop_sync(f.log.sink());
    EXPECT_EQ(requested.message,
              "Sync requested; queued measurements will upload when the frontend session is online");
    ASSERT_EQ(f.log.events.size(), 1u);
    EXPECT_EQ(f.log.events[0].first, kDesktopSyncStatusEvent);
    // The event carries the very answer that the caller gets, so a listener needs no second query.
    // Just the request announces itself; the plain status call before it left no event.
    EXPECT_EQ(f.log.events[0].second, json::write_compact(requested));
}

TEST(ProjectSnapshots, MergeTheOwnersListAndListTheVisibleOnesByName) {
    CommandFixture f;
    f.start({});
    // Written after start, so the store already open does not hold it; the store is opened again
    // to load this snapshot without an owner.
    write_text(f.state_path(), R"({"projectSnapshots":[{"projectId":"1","name":"Orphan","path":"O",)"
                               R"("updatedAt":"2026-01-01T00:00:00Z","deletedOrInaccessible":false}]})");
    f.store = f.open();
    // The entries cover the merging rules. The request's owner, trimmed and in lower case,
    // replaces the one named in an entry. The second entry for project 2 replaces the first whole,
    // so the parent "1" is gone. A missing or null path becomes the name, a null time becomes now,
    // and a null flag counts as false.
    auto entries = json::read<SyncProjectSnapshotsRequest>(R"({"ownerUsername":" ALICE ","projects":[
        {"projectId":"1","name":"beta","updatedAt":"2026-06-06T22:39:05+02:00","ownerUsername":"mallory"},
        {"projectId":"2","name":"Alpha","path":"","parentProjectId":"1","updatedAt":"2026-06-06T20:39:05.5Z"},
        {"projectId":"3","name":"Gone","deletedOrInaccessible":true,"updatedAt":"2026-06-06"},
        {"projectId":"4","name":"beta","path":null,"updatedAt":null,"deletedOrInaccessible":null},
        {"projectId":"2","name":"alpha","path":"Root / alpha","updatedAt":"2026-06-06T20:39:05.5Z"}]})");
    ASSERT_TRUE(entries) << entries.error().message();
    auto answer = f.store->sync_project_snapshots(*entries).value();
    // The expected time comes from the fixture's clock, which the store also uses for entries
    // without a usable time.
    const auto now = format_utc(from_system_time(f.clock.system_now()));
    // Project 3 is stored but not listed, because it is marked inaccessible. Times are turned into
    // UTC, 22:39:05+02:00 into 20:39:05Z, and a fraction is written with three digits. The two
    // projects named "beta" stay in the order 1, 4.
    EXPECT_EQ(
        json::write_compact(answer),
        R"([{"projectId":"2","parentProjectId":null,"name":"alpha","path":"Root / alpha","ownerUsername":"alice",)"
        R"("updatedAt":"2026-06-06T20:39:05.500Z","deletedOrInaccessible":false},)"
        R"({"projectId":"1","parentProjectId":null,"name":"beta","path":"beta","ownerUsername":"alice",)"
        R"("updatedAt":"2026-06-06T20:39:05Z","deletedOrInaccessible":false},)"
        R"({"projectId":"4","parentProjectId":null,"name":"beta","path":"beta","ownerUsername":"alice",)"
        R"("updatedAt":")" +
            now + R"(","deletedOrInaccessible":false}])");
    EXPECT_TRUE(f.log.events.empty());
    auto disk = f.on_disk();
    ASSERT_EQ(disk.project_snapshots.size(), 5u);  // the orphan stays beside alice's project 1
    // The orphan keeps its place and gets no owner, although its project id equals one in the
    // request: owner and id together identify a snapshot.
    EXPECT_FALSE(disk.project_snapshots[0].owner_username);
    EXPECT_EQ(format_utc(disk.project_snapshots[3].updated_at.instant), now);  // "2026-06-06" is no time

    // A later sync keeps projects it doesn't mention; another owner's are apart.
    ASSERT_TRUE(f.store->sync_project_snapshots({"bob", {{"2", {}, "B", {}, {}, {}}}}));
    // A flag of false makes project 3 visible again, so four projects are listed where the first
    // sync answered three.
    ASSERT_TRUE(f.store->sync_project_snapshots({"alice", {{"3", {}, "Back", {}, {}, false}}}));
    auto listed = f.store->list_project_snapshots({"Alice"}).value();
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].name, "Back");  // upper-case letters sort first
    // Both owners have a project 2, and neither sync touched the other's.
    EXPECT_EQ(f.store->list_project_snapshots({"bob"}).value().size(), 1u);
    for (std::optional<std::string> nobody : {std::optional<std::string>{}, std::optional<std::string>{" "}})
        EXPECT_TRUE(f.store->list_project_snapshots({nobody}).value().empty());
    // Listing for a blank owner gives an empty list, but a sync is refused, since it would have to
    // store snapshots under no owner.
    EXPECT_EQ(f.store->sync_project_snapshots({" ", {}}).error().message(),
              "ownerUsername is required for local desktop state");
}

// In order: no project list, a number as id, no name, a text as flag, and an entry that is no
// object. A null flag is readable, a flag of the wrong type is not. The whole request fails in the
// reader, so no part of it reaches a store.
TEST(ProjectSnapshots, UnreadableRequestsAreRefusedByTheReader) {
    for (const char* text :
         {R"({"ownerUsername":"a"})", R"({"ownerUsername":"a","projects":[{"projectId":5,"name":"n"}]})",
          R"({"ownerUsername":"a","projects":[{"projectId":"5"}]})",
          R"({"ownerUsername":"a","projects":[{"projectId":"5","name":"n","deletedOrInaccessible":"no"}]})",
          R"({"ownerUsername":"a","projects":["x"]})"})
        EXPECT_FALSE(json::read<SyncProjectSnapshotsRequest>(text)) << text;
}

}  // namespace
}  // namespace kelmo::gui
