#include "kelmo/service/db.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kelmo::service {
namespace {

TEST(ServiceDb, AColumnIsReadByItsNameAndANameTheQueryHasNotIsAFault) {
    auto db = Db::open_as_it_is(":memory:");
    ASSERT_TRUE(db) << db.error().message();
    auto read = (*db)->transaction([](Connection& sql) -> Status {
        auto row = TRY(sql.query("SELECT ? AS amount, 'seven' AS word, NULL AS absent, 2 AS amount_too", 7));
        EXPECT_TRUE(TRY(row.next()));
        EXPECT_EQ(row.integer("amount"), 7);
        EXPECT_EQ(row.integer("amount_too"), 2);
        EXPECT_EQ(row.text("word"), "seven");
        EXPECT_TRUE(row.is_null("absent"));
        EXPECT_EQ(row.optional_text("absent"), std::nullopt);
        EXPECT_EQ(row.optional_integer("amount"), 7);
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
            auto ran = sql.run(c.sql);
            EXPECT_FALSE(ran) << c.sql;
            EXPECT_EQ(ran ? ErrorKind::Other : ran.error().kind(), c.kind) << c.sql;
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
