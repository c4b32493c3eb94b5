/*
 * Makes SQLite files by hand in temporary directories, gives them to the service's own opening
 * code and checks what comes of each: migrated, refused with a stated reason, or rolled back.
 * make_database writes through SQLite directly, so a file can hold what the service would not have
 * written, and first and column read the outcome back through Db. What counts is the state left on
 * disk, so a file is looked at once the service process or the failed opening is done with it.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <fstream>
#include <set>

#include "kelmo/service/folder.hpp"
#include "schema.hpp"
#include "service_fixture.hpp"

namespace kelmo::service::testing {
namespace {

// A database made by another hand than the service's: the statements run as they are, foreign keys off.
void make_database(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &handle), SQLITE_OK);
    char* message = nullptr;
    // sqlite3_exec runs the statements in turn and stops at the first that fails, so a test may
    // append its own to a whole dump.
    const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message);
    // The message is null when all went well. It is copied because SQLite's own text is freed
    // before the assertion prints the reason.
    const std::string reason = message ? message : "";
    sqlite3_free(message);
    // Closed ahead of the assertion, which returns from the function when it fails: an open handle
    // could get in the way of the code under test.
    sqlite3_close(handle);
    ASSERT_EQ(rc, SQLITE_OK) << reason;
}

// SQL for a database whose user_version is still 0. It is plain text, so a test can add rows or
// tables to it before it is run.
std::string before_versions() {
    return read_text(std::filesystem::path(KELMO_SOURCE_DIR) /
                     "kelmo-service/tests/fixtures/database-before-versions.sql");
}

// One column of the first row of a query, as text.
std::string first(Db& db, const std::string& query) {
    // A query without rows gives "(none)", which cannot be mistaken for an empty text in a row; a
    // query that fails is reported below and gives "".
    auto text = db.transaction([&](Connection& sql) -> Result<std::string> {
        auto row = TRY(sql.prepare(query));
        if (!TRY(row.next())) return std::string("(none)");
        return row.text(0);
    });
    EXPECT_TRUE(text) << query << ": " << (text ? "" : text.error().message());
    return text.value_or("");
}

// The first column of all rows as a set: order and duplicates are lost, so a comparison tells
// which values occur, not how many rows hold them.
std::set<std::string> column(Db& db, const std::string& query) {
    auto texts = db.transaction([&](Connection& sql) -> Result<std::set<std::string>> {
        auto row = TRY(sql.prepare(query));
        std::set<std::string> out;
        while (TRY(row.next())) out.insert(row.text(0));
        return out;
    });
    EXPECT_TRUE(texts) << query;
    return texts.value_or(std::set<std::string>{});
}

// How the table's measurement_id refers to measurements: "CASCADE", or "" without a reference.
std::string measurement_reference(Db& db, std::string_view table) {
    // The inner SELECT is NULL when no foreign key matches, and coalesce turns that into '', so
    // the outer query has a row either way. The columns table and from are quoted because both are
    // SQL keywords.
    return first(db, fmt::format("SELECT coalesce((SELECT on_delete FROM pragma_foreign_key_list('{}') WHERE "
                                 "\"table\" = 'measurements' AND \"from\" = 'measurement_id'), '')",
                                 table));
}

TEST(ServiceSchema, ADatabaseFromBeforeVersionsIsMigratedAndItsJobsAndResultsFollowTheirMeasurement) {
    test_support::TempDir dir;
    make_database(dir / kDatabaseFile, before_versions());
    {
        // The process has a scope of its own and is stopped at its end, so that the checks further
        // down read a file no service is still writing.
        ServiceProcess service(dir.path());
        ASSERT_TRUE(service.start()) << service.failure();
        auto signed_in = send_request(service.port(), "POST", "/api/v1/auth/login",
                                      credentials("alice", "SC6vC4a3ovnibt5nx9LY"));
        ASSERT_EQ(signed_in.status, 200) << signed_in.body;
        const auto token = signed_in.json_text("jwtToken");
        // The old file holds two jobs, as the rollback test counts them; migrating drops the one
        // whose measurement no longer exists, which leaves one.
        auto jobs = send_request(service.port(), "GET", "/api/v1/jobs", "", token);
        EXPECT_EQ(jobs.json().as_array()->size(), 1u) << "the job of a measurement long gone went with it";
        auto deleted = send_request(service.port(), "DELETE", "/api/v1/measurements/1/permanent?confirm=true",
                                    "", token);
        EXPECT_EQ(deleted.status, 204) << deleted.body;
        // No request named the job: it went with measurement 1, through the CASCADE looked up
        // below.
        EXPECT_EQ(send_request(service.port(), "GET", "/api/v1/jobs", "", token).body, "[]");
        EXPECT_EQ(service.stop(), 0);
    }
    auto db = Db::open(dir / kDatabaseFile);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(first(**db, "PRAGMA user_version"), std::to_string(current_schema_version()));
    EXPECT_EQ(first(**db, "PRAGMA application_id"), std::to_string(kApplicationId));
    EXPECT_EQ(measurement_reference(**db, "jobs"), "CASCADE");
    EXPECT_EQ(measurement_reference(**db, "results"), "CASCADE");
    EXPECT_EQ(column(**db, "SELECT run_id FROM results"), std::set<std::string>{"r-5"})
        << "results go with their measurement, the one without any stays";
    EXPECT_EQ(column(**db, "SELECT username FROM users"), std::set<std::string>{"alice"});
    EXPECT_EQ(first(**db, "SELECT count(*) FROM experiment_profiles"), "1");
    // Job 5 is gone but its result still names it: the next job is numbered past it.
    auto next = (*db)->transaction([](Connection& sql) -> Result<std::int64_t> {
        TRY(
            sql.run("INSERT INTO jobs (owner_id, status, run_mode, job_name, max_attempts, created_at, "
                    "updated_at) VALUES (1, 'PENDING', 'STANDARD', 'next', 3, 'now', 'now')"));
        return sql.last_insert_id();
    });
    // A failed insert gives 0 here and so fails the comparison too.
    EXPECT_EQ(next.value_or(0), 6);
}

TEST(ServiceSchema, AMigrationThatCannotFinishLeavesTheDatabaseAtItsVersion) {
    test_support::TempDir dir;
    // A record of a user who does not exist: the references checked after the migrations fail.
    make_database(dir / kDatabaseFile,
                  before_versions() +
                      "INSERT INTO measurements (id, owner_id, title, created_at, updated_at) "
                      "VALUES (8, 99, 'Nobody''s', 'then', 'then');");
    auto refused = Db::open(dir / kDatabaseFile);
    ASSERT_FALSE(refused);
    EXPECT_NE(
        refused.error().message().find("the table measurements holds a reference to a missing row of users"),
        std::string::npos)
        << refused.error().message();
    // Db::open would try the migrations again, so the file is opened without them to see the
    // version and the jobs the failed attempt left.
    auto db = Db::open_as_it_is(dir / kDatabaseFile);
    ASSERT_TRUE(db) << db.error().message();
    struct Found {
        int version;
        std::int64_t jobs;
    };
    auto found = (*db)->transaction([](Connection& sql) -> Result<Found> {
        auto state = TRY(read_schema_state(sql));
        auto jobs = TRY(sql.prepare("SELECT count(*) FROM jobs"));
        if (!TRY(jobs.next())) return fail("no count of the jobs");
        return Found{state.version, jobs.integer(0)};
    });
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->version, 0);
    EXPECT_EQ(found->jobs, 2) << "the first migrations' changes were rolled back with the last";
}

TEST(ServiceSchema, ADatabaseThatIsNotThisServicesIsRefusedNamingItAndLeftAsItIs) {
    // The reason is only the middle of the message; the file's name before it and the advice after
    // it are the same for all cases.
    struct Case {
        const char* what;
        std::string sql;
        std::string reason;
    };
    // The id 1234 is reported in hexadecimal: 4 * 256 + 13 * 16 + 2 is 0x4d2. The cases that set
    // kApplicationId get past that check and are refused for their version or their tables
    // instead.
    const Case cases[] = {
        {"another program's table of the same name",
         "CREATE TABLE users (uid INTEGER PRIMARY KEY, mail TEXT);",
         "its table users has the columns uid INTEGER, mail TEXT"},
        {"another program's application id", "PRAGMA application_id = 1234; CREATE TABLE notes (text TEXT);",
         "it belongs to another program (application id 0x4d2, schema version 0)"},
        {"a version this service does not know",
         fmt::format("PRAGMA application_id = {}; PRAGMA user_version = 99;", kApplicationId),
         fmt::format("its schema version 99 is newer than this service's ({}): a later kelmo-service made it",
                     current_schema_version())},
        {"a version without its tables",
         fmt::format("PRAGMA application_id = {}; PRAGMA user_version = 1;", kApplicationId),
         "its table calibrations is missing"},
        {"this service's old tables beside another's", before_versions() + "CREATE TABLE extra (x);",
         "it holds a table extra, which is not one of this service's"},
    };
    for (const auto& c : cases) {
        test_support::TempDir dir;
        const auto file = dir / kDatabaseFile;
        make_database(file, c.sql);
        // Read after make_database has closed the file, so that any byte the refused opening
        // changes shows in the comparison below.
        const auto bytes = read_text(file);
        auto refused = Db::open(file);
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(
            refused.error().message(),
            fmt::format("the service database {} is not this service's: {}; it was left as it is (move it "
                        "away to start with an empty one)",
                        file.string(), c.reason))
            << c.what;
        EXPECT_EQ(read_text(file), bytes) << c.what;
        // SQLite keeps a -wal file beside a database in write-ahead mode; one here would mean the
        // refused opening left something behind.
        EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal")) << c.what;
    }
}

TEST(ServiceSchema, AnEmptyDatabaseBesideAnEarlierPasswordFileGetsNoTablesBeforeItIsRefused) {
    test_support::TempDir dir;
    // To SQLite a file of no bytes is a valid empty database, so it is the password file that has
    // to stop the opening.
    std::ofstream(dir / kDatabaseFile).close();
    std::ofstream(dir / "admin-password.txt") << "admin\nan earlier password\n";
    VirtualClock clock;
    auto refused = Server::open(dir.path(), clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              (dir / "admin-password.txt").string() +
                  " is left from an earlier database; remove it to create a new administrator");
    // Creating a single table would have written at least one page, so a size of 0 shows that the
    // refusal came before the schema.
    EXPECT_EQ(std::filesystem::file_size(dir / kDatabaseFile), 0u);
    EXPECT_EQ(read_text(dir / "admin-password.txt"), "admin\nan earlier password\n");
}

}  // namespace
}  // namespace kelmo::service::testing
