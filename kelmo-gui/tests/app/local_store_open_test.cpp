// Opening the store with its fall-backs, the record reading rules and the state file's exact form.

#include <gtest/gtest.h>

#include "kelmo/gui/local_store.hpp"
#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::read_text_if_present;
using testing::StoreFixture;
using testing::write_text;

// Empty lists stay on one line, and no newline follows the closing brace. The comparison is exact,
// so both count.
constexpr std::string_view kEmptyStateText = "{\n  \"localMeasurements\": [],\n  \"projectSnapshots\": []\n}";

// A record element with every member set, as the store writes it compactly.
std::string full_record(std::string_view owner = "alice", std::string_view path = "/data/m.json") {
    // Holds all 22 members in declaration order. The path is passed before the owner because
    // jsonPath comes first in the text. The spacing matters: the reading tests cut members out by
    // searching for a comma directly followed by a quote.
    return fmt::format(
        R"({{"clientMeasurementId":"id-1","cloudMeasurementId":"41","jsonPath":"{}","jsonSha256":"sha256:ab",)"
        R"("displayName":"M","ownerUsername":"{}","createdAt":"2026-06-06T20:39:05Z",)"
        R"("measuredAt":"2026-06-06T20:39:05.250Z","profile":"4x4_18mic","frequencyMinHz":20.0,)"
        R"("frequencyMaxHz":8000.5,"targetProjectId":"7","targetProjectPathSnapshot":"A / B",)"
        R"("uploadStatus":"uploaded","conflictStatus":"none","calibrationId":"c","calibrationSerialNumber":"s",)"
        R"("calibrationVersion":"v","calibrationChecksum":"k","inspectionFile":"/data/m.png",)"
        R"("hardwareJson":{{"arrayId":"KELMO_4X4"}},"measurementMetadataJson":{{"profile":"4x4_18mic"}}}})",
        path, owner);
}

// Pastes ready JSON elements into the two lists. Several elements are joined with commas by the
// caller, and an empty text gives an empty list.
std::string state_with(std::string_view records, std::string_view snapshots = "") {
    return fmt::format(R"({{"localMeasurements":[{}],"projectSnapshots":[{}]}})", records, snapshots);
}

