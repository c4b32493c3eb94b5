// A state file that can't be read is never overwritten: what reads is kept, the rest is kept aside under a
// name that says so, and the user is told until they dismiss it.

#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <functional>

#include "kelmo/gui/local_store.hpp"
#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::read_text_if_present;
using testing::StoreFixture;
using testing::write_text;

std::string record(std::string_view owner, std::string_view path) {
    return fmt::format(
        R"({{"clientMeasurementId":"id-{0}","jsonPath":"{1}","jsonSha256":"sha256:ab","displayName":"M",)"
        R"("ownerUsername":"{0}","createdAt":"2026-06-06T20:39:05Z","measuredAt":"2026-06-06T20:39:05Z",)"
        R"("profile":"p","uploadStatus":"local_only","conflictStatus":"none","hardwareJson":{{}},)"
        R"("measurementMetadataJson":{{}}}})",
        owner, path);
}

std::string pool(std::string_view records) {
    return fmt::format(R"({{"localMeasurements":[{}],"projectSnapshots":[]}})", records);
}

// The files beside the state file whose names say they hold a damaged pool.
std::vector<std::filesystem::path> kept_aside(const StoreFixture& f) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(f.app_dir()))
        if (entry.path().filename().native().find(".damaged-") != std::string::npos)
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

std::size_t records_of(const LocalStore& store, std::string_view owner) {
    return store.list_local_measurements({std::string(owner)}).value().size();
}

enum class Place { Text, Folder, Fifo };

// Where the damaged file went: nowhere (the backup is the state), moved aside, copied aside (the file
// stays until the next write), or moved aside with what could be read of it written as the pool.
enum class Kept { StateFile, MovedAside, CopiedAside, Recovered };

struct DamageCase {
    const char* damage;
    Place place;
    std::string text;
    bool good_backup;
    std::size_t alice;   // records of the state file's owner kept
    std::size_t bob;     // records of the backup's owner kept
    std::size_t others;  // records of any other owner kept
    Kept kept;
    std::vector<const char*> notices;  // with {aside} for the kept file
};

// Damaged state files, the backup beside them or not, and what each must come to.
std::vector<DamageCase> damage_cases() {
    const std::string a1 = record("alice", "/data/a1.json"), a2 = record("alice", "/data/a2.json");
    const auto records = [&](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += (i ? "," : "") + record("alice", fmt::format("/data/{}.json", i));
        return out;
    };
    // Ten whole records, then the file ends in the middle of the eleventh.
    const std::string cut = pool(records(20)).substr(0, pool(records(10)).size() + 40);
    std::string missing_path = record("alice", "/data/gone.json");
    missing_path.replace(missing_path.find("\"jsonPath\""), 1, "\"x");
    const std::string one_bad = pool(a1 + "," + missing_path + "," + a2);
    // The same, ending in the middle of its last record.
    const std::string cut_after_one_bad = one_bad.substr(0, one_bad.size() - 80);
    // One byte that is no UTF-8 in one record's name, one in another's owner.
    std::string bad_name = pool(records(20));
    const std::string plain_name = "\"displayName\":\"M\"";
    bad_name.replace(bad_name.find(plain_name, bad_name.size() / 2), plain_name.size(),
                     "\"displayName\":\"M\xff\"");
    const std::string bad_owner = pool(a1 + "," + record("alice\xff", "/data/x.json"));
    const std::string other_shape = R"({"entries":[{"jsonPath":"/data/a1.json"}]})";
    const char* new_pool = "The local pool could not be read; it was kept as {aside} and a new pool started.";
    const char* from_backup =
        "The local pool could not be read; it was kept as {aside} and the pool was taken from its backup.";
    const char* left_out =
        "A record of the local pool could not be read and was left out (localMeasurements[1]: missing field "
        "`jsonPath`); the pool file was kept as {aside}.";
    const char* ten_recovered =
        "The local pool could not be read whole; it was kept as {aside} and the 10 measurements that could "
        "be "
        "read were recovered.";
    const char* one_recovered =
        "The local pool could not be read whole; it was kept as {aside} and the 1 measurement that could be "
        "read was recovered.";
    const char* twenty_repaired =
        "The local pool could not be read whole; it was kept as {aside} and the 20 measurements that could "
        "be "
        "read were recovered, 1 of them with characters that could not be read replaced.";
    const char* two_repaired =
        "The local pool could not be read whole; it was kept as {aside} and the 2 measurements that could be "
        "read were recovered, 1 of them with characters that could not be read replaced.";
    return {
        {"cut short", Place::Text, cut, false, 10, 0, 0, Kept::Recovered, {ten_recovered}},
        {"cut short", Place::Text, cut, true, 0, 1, 0, Kept::StateFile, {}},
        {"cut short after a record that does not read",
         Place::Text,
         cut_after_one_bad,
         false,
         1,
         0,
         0,
         Kept::Recovered,
         {one_recovered, left_out}},
        {"cut before any record",
         Place::Text,
         pool(records(1)).substr(0, 40),
         false,
         0,
         0,
         0,
         Kept::MovedAside,
         {new_pool}},
        {"garbage", Place::Text, "\x01garbage", false, 0, 0, 0, Kept::MovedAside, {new_pool}},
        {"garbage", Place::Text, "\x01garbage", true, 0, 1, 0, Kept::StateFile, {}},
        {"invalid UTF-8 in one name",
         Place::Text,
         bad_name,
         false,
         20,
         0,
         0,
         Kept::Recovered,
         {twenty_repaired}},
        {"invalid UTF-8 in one name", Place::Text, bad_name, true, 0, 1, 0, Kept::StateFile, {}},
        {"invalid UTF-8 in one owner",
         Place::Text,
         bad_owner,
         false,
         1,
         0,
         1,
         Kept::Recovered,
         {two_repaired}},
        {"another shape", Place::Text, other_shape, false, 0, 0, 0, Kept::MovedAside, {new_pool}},
        {"another shape", Place::Text, other_shape, true, 0, 1, 0, Kept::StateFile, {}},
        {"null", Place::Text, "null", false, 0, 0, 0, Kept::MovedAside, {new_pool}},
        {"one record missing jsonPath", Place::Text, one_bad, false, 2, 0, 0, Kept::CopiedAside, {left_out}},
        {"one record missing jsonPath", Place::Text, one_bad, true, 2, 0, 0, Kept::CopiedAside, {left_out}},
        {"a folder", Place::Folder, "", false, 0, 0, 0, Kept::MovedAside, {new_pool}},
        {"a folder", Place::Folder, "", true, 0, 1, 0, Kept::MovedAside, {from_backup}},
        {"a FIFO", Place::Fifo, "", false, 0, 0, 0, Kept::MovedAside, {new_pool}},
        {"a FIFO", Place::Fifo, "", true, 0, 1, 0, Kept::MovedAside, {from_backup}},
    };
}

