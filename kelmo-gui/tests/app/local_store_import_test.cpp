// Importing result files into the pool.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "kelmo/gui/local_store.hpp"
#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::read_text_if_present;
using testing::StoreFixture;
using testing::write_text;

// Default id for result_file. Files built without their own id share it, so a second import can
// match an earlier record by id even when the path or the bytes differ.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Builds a complete result file. Doubled braces are fmt's escape for one brace, which leaves two
// placeholders: the id and `extra`. `extra` is pasted straight after "stimulusType" inside
// "measurement", so it has to start with a comma, as in `,"note":"edited"`. Equal arguments give
// equal bytes and so an equal digest, which the test of unchanged files relies on.
std::string result_file(std::string_view client_id = kUuid, std::string_view extra = "") {
    return fmt::format(
        R"({{"clientMeasurementId":"{}","metadata":{{"producer":{{}},)"
        R"("measurement":{{"measuredAt":"2026-06-06T20:39:12.5+02:00","profile":"4x4_18mic","serialSuffix":"S1",)"
        R"("frequencyMinHz":20,"frequencyMaxHz":8000.5,"stimulusType":"sweep"{}}},)"
        R"("hardware":{{"outputDeviceName":"Spk","arrayId":"KELMO_4X4"}},)"
        R"("calibration":{{"calibrationId":"cal-1","version":"v2","sha256":"abc"}}}}}})",
        client_id, extra);
}

// The store opens while the fixture is constructed, before a test body can write anything. A test
// that needs a prepared state file therefore starts from StoreFixture and calls open() itself, as
// the last test here does.
struct ImportFixture : StoreFixture {
    LocalStore store = open();
    std::filesystem::path results() const { return dir / "results"; }

    // Gives the fixture clock's time in the form records are written in. It equals a record's
    // createdAt as long as the clock isn't advanced between the import and this call.
    std::string now_text() const { return format_utc(from_system_time(clock.system_now())); }

    // Builds the request by reading JSON text, so a test can leave members out or give them blank.
    // `request_members` is a member list without a leading comma; the comma is added when the list
    // isn't empty. Owner and path go in unescaped, so neither may hold a quote or a backslash. The
    // default "Alice" is stored under the key "alice", which is what pool() asks for.
    Result<LocalMeasurementRecord> import(const std::filesystem::path& path,
                                          std::string_view request_members = "",
                                          std::string_view owner = "Alice") {
        auto request = json::read<ImportLocalMeasurementRequest>(
            fmt::format(R"({{"ownerUsername":"{}","path":"{}"{}{}}})", owner, path.string(),
                        request_members.empty() ? "" : ",", request_members));
        // A request that can't be read comes back as a failed import, so a typing error in a
        // test's members shows up at its own check.
        if (!request) return fail(request.error());
        return store.import_local_measurement_path(log.sink(), *request);
    }
    std::vector<LocalMeasurementRecord> pool(std::string_view owner = "alice") {
        return store.list_local_measurements({std::string(owner)}).value();
    }
};

// The member of the record's interface form, as compact JSON.
std::string member(const LocalMeasurementRecord& record, std::string_view key) {
    // Writes the record, parses that text and writes the one member again, so the comparison
    // covers the JSON name and number form as well as the value: 20 must come out as 20.0. The key
    // has to exist, because the result of find is dereferenced. Optional members without a value
    // pass, since they are written as null.
    const auto value = json::parse(json::write_compact(record)).value();
    return json::write_compact(*value.find(key));
}