// Open tries the state file, then the backup, then starts empty. Each file that is present but
// can't be read adds one diagnostic, while a missing one adds none.
TEST(LocalStoreOpen, FallsBackToTheBackupAndThenToAnEmptyState) {
    // No value for `state` or `bak` means that the file isn't written at all, which differs from a
    // damaged one. `line_starts` fixes both the number of diagnostics and how each begins.
    struct Case {
        const char* name;
        std::optional<std::string> state, bak;
        std::size_t records;
        std::vector<std::string> line_starts;
    };
    const std::string good = state_with(full_record());
    // Two records against one in the backup, so the count shows which of the two files was read.
    const std::string two = state_with(full_record() + "," + full_record("bob"));
    // "[1]" is valid JSON but not a state, so the backup can fail on its form too. The byte FF
    // can't occur in UTF-8, so that row already fails while reading, before any parsing.
    const Case cases[] = {
        {"first start", std::nullopt, std::nullopt, 0, {}},
        {"good state file", two, good, 2, {}},
        {"missing state file, backup present", std::nullopt, good, 1, {}},
        {"damaged state file, good backup",
         "{",
         good,
         1,
         {"local state read failed for {state}: parsing local state"}},
        {"both damaged",
         "{",
         "[1]",
         0,
         {"local state read failed for {state}: ",
          "local state backup read failed for {bak}: parsing local state"}},
        {"state file not UTF-8",
         "\xff",
         std::nullopt,
         0,
         {"local state read failed for {state}: reading local state {state}: stream did not contain valid "
          "UTF-8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        if (c.state) write_text(f.state_path(), *c.state);
        if (c.bak) write_text(f.bak_path(), *c.bak);
        auto store = f.open();
        EXPECT_EQ(store.state_path(), f.state_path());
        // Listing works per owner, so both are added up: the state with two records has one for
        // each.
        EXPECT_EQ(store.list_local_measurements({"alice"}).value().size() +
                      store.list_local_measurements({"bob"}).value().size(),
                  c.records);
        // Has to stop on a mismatch, because the loop below indexes both lists.
        ASSERT_EQ(f.diagnostics.size(), c.line_starts.size());
        for (std::size_t i = 0; i < c.line_starts.size(); ++i) {
            std::string start = c.line_starts[i];
            // Replaces every occurrence, since the UTF-8 row names the state path twice. The inner
            // loop ends because the inserted path doesn't contain the placeholder.
            for (auto [key, path] : {std::pair{"{state}", f.state_path()}, std::pair{"{bak}", f.bak_path()}})
                for (auto at = start.find(key); at != std::string::npos; at = start.find(key))
                    start.replace(at, std::string_view(key).size(), path.string());
            EXPECT_TRUE(f.diagnostics[i].starts_with(start)) << f.diagnostics[i];
        }
        // Opening writes nothing; a state file that reads not at all and has no good backup is moved aside.
        const bool moved = c.line_starts.size() == 2 || (c.state && !c.bak && c.line_starts.size() == 1);
        // With both files damaged there are two lines, so the state file is gone. A bad state file
        // without a backup gives one line and is gone too. With a good backup there is also one
        // line, but the damaged file stays in place for the next write to deal with.
        EXPECT_EQ(read_text_if_present(f.state_path()), moved ? std::nullopt : c.state);
        EXPECT_EQ(read_text_if_present(f.bak_path()), c.bak);
    }
}

// Opening survives damaged files but not a missing folder. A regular file stands where the parent
// folder should be, so creation fails whatever rights the test runs with; removing permissions
// wouldn't stop root.
TEST(LocalStoreOpen, FailsOnlyWhenTheFolderCantBeMade) {
    StoreFixture f;
    write_text(f.dir / "file", "x");
    LocalStoreOptions options;
    options.app_data_dir = f.dir / "file" / "app";
    auto store = LocalStore::open(options);
    ASSERT_FALSE(store);
    // The system's own reason follows the colon and is left open.
    EXPECT_TRUE(store.error().message().starts_with("creating app data dir " +
                                                    (f.dir / "file" / "app").string() + ": "))
        << store.error().message();
}

TEST(LocalStoreOpen, TheAppDataFolderFollowsXdgDataHome) {
    ::setenv("XDG_DATA_HOME", "/srv/xdg", 1);
    // The comparison is made only in a process without APPDATA; with it set, nothing is checked
    // here.
    const char* appdata = std::getenv("APPDATA");
    if (!appdata) {
        // The application's folder name is added to XDG_DATA_HOME as one more level.
        EXPECT_EQ(app_data_dir().value(), std::filesystem::path("/srv/xdg/com.kelmo.measurement-console"));
    }
}

// Opening takes the record from the backup into memory. The next write then copies the damaged
// state file over that backup and stores the memory as the new state file, so the record ends up
// in the state file and the damaged text remains available as the backup.
TEST(LocalStoreOpen, DamagedStateIsBackedUpByTheNextWriteAndThenReplaced) {
    StoreFixture f;
    write_text(f.state_path(), "{");
    write_text(f.bak_path(), state_with(full_record()));
    auto store = f.open();
    // An empty list deletes nothing, yet the call still writes, which makes it a way to force a
    // save without changing the records.
    ASSERT_TRUE(store.delete_local_measurements({}, {"alice", {}}));
    EXPECT_EQ(read_text_if_present(f.bak_path()), "{");
    auto reread = json::read<LocalState>(read_text_if_present(f.state_path()).value());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->local_measurements.size(), 1u);
}

// Loads a state that is valid but not in the store's own form, forces a save and compares the
// whole text. The expected text is a raw string, so its indentation and line breaks are part of
// the check and must not be reformatted.
TEST(StateFileForm, WritesEveryMemberPrettyInDeclarationOrder) {
    StoreFixture f;
    // What changes on the way: 22:39:05+02:00 becomes 20:39:05Z, .25 becomes .250, seven fraction
    // digits become nine, and 20 becomes 20.0. The status given as an object becomes plain text,
    // unknown members are dropped, and absent optional ones are written as null. Of the two
    // arrayId members the last one counts, and the hardware keys come out sorted.
    write_text(
        f.state_path(),
        state_with(R"({"clientMeasurementId":"id-1","jsonPath":"/data/m.json","jsonSha256":"sha256:00",)"
                   R"("displayName":"Tab\t\"q\" \u0001 é","createdAt":"2026-06-06 22:39:05+02:00",)"
                   R"("measuredAt":"2026-06-06T20:39:05.25Z","profile":"p","frequencyMinHz":20,)"
                   R"("uploadStatus":{"local_only":null},"conflictStatus":"none","notes":"dropped",)"
                   R"("hardwareJson":{"outputDeviceName":"x","arrayId":"KELMO_4X4","arrayId":"last"},)"
                   R"("measurementMetadataJson":{}})",
                   R"({"projectId":"7","name":"P","path":"P","updatedAt":"2026-06-06T20:39:05.1234567Z",)"
                   R"("deletedOrInaccessible":false,"extra":1})"));
    auto store = f.open();
    ASSERT_TRUE(f.diagnostics.empty()) << f.diagnostics[0];
    // No record belongs to "nobody", so this only forces the save. The record has no owner and has
    // to survive it.
    ASSERT_TRUE(store.delete_local_measurements({}, {"nobody", {}}));
    EXPECT_EQ(read_text_if_present(f.state_path()).value(), R"({
  "localMeasurements": [
    {
      "clientMeasurementId": "id-1",
      "cloudMeasurementId": null,
      "jsonPath": "/data/m.json",
      "jsonSha256": "sha256:00",
      "displayName": "Tab\t\"q\" \u0001 é",
      "ownerUsername": null,
      "createdAt": "2026-06-06T20:39:05Z",
      "measuredAt": "2026-06-06T20:39:05.250Z",
      "profile": "p",
      "frequencyMinHz": 20.0,
      "frequencyMaxHz": null,
      "targetProjectId": null,
      "targetProjectPathSnapshot": null,
      "uploadStatus": "local_only",
      "conflictStatus": "none",
      "calibrationId": null,
      "calibrationSerialNumber": null,
      "calibrationVersion": null,
      "calibrationChecksum": null,
      "inspectionFile": null,
      "hardwareJson": {
        "arrayId": "last",
        "outputDeviceName": "x"
      },
      "measurementMetadataJson": {}
    }
  ],
  "projectSnapshots": [
    {
      "projectId": "7",
      "parentProjectId": null,
      "name": "P",
      "path": "P",
      "ownerUsername": null,
      "updatedAt": "2026-06-06T20:39:05.123456700Z",
      "deletedOrInaccessible": false
    }
  ]
})");
}