// The store opened on the damaged file keeps what reads, keeps the file aside and tells the user, until
// they dismiss it.
void expect_kept_aside_and_told(const DamageCase& c) {
    SCOPED_TRACE(fmt::format("{}, {}", c.damage, c.good_backup ? "good backup" : "no backup"));
    StoreFixture f;
    std::filesystem::create_directories(f.app_dir());
    if (c.place == Place::Text) write_text(f.state_path(), c.text);
    if (c.place == Place::Folder) std::filesystem::create_directories(f.state_path() / "inside");
    if (c.place == Place::Fifo) {
        ASSERT_EQ(::mkfifo(f.state_path().c_str(), 0600), 0);
    }
    const std::string backup = pool(record("bob", "/data/b.json"));
    if (c.good_backup) write_text(f.bak_path(), backup);

    auto store = f.open();
    EXPECT_EQ(records_of(store, "alice"), c.alice);
    EXPECT_EQ(records_of(store, "bob"), c.bob);
    const std::size_t kept_records = c.alice + c.bob + c.others;
    const auto aside = kept_aside(f);
    ASSERT_EQ(aside.size(), c.kept == Kept::StateFile ? 0u : 1u);
    if (c.kept != Kept::StateFile && c.place == Place::Text) {
        EXPECT_EQ(read_text_if_present(aside[0]), c.text);
    }
    if (c.place == Place::Folder) {
        EXPECT_TRUE(std::filesystem::is_directory(aside[0] / "inside"));
    }
    EXPECT_EQ(std::filesystem::exists(f.state_path()), c.kept != Kept::MovedAside);
    if (c.kept == Kept::Recovered) {
        // Written at once: the records recovered outlive a run that changes nothing.
        auto recovered = json::read<LocalState>(read_text_if_present(f.state_path()).value());
        ASSERT_TRUE(recovered) << recovered.error().message();
        EXPECT_EQ(recovered->local_measurements.size(), kept_records);
        EXPECT_EQ(records_of(f.open(), "alice"), c.alice);
    }

    std::vector<std::string> notices;
    for (std::string notice : c.notices) {
        notice.replace(notice.find("{aside}"), 7, aside[0].string());
        notices.push_back(notice);
    }
    EXPECT_EQ(store.desktop_sync_status().notices, notices);

    // The next change writes the pool as it stands and leaves the kept file alone.
    ASSERT_TRUE(store.delete_local_measurements({}, {"nobody", {}}));
    EXPECT_EQ(kept_aside(f), aside);
    if (c.kept != Kept::StateFile && c.place == Place::Text) {
        EXPECT_EQ(read_text_if_present(aside[0]), c.text);
    }
    auto written = json::read<LocalState>(read_text_if_present(f.state_path()).value());
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(written->local_measurements.size(), kept_records);
    if (c.good_backup && c.kept == Kept::MovedAside) {
        EXPECT_EQ(read_text_if_present(f.bak_path()), backup);
    }

    // Kept for the next run until dismissed; dismissed, they are gone for good.
    EXPECT_EQ(f.open().desktop_sync_status().notices, notices);
    EXPECT_TRUE(store.dismiss_local_store_notices().notices.empty());
    EXPECT_TRUE(store.desktop_sync_status().notices.empty());
    EXPECT_TRUE(f.open().desktop_sync_status().notices.empty());
}

