/*
 * Checks how a SQLite database hands out columns, keeps reads apart from changes and sorts refused
 * statements by kind. Work goes in as a lambda on a Connection, given to either read or
 * transaction; an error that TRY meets inside leaves the lambda early and comes back as the result
 * of the whole call, which the tests then assert on. The tests of reads against changes open a
 * file with Db::open and share two helpers on its login_failures table, while the others work in
 * memory.
 */
#include "kelmo/service/db.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "kelmo/test_support/temp_dir.hpp"

namespace kelmo::service {
namespace {

TEST(ServiceDb, AColumnIsReadByItsNameAndANameTheQueryHasNotIsAFault) {
    auto db = Db::open_as_it_is(":memory:");
    ASSERT_TRUE(db) << db.error().message();
    auto read = (*db)->transaction([](Connection& sql) -> Status {
        auto row = TRY(sql.query("SELECT ? AS amount, 'seven' AS word, NULL AS absent, 2 AS amount_too", 7));
        EXPECT_TRUE(TRY(row.next()));
        EXPECT_EQ(row.integer("amount"), 7);
        // One name is the beginning of the other, so a lookup that matched prefixes could return 7
        // here instead of 2.
        EXPECT_EQ(row.integer("amount_too"), 2);
        EXPECT_EQ(row.text("word"), "seven");
        EXPECT_TRUE(row.is_null("absent"));
        EXPECT_EQ(row.optional_text("absent"), std::nullopt);
        EXPECT_EQ(row.optional_integer("amount"), 7);
        // A wrong name is a mistake in the calling code, so it is thrown as a logic_error and does
        // not come back as an error in the Result.
        try {
            (void)row.integer("amounts");
            ADD_FAILURE() << "a column the query has not was read";
        } catch (const std::logic_error& fault) {
            EXPECT_NE(std::string(fault.what()).find("no column amounts"), std::string::npos) << fault.what();
        }
        return {};
    });
    ASSERT_TRUE(read) << read.error().message();
}

// The failures recorded for `who`, as a read sees them; -1 for none.
Result<std::int64_t> failures_read(Db& db, const std::string& who) {
    return db.read([&](Connection& sql) -> Result<std::int64_t> {
        auto row =
            TRY(sql.query("SELECT failures AS failures FROM login_failures WHERE identifier = ?", who));
        // No row is a valid answer and becomes -1, which no recorded count equals; a failed query
        // leaves through TRY as an error instead.
        if (!TRY(row.next())) return -1;
        return row.integer("failures");
    });
}

// Records one failure for `who` on the writer, or on a reader (where it must fail).
Result<int> record_failure(Db& db, const std::string& who, bool reading) {
    // The same statement serves both routes, so a different outcome can only come from whether
    // read or transaction ran it.
    auto insert = [&](Connection& sql) {
        return sql.run("INSERT INTO login_failures (identifier, failures, blocked_until_ms) VALUES (?, 1, 0)",
                       who);
    };
    return reading ? db.read(insert) : db.transaction(insert);
}

TEST(ServiceDb, AReadSeesEveryCommittedChangeAndNothingOfOneStillOpen) {
    test_support::TempDir dir;
    auto db = Db::open(dir / "service.db");
    ASSERT_TRUE(db) << db.error().message();
    auto written = record_failure(**db, "a", false);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(failures_read(**db, "a"), 1);
    // While a change is open on the writer, a read on another thread goes ahead (it would wait for the
    // writer forever if reads took turns with it) and sees the database as last committed.
    std::optional<Result<std::int64_t>> during;
    auto open_change = (*db)->transaction([&](Connection& sql) -> Status {
        TRY(sql.run("UPDATE login_failures SET failures = 2 WHERE identifier = 'a'"));
        // The reader is started and joined inside the lambda, so its read ends before the change
        // can commit. The join also makes it safe to look at `during` afterwards from this thread.
        std::thread reader([&] { during = failures_read(**db, "a"); });
        reader.join();
        return {};
    });
    ASSERT_TRUE(open_change) << open_change.error().message();
    ASSERT_TRUE(during);
    EXPECT_EQ(*during, 1);
    EXPECT_EQ(failures_read(**db, "a"), 2);
}

TEST(ServiceDb, AReadThatTriesToChangeSomethingFailsAndChangesNothing) {
    test_support::TempDir dir;
    auto db = Db::open(dir / "service.db");
    ASSERT_TRUE(db) << db.error().message();
    auto wrote = record_failure(**db, "b", true);
    ASSERT_FALSE(wrote);
    EXPECT_NE(wrote.error().message().find("readonly"), std::string::npos) << wrote.error().message();
    // The insert would have left a count of 1, so -1 shows that no row was stored.
    EXPECT_EQ(failures_read(**db, "b"), -1);
}

TEST(ServiceDb, AChangeTheSchemaRefusesIsAConstraintFailureWhateverItsWords) {
    auto db = Db::open_as_it_is(":memory:");
    ASSERT_TRUE(db) << db.error().message();
    auto checked = (*db)->transaction([](Connection& sql) -> Status {
        TRY(
            sql.execute("CREATE TABLE owners (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE); "
                        "INSERT INTO owners VALUES (1, 'first');"));
        struct Case {
            const char* sql;
            ErrorKind kind;
        };
        const Case cases[] = {
            {"INSERT INTO owners VALUES (1, 'second')", ErrorKind::Constraint},  // the key is taken
            {"INSERT INTO owners VALUES (2, 'first')", ErrorKind::Constraint},   // the name is taken
            {"INSERT INTO owners VALUES (3, NULL)", ErrorKind::Constraint},      // a value it needs
            {"DELETE FROM nowhere", ErrorKind::Other},                           // no such table
        };
        for (const auto& c : cases) {
            // The result is kept rather than passed through TRY, so an expected refusal does not
            // end the lambda and the remaining cases still run in the same transaction.
            auto ran = sql.run(c.sql);
            EXPECT_FALSE(ran) << c.sql;
            // The fallback to Other avoids asking a success for its error. For the missing table
            // it would also match the expected kind, so only the EXPECT_FALSE before it catches a
            // statement that wrongly succeeds.
            EXPECT_EQ(ran ? ErrorKind::Other : ran.error().kind(), c.kind) << c.sql;
            // A refused statement changes no row, so the same text can go through the second route
            // and must be refused for the same reason.
            auto executed = sql.execute(c.sql);
            EXPECT_FALSE(executed) << c.sql;
            EXPECT_EQ(executed ? ErrorKind::Other : executed.error().kind(), c.kind) << c.sql;
        }
        return {};
    });
    ASSERT_TRUE(checked) << checked.error().message();
}

}  // namespace
}  // namespace kelmo::service
