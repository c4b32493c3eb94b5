#pragma once
// The service's tables, in numbered migrations. A database records the version it has reached in
// `PRAGMA user_version` and that it is this service's in `PRAGMA application_id`; opening it runs the
// migrations it lacks, all in one transaction. A database made before versions began (no application id,
// version 0) is adopted when every table it has is one of this service's with the first version's columns;
// any other database (another program's application id, a version this service does not know, tables of
// another shape) is refused before anything is written into it.
//
// A change of the tables is a new migration at the end of the list: the ones before it are never edited, so
// that every database, whatever version it stands at, reaches the same tables.

#include <cstdint>
#include <string>
#include <string_view>

#include "kelmo/core/error.hpp"
#include "kelmo/service/db.hpp"

namespace kelmo::service {

// "KELM" in ASCII, in the header of every database this service has migrated.
inline constexpr std::int32_t kApplicationId = 0x4B454C4D;

// The version the last migration leaves a database at.
int current_schema_version();

// Where a database stands, read without writing to it.
struct SchemaState {
    int version = 0;
    // No tables at all: a new database (or an empty file).
    bool empty = true;
};

// The state of the database on `sql`; fails with the reason when the database is not this service's
// ("it belongs to another program (application id 0x...)", "its table users has the columns uid, mail").
Result<SchemaState> read_schema_state(Connection& sql);

// Inside a transaction, with foreign keys off: runs the migrations after `from`, checks the foreign keys and
// the tables they leave, and records the new version and the application id.
Status migrate(Connection& sql, int from);

}  // namespace kelmo::service