TEST(DamagedStateFile, IsKeptAsideAndTheUserIsTold) {
    for (const auto& c : damage_cases()) expect_kept_aside_and_told(c);
}

TEST(StoreNotices, LastAcrossProcessesAndRunsUntilDismissedInAnyOfThem) {
    struct Case {
        const char* what;
        // After the first store found a damaged file: what happens, with the store that found it.
        std::function<void(StoreFixture&, LocalStore&)> then;
        std::vector<int> first;  // the notices the first store shows then (by the damage that gave them)
        std::vector<int> fresh;  // those a store opened after that shows
    };
    const auto damage = [](StoreFixture& f) { write_text(f.state_path(), "\x01garbage"); };
    const auto notices_file = [](StoreFixture& f) {
        return sibling_path_with_suffix(f.state_path(), ".notices");
    };
    const Case cases[] = {
        {"nothing more", [](StoreFixture&, LocalStore&) {}, {0}, {0}},
        {"a second damage found by another process",
         [&](StoreFixture& f, LocalStore&) {
             damage(f);
             (void)f.open();
         },
         {0, 1},
         {0, 1}},
        {"dismissed by another process",
         [](StoreFixture& f, LocalStore&) { (void)f.open().dismiss_local_store_notices(); },
         {},
         {}},
        {"dismissed, then a second damage",
         [&](StoreFixture& f, LocalStore& first) {
             (void)first.dismiss_local_store_notices();
             damage(f);
             (void)f.open();
         },
         {1},
         {1}},
        {"a notices file that no longer reads",
         [&](StoreFixture& f, LocalStore&) { write_text(notices_file(f), "[\"cut"); },
         {},
         {}},
        {"a notices file in place of which a folder stands",
         [&](StoreFixture& f, LocalStore&) {
             std::filesystem::remove(notices_file(f));
             std::filesystem::create_directories(notices_file(f) / "inside");
         },
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFixture f;
        damage(f);
        auto first = f.open();
        c.then(f, first);
        const auto aside = kept_aside(f);
        const auto texts = [&](const std::vector<int>& which) {
            std::vector<std::string> out;
            for (int i : which)
                out.push_back(
                    fmt::format("The local pool could not be read; it was kept as {} and a new pool started.",
                                aside.at(static_cast<std::size_t>(i)).string()));
            return out;
        };
        EXPECT_EQ(first.desktop_sync_status().notices, texts(c.first));
        EXPECT_EQ(f.open().desktop_sync_status().notices, texts(c.fresh));
    }
}

TEST(StoreNotices, ANoticeTheFileCannotTakeIsShownForTheRunAndSaidOnce) {
    StoreFixture f;
    write_text(f.state_path(), "\x01garbage");
    f.fs.failing = "write_file";
    auto store = f.open();
    const auto aside = kept_aside(f);
    ASSERT_EQ(aside.size(), 1u);
    const std::vector<std::string> notice = {fmt::format(
        "The local pool could not be read; it was kept as {} and a new pool started.", aside[0].string())};
    EXPECT_EQ(store.desktop_sync_status().notices, notice);
    EXPECT_TRUE(f.open().desktop_sync_status().notices.empty());
    EXPECT_TRUE(store.dismiss_local_store_notices().notices.empty());

    // A notices file that can't be read is said once on the diagnostics, however often the status is asked.
    write_text(sibling_path_with_suffix(f.state_path(), ".notices"), "{}");
    f.diagnostics.clear();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(store.desktop_sync_status().notices.empty());
    ASSERT_EQ(f.diagnostics.size(), 1u);
    EXPECT_TRUE(f.diagnostics[0].starts_with("local store notices read failed for ")) << f.diagnostics[0];
}

TEST(DamagedStateFile, AnEarlierKeptFileIsNeverReplaced) {
    StoreFixture f;
    write_text(f.state_path(), "first");
    (void)f.open();
    write_text(f.state_path(), "second");
    (void)f.open();  // the same second on the store's clock: the name gets a number
    const auto aside = kept_aside(f);
    ASSERT_EQ(aside.size(), 2u);
    EXPECT_EQ(read_text_if_present(aside[0]), "first");
    EXPECT_EQ(read_text_if_present(aside[1]), "second");
    EXPECT_TRUE(aside[1].native().ends_with("-2"));
}

TEST(DamagedStateFile, AGoodFileIsReadWhileAnotherProcessHoldsTheLock) {
    StoreFixture f;
    write_text(f.state_path(), pool(record("alice", "/data/a1.json")));
    // flock locks of two open files exclude each other within one process too.
    auto held = system_file_system().lock(state_lock_path(f.state_path()));
    ASSERT_TRUE(held);
    auto store = f.open();
    *held = FileLock{};
    EXPECT_EQ(records_of(store, "alice"), 1u);
}

}  // namespace
}  // namespace kelmo::gui