// Opening alone creates no file; the first change does, even one that leaves the state empty.
TEST(StateFileForm, EmptyStateWrittenByTheFirstChangeIsFourLines) {
    StoreFixture f;
    auto store = f.open();
    EXPECT_FALSE(read_text_if_present(f.state_path()));
    ASSERT_TRUE(store.sync_project_snapshots({"alice", {}}));
    EXPECT_EQ(read_text_if_present(f.state_path()), kEmptyStateText);
    // There was no earlier state file to copy, so no backup appears.
    EXPECT_FALSE(read_text_if_present(f.bak_path()));
}

// Each row changes one thing in a valid record, so the expected error can come only from that
// change. Errors are searched for as a part of the message, since the full text may hold more
// around it.
TEST(RecordReading, FollowsTheMemberRules) {
    struct Case {
        const char* name;
        std::string element;
        const char* error;  // part of the error, "" when it reads
    };
    const std::string full = full_record();
    // Cuts out a member from its name through the comma before the next name. It must not be the
    // last one, and its value must not contain a comma followed by a quote. The first match
    // counts, so "profile" removes the record's own member and not the one in the metadata. An
    // empty `text` means the full record; passing an earlier result removes a second member.
    auto without = [&](std::string_view member, std::string text = "") {
        if (text.empty()) text = full;
        const auto at = text.find(fmt::format("\"{}\":", member));
        const auto end = text.find(",\"", at + 1);
        text.erase(at, end - at + 1);
        return text;
    };
    // Inserts right behind the opening brace, so for a name the record already has, the given
    // member comes first and the record's own is the repeated one.
    auto with_member = [&](std::string_view member_text) {
        return std::string(full).insert(1, std::string(member_text) + ",");
    };
    // The other eleven members may be left out. hardwareJson and measurementMetadataJson must be
    // present but take any JSON, here null and a text; leaving hardwareJson out is an error in a
    // row below.
    const std::string required_only =
        R"({"clientMeasurementId":"i","jsonPath":"p","jsonSha256":"s","displayName":"d",)"
        R"("createdAt":"2026-06-06T20:39:05Z","measuredAt":"2026-06-06T20:39:05Z","profile":"x",)"
        R"("uploadStatus":"local_only","conflictStatus":"none","hardwareJson":null,"measurementMetadataJson":"t"})";
    // The array form gives values by position in declaration order, so absent ones need a null to
    // hold their place. The closing bracket is left off so that rows can end it at 22 elements,
    // cut the last one off for 21, or add one for 23.
    std::string positional =
        "[\"i\",null,\"p\",\"s\",\"d\",null,\"2026-06-06T20:39:05Z\",\"2026-06-06T20:39:05Z\","
        "\"x\",null,null,null,null,\"local_only\",\"none\",null,null,null,null,null,{},{}";
    const Case cases[] = {
        {"every member", full, ""},
        {"only the required members", required_only, ""},
        {"an extra member", with_member(R"("notes":[1,{"a":2}])"), ""},
        {"a member given twice", with_member(R"("displayName":"M")"), "duplicate field `displayName`"},
        {"a repeated null optional", with_member(R"("cloudMeasurementId":null)"),
         "duplicate field `cloudMeasurementId`"},
        {"displayName null", without("displayName").insert(1, R"("displayName":null,)"),
         "invalid type: null"},
        {"no hardwareJson", without("hardwareJson"), "missing field `hardwareJson`"},
        {"first missing named", without("profile", without("jsonSha256")), "missing field `jsonSha256`"},
        {"jsonPath spelled JsonPath",
         [&] {
             // Names are case-sensitive. "JsonPath" passes as an unknown member and is ignored, so
             // the error is about the missing jsonPath.
             auto t = full;
             t.replace(t.find("jsonPath"), 1, "J");
             return t;
         }(),
         "missing field `jsonPath`"},
        {"frequency as a string", without("frequencyMinHz").insert(1, R"("frequencyMinHz":"20",)"),
         "invalid type"},
        {"status in other capitals", without("uploadStatus").insert(1, R"("uploadStatus":"Uploaded",)"),
         "unknown variant `Uploaded`"},
        {"status outside the list", without("conflictStatus").insert(1, R"("conflictStatus":"gone",)"),
         "unknown variant `gone`"},
        {"time without offset", without("createdAt").insert(1, R"("createdAt":"2026-06-06T20:39:05",)"),
         "line"},
        {"time as a number", without("createdAt").insert(1, R"("createdAt":1780000000,)"), "invalid type"},
        {"positional, 22 elements", positional + "]", ""},
        {"positional, 21 elements", positional.substr(0, positional.rfind(',')) + "]",
         "expected struct LocalMeasurementRecord with 22 elements"},
        {"positional, 23 elements", positional + ",1]", ""},  // must fail, checked below
        {"null", "null", "expected struct LocalMeasurementRecord"},
        {"a text", "\"x\"", "expected struct LocalMeasurementRecord"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads the element inside a whole state, so one bad record makes the entire state
        // unreadable.
        auto state = json::read<LocalState>(state_with(c.element));
        // This row has an empty `error`, which otherwise means success, so it is picked out by its
        // name. Renaming the row means changing this text too.
        if (std::string_view(c.name) == "positional, 23 elements") {
            EXPECT_FALSE(state);
        } else if (*c.error == '\0') {
            EXPECT_TRUE(state) << state.error().message();
        } else {
            ASSERT_FALSE(state);
            EXPECT_NE(state.error().message().find(c.error), std::string::npos) << state.error().message();
        }
    }
}

// Covers values that could be altered without an error: absent against null optionals, JSON kept
// as given, and a negative frequency of -1e300, which is read without a range check.
TEST(RecordReading, OptionalAbsenceAndKeptValuesRoundTrip) {
    auto state = json::read<LocalState>(state_with(
        R"({"clientMeasurementId":"i","jsonPath":"p","jsonSha256":"s","displayName":"d",)"
        R"("createdAt":"2026-06-06T22:39:05.5+02:00","measuredAt":"2026-06-06T20:39:05Z","profile":"x",)"
        R"("uploadStatus":"local_only","conflictStatus":{"needs_attention":null},"inspectionFile":null,)"
        R"("hardwareJson":null,"measurementMetadataJson":"{\"a\":1}","frequencyMaxHz":-1e300})"));
    ASSERT_TRUE(state) << state.error().message();
    const auto& record = state->local_measurements.at(0);
    EXPECT_FALSE(record.cloud_measurement_id);
    EXPECT_FALSE(record.inspection_file);
    EXPECT_EQ(record.conflict_status, ConflictStatus::NeedsAttention);
    EXPECT_TRUE(record.hardware_json.is_null());
    // The metadata is a JSON text that happens to contain JSON. It stays a text and isn't parsed
    // into an object.
    EXPECT_EQ(record.measurement_metadata_json, json::Value("{\"a\":1}"));
    // 22:39:05.5 at +02:00 is 20:39:05.500 in UTC. Only the instant is compared.
    EXPECT_EQ(format_utc(record.created_at.instant), "2026-06-06T20:39:05.500Z");
    // The interface form and the file form both read back as the same record.
    for (const auto& text : {json::write_compact(record), json::write_pretty(record)}) {
        // Equality after reading back needs every value to survive being written, including the
        // large double and the null hardware block.
        auto back = json::read<LocalMeasurementRecord>(text);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, record);
    }
}

TEST(SnapshotReading, FollowsTheMemberRules) {
    // Has no braces, so rows can append members before closing the object. It lacks
    // deletedOrInaccessible, which is required, so using it as it stands gives the error row for
    // that member.
    const std::string base = R"("projectId":"7","name":"P","path":"P","updatedAt":"2026-06-06T20:39:05Z")";
    struct Case {
        std::string element;
        const char* error;
    };
    // Unknown members are ignored as in records, but a repeated one is refused even when the first
    // value was good. A numeric projectId isn't converted to text, and null doesn't count as
    // false.
    const Case cases[] = {
        {"{" + base + R"(,"deletedOrInaccessible":true})", ""},
        {"{" + base + R"(,"deletedOrInaccessible":true,"x":1})", ""},
        {R"({"projectId":"7","name":"P","updatedAt":"2026-06-06T20:39:05Z","deletedOrInaccessible":true})",
         "missing field `path`"},
        {"{" + base + "}", "missing field `deletedOrInaccessible`"},
        {"{" + base + R"(,"deletedOrInaccessible":null})", "invalid type: null"},
        {R"({"projectId":7,"name":"P","path":"P","updatedAt":"2026-06-06T20:39:05Z","deletedOrInaccessible":true})",
         "invalid type: integer `7`"},
        {"{" + base + R"(,"deletedOrInaccessible":true,"name":"Q"})", "duplicate field `name`"},
        {"3", "expected struct ProjectSnapshotRecord"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        auto state = json::read<LocalState>(state_with("", c.element));
        if (*c.error == '\0') {
            EXPECT_TRUE(state) << state.error().message();
        } else {
            ASSERT_FALSE(state);
            EXPECT_NE(state.error().message().find(c.error), std::string::npos) << state.error().message();
        }
    }
}

// Reading accepts several spellings, while writing knows one: UTC with a Z, and a fraction of
// none, three or nine digits, whichever is the shortest that loses nothing.
TEST(SnapshotReading, TimesReadInAnyOffsetAndWriteBackInUtc) {
    // So .5 is written as .500 and .1234567 as .123456700. A blank or a small t may separate date
    // and time, "utc" stands for Z, and the leap second moves on to the new year.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-06-06T20:39:05.5Z", "2026-06-06T20:39:05.500Z"},
        {"2026-06-06 20:39:05+02:00", "2026-06-06T18:39:05Z"},
        {"2026-06-06t20:39:05utc", "2026-06-06T20:39:05Z"},
        {"2026-06-06T20:39:05.250Z", "2026-06-06T20:39:05.250Z"},
        {"2026-06-06T20:39:05.1234567Z", "2026-06-06T20:39:05.123456700Z"},
        {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
    };
    for (const auto& [text, written] : cases) {
        auto record = json::read<ProjectSnapshotRecord>(fmt::format(
            R"({{"projectId":"7","name":"P","path":"P","updatedAt":"{}","deletedOrInaccessible":false}})",
            text));
        ASSERT_TRUE(record) << text << ": " << record.error().message();
        // Compares the whole object, so the two optional members that weren't given must appear as
        // null.
        EXPECT_EQ(json::write_compact(*record),
                  fmt::format(R"({{"projectId":"7","parentProjectId":null,"name":"P","path":"P",)"
                              R"("ownerUsername":null,"updatedAt":"{}","deletedOrInaccessible":false}})",
                              written));
    }
    // Date alone and time without offset don't name an instant. 23:30 at -01:00 on the last day of
    // 9999 falls in year 10000, and 00:30 at +01:00 on the first day of year 0 falls in the year
    // before; both leave the range. An offset of 24 hours is too large.
    for (const char* refused : {"2026-06-06", "2026-06-06T20:39:05", "9999-12-31T23:30:00-01:00",
                                "0000-01-01T00:30:00+01:00", "2026-06-06T20:39:05+24:00"}) {
        // A stored time that can't be read is an error here, whereas an import replaces an
        // unusable measuredAt with the clock's time.
        EXPECT_FALSE(json::read<ProjectSnapshotRecord>(fmt::format(
            R"({{"projectId":"7","name":"P","path":"P","updatedAt":"{}","deletedOrInaccessible":false}})",
            refused)))
            << refused;
    }
}

}  // namespace
}  // namespace kelmo::gui