// Shows the order of sources for a record's members: a usable request member goes first, then the
// file, then a default such as the file stem, "unknown", the digest or the clock's time. A blank
// display name or inspection file counts as not given, while an empty profile is taken as it is.
TEST(Import, TakesEachMemberFromItsFirstSource) {
    struct Case {
        const char* name;
        std::string file;
        std::string request;  // extra request members
        const char* key;
        std::string expected;  // compact JSON; "{now}" for the clock's time, "{stem}" for the file stem
    };
    const std::string full = result_file();
    const std::string no_metadata = R"({"other":1})";
    // Changes the first occurrence in a copy of the full file, so rows don't affect each other.
    // `from` must occur in the text: otherwise find gives npos and replace throws
    // std::out_of_range.
    auto edit = [&](std::string_view from, std::string_view to) {
        auto text = full;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const Case cases[] = {
        {"display name from the file stem", full, "", "displayName", "\"m\""},
        {"display name from the request, trimmed", full, R"("displayName":"\u3000 Hall A ")", "displayName",
         "\"Hall A\""},
        {"blank display name ignored", full, R"("displayName":"  ")", "displayName", "\"m\""},
        {"measured time converted to UTC", full, "", "measuredAt", "\"2026-06-06T18:39:12.500Z\""},
        {"measured time with a blank for the T", edit("2026-06-06T20:39:12.5+02:00", "2026-06-06 20:39:12Z"),
         "", "measuredAt", "\"2026-06-06T20:39:12Z\""},
        {"measured time without offset", edit("+02:00", ""), "", "measuredAt", "\"{now}\""},
        {"measured time pushed past 9999", edit("2026-06-06T20:39:12.5+02:00", "9999-12-31T23:30:00-01:00"),
         "", "measuredAt", "\"{now}\""},
        {"leap second", edit("2026-06-06T20:39:12.5+02:00", "2016-12-31T23:59:60Z"), "", "measuredAt",
         "\"2017-01-01T00:00:00Z\""},
        {"profile from the file", full, "", "profile", "\"4x4_18mic\""},
        {"empty profile from the request", full, R"("profile":"")", "profile", "\"\""},
        {"profile unknown", no_metadata, "", "profile", "\"unknown\""},
        {"integer frequency as a double", full, "", "frequencyMinHz", "20.0"},
        {"frequency from the request", full, R"("frequencyMaxHz":4000)", "frequencyMaxHz", "4000.0"},
        {"frequency written as a string", edit("\"frequencyMinHz\":20", "\"frequencyMinHz\":\"20\""), "",
         "frequencyMinHz", "null"},
        {"serial from arrayId", full, "", "calibrationSerialNumber", "\"KELMO_4X4\""},
        {"serial from serialSuffix when arrayId is null",
         edit("\"arrayId\":\"KELMO_4X4\"", "\"arrayId\":null"), "", "calibrationSerialNumber", "\"S1\""},
        {"serial from the request", full, R"("calibrationSerialNumber":"R")", "calibrationSerialNumber",
         "\"R\""},
        {"checksum from sha256", full, "", "calibrationChecksum", "\"abc\""},
        {"checksum from checksum when sha256 is null",
         edit("\"sha256\":\"abc\"", "\"sha256\":null,\"checksum\":\"c2\""), "", "calibrationChecksum",
         "\"c2\""},
        {"calibration id and version", full, "", "calibrationVersion", "\"v2\""},
        {"inspection file kept with its blanks", full, R"("inspectionFile":" /x.png ")", "inspectionFile",
         "\" /x.png \""},
        {"blank inspection file ignored", full, R"("inspectionFile":" ")", "inspectionFile", "null"},
        {"id from the file", full, "", "clientMeasurementId", std::string("\"") + kUuid + "\""},
        {"id from the digest", no_metadata, "", "clientMeasurementId", "\"local-{digest24}\""},
        {"digest of the bytes", no_metadata, "", "jsonSha256", "\"sha256:{digest64}\""},
        {"hardware block sorted by key", full, "", "hardwareJson",
         R"({"arrayId":"KELMO_4X4","outputDeviceName":"Spk"})"},
        {"hardware block null", edit(R"({"outputDeviceName":"Spk","arrayId":"KELMO_4X4"})", "null"), "",
         "hardwareJson", "null"},
        {"no metadata", no_metadata, "", "measurementMetadataJson", "{}"},
        {"root is an array", "[1,2]", "", "hardwareJson", "{}"},
        {"root is an array, measured now", "[1,2]", "", "measuredAt", "\"{now}\""},
        {"owner key", full, "", "ownerUsername", "\"alice\""},
        {"new records start local", full, "", "uploadStatus", "\"local_only\""},
        {"created now", full, "", "createdAt", "\"{now}\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh store. Most rows use the same id, and a record left by an earlier
        // row would pass on its display name.
        ImportFixture f;
        const auto path = f.results() / "m.json";
        write_text(path, c.file);
        auto record = f.import(path, c.request);
        // Stops the whole test on a failed import, since the record is dereferenced below.
        ASSERT_TRUE(record) << record.error().message();
        std::string expected = c.expected;
        // Skips the seven characters of "sha256:" and leaves the 64 hex digits. The first 24 of
        // them form the id of a file that has none.
        const auto digest = digest_text(c.file).substr(7);
        // Fills in what is known only at run time. One replacement per placeholder is enough,
        // because no expected text holds the same one twice.
        for (auto [key, value] : {std::pair<std::string, std::string>{"{now}", f.now_text()},
                                  {"{digest24}", digest.substr(0, 24)},
                                  {"{digest64}", digest}})
            if (auto at = expected.find(key); at != std::string::npos)
                expected.replace(at, key.size(), value);
        EXPECT_EQ(member(*record, c.key), expected);
        EXPECT_EQ(record->json_path, path.string());
    }
}

// Runs every refused input against one store and checks only at the end that nothing was announced
// or written, so a single failure with a side effect fails the test.
TEST(Import, FailuresChangeNothing) {
    ImportFixture f;
    const auto results = f.results();
    write_text(results / "empty.json", "");
    // The bytes EF BB BF are a UTF-8 byte order mark. The {} after them is valid JSON, so the mark
    // alone causes the refusal.
    write_text(results / "bom.json", "\xEF\xBB\xBF{}");
    write_text(results / "after.json", "{} x");
    // E9 is é in Latin-1, but followed by a quote it isn't valid UTF-8.
    write_text(results / "latin1.json", "{\"a\":\"\xe9\"}");
    ::mkfifo((results / "fifo.json").c_str(), 0600);
    // A folder can be opened for reading on Linux but not read, which gives error 21. The fifo
    // made above has no writer, so a plain open for reading would wait and hang the test; its type
    // has to be checked first.
    std::filesystem::create_directories(results / "folder.json");
    // Gives `levels` arrays, one inside the other: 3 gives [[[]]].
    auto nested = [](int levels) {
        return std::string(static_cast<std::size_t>(levels), '[') +
               std::string(static_cast<std::size_t>(levels), ']');
    };
    // One array more than the next test stores. Together they pin the limit from both sides: 125
    // is refused, 124 is kept.
    write_text(results / "deep.json", R"({"metadata":{"hardware":)" + nested(125) + "}}");

    const auto p = [&](std::string_view name) { return (results / name).string(); };
    // Messages are compared by their start. Where a row ends in "failed: ", the parser's own
    // wording is left open. /dev/zero never reaches an end, so it too must be refused by its type
    // and not by reading it.
    const std::pair<std::string, std::string> cases[] = {
        {p("missing.json"),
         "reading measurement JSON " + p("missing.json") + " failed: No such file or directory (os error 2)"},
        {p("folder.json"),
         "reading measurement JSON " + p("folder.json") + " failed: Is a directory (os error 21)"},
        {p("fifo.json"), "reading measurement JSON " + p("fifo.json") + " failed: not a regular file"},
        {"/dev/zero", "reading measurement JSON /dev/zero failed: not a regular file"},
        {p("empty.json"), "parsing measurement JSON " + p("empty.json") + " failed: "},
        {p("bom.json"), "parsing measurement JSON " + p("bom.json") + " failed: "},
        {p("after.json"),
         "parsing measurement JSON " + p("after.json") + " failed: trailing characters at line 1"},
        {p("latin1.json"), "parsing measurement JSON " + p("latin1.json") + " failed: "},
        {p("deep.json"), "storing measurement JSON " + p("deep.json") +
                             " failed: its metadata nests more than 124 levels deep"},
    };
    for (const auto& [path, message] : cases) {
        auto record = f.import(path);
        ASSERT_FALSE(record) << path;
        EXPECT_TRUE(record.error().message().starts_with(message)) << record.error().message();
    }
    // The file is missing as well, yet the error is about the owner: the owner is checked before
    // the file is read.
    auto no_owner = f.import(p("missing.json"), "", " ");
    ASSERT_FALSE(no_owner);
    EXPECT_EQ(no_owner.error().message(), "ownerUsername is required for local desktop state");
    EXPECT_TRUE(f.log.events.empty());
    // The state file doesn't exist until a first change is stored, so its absence shows that no
    // failed import wrote one.
    EXPECT_FALSE(read_text_if_present(f.state_path()));
}

// In the state file the metadata lies deeper than in the result file, inside the root object, the
// list and the record. An import that accepted too much would write a state file that the next
// start can't read.
TEST(Import, TheDeepestStorableMetadataReadsBackAfterARestart) {
    ImportFixture f;
    const auto path = f.results() / "deep.json";
    write_text(path, R"({"metadata":{"hardware":)" + std::string(124, '[') + std::string(124, ']') + "}}");
    ASSERT_TRUE(f.import(path));
    auto reopened = f.open();
    // An unreadable state file would show here as a diagnostic and an empty pool, not as a failed
    // open. gtest evaluates the streamed text only on failure, so at(0) isn't reached when the
    // list is empty.
    EXPECT_TRUE(f.diagnostics.empty()) << f.diagnostics.at(0);
    EXPECT_EQ(reopened.list_local_measurements({"alice"}).value().size(), 1u);
}

TEST(Import, ReimportingAnUnchangedFileKeepsItsRecord) {
    ImportFixture f;
    const auto path = f.results() / "m.json";
    write_text(path, result_file());
    auto first = f.import(path, R"("displayName":"First","inspectionFile":"/a.png")").value();
    // Gives the record an upload state and a cloud id that the second import could lose. The empty
    // sink keeps this change out of f.log, so the count at the end covers the imports alone.
    ASSERT_TRUE(f.store.mark_local_measurement_uploaded({}, {"alice", path.string(), "41", {}, {}}));
    // Moves the clock, so a createdAt taken anew would differ from the first.
    f.clock.advance(std::chrono::seconds(5));
    // Without request members the display name would be the stem "m" and the inspection file null;
    // both have to come from the stored record.
    auto second = f.import(path).value();
    EXPECT_EQ(second.client_measurement_id, first.client_measurement_id);
    EXPECT_EQ(second.created_at, first.created_at);
    EXPECT_EQ(second.display_name, "First");
    EXPECT_EQ(second.inspection_file, "/a.png");
    EXPECT_EQ(second.upload_status, UploadStatus::Uploaded);
    EXPECT_EQ(second.cloud_measurement_id, "41");
    EXPECT_EQ(f.pool().size(), 1u);
    EXPECT_EQ(f.log.count(kLocalMeasurementsChanged), 2u);  // the two imports
}

TEST(Import, ChangedBytesKeepTheRecordOnlyThroughTheFilesId) {
    ImportFixture f;
    const auto path = f.results() / "m.json";
    const auto other = f.results() / "other.json";
    // Has no id of its own, so its record is known by its path and a digest-based id.
    write_text(other, R"({"x":0})");
    ASSERT_TRUE(f.import(other));

    // With its id, an edited file keeps the upload state, the cloud id and the place.
    write_text(path, result_file());
    ASSERT_TRUE(f.import(path));
    ASSERT_TRUE(f.store.mark_local_measurement_uploaded({}, {"alice", path.string(), "41", {}, {}}));
    // The path and the id stay while the digest changes. The id shows that this is still the same
    // measurement, so the upload state is kept.
    write_text(path, result_file(kUuid, R"(,"note":"edited")"));
    auto kept = f.import(path).value();
    EXPECT_EQ(kept.upload_status, UploadStatus::Uploaded);
    EXPECT_EQ(kept.cloud_measurement_id, "41");

    // With a new id it starts over, in the old record's place.
    ASSERT_TRUE(f.store.assign_local_measurements({}, {"alice", {path.string()}, "7", "A"}));
    // Path and old record are the same, but id and bytes now differ. The project assigned just
    // before must be gone afterwards, along with the cloud id.
    write_text(path, result_file("new-id"));
    auto fresh = f.import(path).value();
    EXPECT_EQ(fresh.client_measurement_id, "new-id");
    EXPECT_EQ(fresh.upload_status, UploadStatus::LocalOnly);
    EXPECT_FALSE(fresh.cloud_measurement_id);
    EXPECT_FALSE(fresh.target_project_id);
    auto all = f.store.list_local_measurements({"alice"}).value();
    EXPECT_EQ(all.size(), 2u);

    // Without an id, the id follows the digest.
    write_text(other, R"({"x":1})");
    auto rehashed = f.import(other).value();
    // Seven characters of "sha256:" are skipped and 24 hex digits taken, so other bytes give
    // another id.
    EXPECT_EQ(rehashed.client_measurement_id, "local-" + digest_text(R"({"x":1})").substr(7, 24));
    // The record under the old digest id was replaced through its path; otherwise there would be
    // three.
    EXPECT_EQ(f.pool().size(), 2u);
}

TEST(Import, AMovedFileReplacesTheRecordWithItsIdInPlace) {
    ImportFixture f;
    const auto a = f.results() / "a.json";
    const auto b = f.results() / "b.json";
    write_text(a, result_file());
    write_text(f.results() / "z.json", R"({"z":1})");
    ASSERT_TRUE(f.import(a, R"("displayName":"Kept")"));
    ASSERT_TRUE(f.import(f.results() / "z.json"));
    // Keeps bytes and id but changes the path, so the old record can be found only by its id.
    std::filesystem::rename(a, b);
    auto moved = f.import(b).value();
    EXPECT_EQ(moved.display_name, "Kept");
    // Reads the file itself, where position matters: the moved record must still come before
    // z.json's and not be appended behind it.
    LocalState state = json::read<LocalState>(read_text_if_present(f.state_path()).value()).value();
    ASSERT_EQ(state.local_measurements.size(), 2u);
    EXPECT_EQ(state.local_measurements[0].json_path, b.string());
}

// One file with one id is imported three times. " ALICE" is trimmed and lowered to "alice", so the
// third import meets the first record and keeps its name. Bob has no record yet, so his gets the
// stem "a".
TEST(Import, OwnersHaveTheirOwnRecords) {
    ImportFixture f;
    const auto a = f.results() / "a.json";
    write_text(a, result_file());
    ASSERT_TRUE(f.import(a, R"("displayName":"Alice's")", "alice"));
    ASSERT_TRUE(f.import(a, "", "bob"));
    ASSERT_TRUE(f.import(a, "", " ALICE"));
    EXPECT_EQ(f.pool("alice").size(), 1u);
    EXPECT_EQ(f.pool("alice").at(0).display_name, "Alice's");
    EXPECT_EQ(f.pool("bob").size(), 1u);
    EXPECT_EQ(f.pool("bob").at(0).display_name, "a");
}

TEST(Import, WhenOneRecordMatchesByPathAndAnotherByIdOnlyThePathOneIsReplaced) {
    StoreFixture f;
    const auto a = f.dir / "a.json";
    write_text(a, result_file());
    // Both prepared records carry the digest "sha256:00", which no real file can have, so neither
    // passes as an unchanged file.
    auto record = [](std::string_view id, std::string_view path, std::string_view name) {
        return fmt::format(
            R"({{"clientMeasurementId":"{}","jsonPath":"{}","jsonSha256":"sha256:00","displayName":"{}",)"
            R"("ownerUsername":"alice","createdAt":"2026-01-01T00:00:00Z","measuredAt":"2026-01-01T00:00:00Z",)"
            R"("profile":"x","uploadStatus":"uploaded","conflictStatus":"none","cloudMeasurementId":"9",)"
            R"("hardwareJson":{{}},"measurementMetadataJson":{{}}}})",
            id, path, name);
    };
    // The first record matches a.json by path but has the id "x". The second has the file's id but
    // points to c.json. It must be written before open, which reads it.
    write_text(f.state_path(),
               fmt::format(R"({{"localMeasurements":[{},{}]}})", record("x", a.string(), "ByPath"),
                           record(kUuid, (f.dir / "c.json").string(), "ById")));
    auto store = f.open();
    auto imported =
        store.import_local_measurement_path({}, testing::import_request("alice", a.string())).value();
    EXPECT_EQ(imported.display_name, "ById");  // carried over from the record with the file's id
    auto state = json::read<LocalState>(read_text_if_present(f.state_path()).value()).value();
    ASSERT_EQ(state.local_measurements.size(), 2u);
    // The import took the first record's slot. The second stays as it was, so two records now
    // share one id under different paths.
    EXPECT_EQ(state.local_measurements[0], imported);
    EXPECT_EQ(state.local_measurements[1].display_name, "ById");
    EXPECT_EQ(state.local_measurements[1].json_path, (f.dir / "c.json").string());
}

}  // namespace
}  // namespace kelmo::gui
