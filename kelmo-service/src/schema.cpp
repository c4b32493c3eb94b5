/*
 * Decides whether an opened database belongs to this service and brings it to the newest schema.
 * The migrations are the one description of the tables: the expected shape at a version comes from
 * running them on a database in memory and reading its columns back. read_schema_state uses that
 * to accept or refuse a database and reports its version; migrate then runs the steps after that
 * version, checks the outcome and stamps it. The stamp is SQLite's application_id and
 * user_version, which the next read_schema_state goes by.
 */
#include "schema.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <span>
#include <vector>

namespace kelmo::service {
namespace {

// One step from the version before to `version`. The steps have to stand in the array in ascending
// order: run_migrations runs them as they stand, and current_schema_version takes the last as the
// newest.
struct Migration {
    int version;
    // Appears only in the error text when the step fails.
    std::string_view what;
    // May hold several statements; they are run in one execute call.
    std::string_view sql;
};

// Never edited once released: a database that ran a migration keeps what it made.
constexpr Migration kMigrations[] = {
    {1, "the first tables", R"sql(
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    username TEXT NOT NULL UNIQUE COLLATE NOCASE,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    password_hash TEXT NOT NULL,
    user_role TEXT NOT NULL,
    user_membership TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
    token_hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    expires_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    device_id TEXT NOT NULL,
    device_name TEXT,
    expires_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS reset_tokens (
    token_hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    expires_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS login_failures (
    identifier TEXT PRIMARY KEY,
    failures INTEGER NOT NULL,
    blocked_until_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS preferences (
    user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    record TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS devices (
    id INTEGER PRIMARY KEY,
    serial_number TEXT NOT NULL UNIQUE,
    display_name TEXT,
    model_name TEXT,
    owner_username TEXT,
    active_calibration_id INTEGER,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS calibrations (
    id INTEGER PRIMARY KEY,
    device_id INTEGER NOT NULL REFERENCES devices(id),
    version TEXT NOT NULL,
    checksum TEXT NOT NULL,
    file_path TEXT NOT NULL,
    content BLOB NOT NULL,
    size INTEGER NOT NULL,
    effective_from TEXT,
    expires_at TEXT,
    metadata_json TEXT,
    updated_at TEXT NOT NULL,
    UNIQUE (device_id, version)
);
CREATE TABLE IF NOT EXISTS projects (
    id INTEGER PRIMARY KEY,
    owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    customer_name TEXT,
    site_name TEXT,
    notes TEXT,
    parent_project_id INTEGER REFERENCES projects(id) ON DELETE SET NULL,
    state TEXT NOT NULL DEFAULT 'ACTIVE' CHECK (state IN ('ACTIVE', 'ARCHIVED')),
    archived_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS projects_by_owner ON projects(owner_id);
CREATE INDEX IF NOT EXISTS projects_by_parent ON projects(parent_project_id);
CREATE TABLE IF NOT EXISTS project_members (
    project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    role TEXT NOT NULL CHECK (role IN ('VIEWER', 'CONTRIBUTOR', 'MANAGER')),
    added_at INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (project_id, user_id)
);
CREATE INDEX IF NOT EXISTS project_members_by_user ON project_members(user_id);
CREATE TABLE IF NOT EXISTS measurements (
    id INTEGER PRIMARY KEY,
    owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    project_id INTEGER REFERENCES projects(id) ON DELETE SET NULL,
    state TEXT NOT NULL DEFAULT 'ACTIVE' CHECK (state IN ('ACTIVE', 'TRASHED')),
    title TEXT NOT NULL,
    client_ref TEXT,
    client_measurement_id TEXT,
    material_name TEXT,
    project_name TEXT,
    location_name TEXT,
    surface_name TEXT,
    measurement_conditions TEXT,
    notes TEXT,
    ble_device_name TEXT,
    source_type TEXT,
    source_data_path TEXT,
    ble_payload_path TEXT,
    measured_at TEXT,
    source_sha256 TEXT,
    received_sha256 TEXT,
    source_file_name TEXT,
    source_bytes INTEGER,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted_at TEXT,
    purge_after TEXT
);
CREATE INDEX IF NOT EXISTS measurements_by_owner ON measurements(owner_id, state);
CREATE INDEX IF NOT EXISTS measurements_by_project ON measurements(project_id, state);
CREATE INDEX IF NOT EXISTS measurements_by_source ON measurements(source_data_path);
CREATE UNIQUE INDEX IF NOT EXISTS measurements_by_client_id ON measurements(owner_id, client_measurement_id)
    WHERE client_measurement_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS measurement_photos (
    measurement_id INTEGER NOT NULL REFERENCES measurements(id) ON DELETE CASCADE,
    file_path TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (measurement_id, file_path)
);
CREATE INDEX IF NOT EXISTS measurement_photos_by_path ON measurement_photos(file_path);
CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY,
    owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    name TEXT NOT NULL,
    folder TEXT,
    kind TEXT NOT NULL,
    content_type TEXT,
    size INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    created_at TEXT NOT NULL,
    modified_at TEXT NOT NULL,
    UNIQUE (owner_id, path)
);
CREATE INDEX IF NOT EXISTS files_by_digest ON files(sha256);
CREATE INDEX IF NOT EXISTS files_by_path ON files(path);
CREATE TABLE IF NOT EXISTS jobs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  status TEXT NOT NULL,
  run_mode TEXT NOT NULL,
  job_name TEXT NOT NULL,
  description TEXT,
  measurement_id INTEGER,
  compute_server_id INTEGER,
  compute_server_name TEXT,
  epochs INTEGER,
  learning_rate REAL,
  freq_min REAL,
  freq_max REAL,
  data_file_name TEXT,
  max_attempts INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  progress REAL NOT NULL DEFAULT 0,
  status_info TEXT,
  last_error TEXT,
  cancel_requested_at TEXT,
  cancel_reason TEXT,
  experiment_profile_id INTEGER,
  experiment_profile_name TEXT,
  experiment_profile_version INTEGER,
  data TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  started_at TEXT,
  finished_at TEXT,
  version INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS jobs_by_owner ON jobs (owner_id, id);
CREATE INDEX IF NOT EXISTS jobs_by_status ON jobs (status, created_at, id);
CREATE TABLE IF NOT EXISTS results (
  run_id TEXT PRIMARY KEY,
  job_id INTEGER UNIQUE,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  measurement_id INTEGER,
  run_mode TEXT NOT NULL,
  data_file TEXT,
  freq_min REAL,
  freq_max REAL,
  epochs INTEGER,
  experiment_profile_id INTEGER,
  experiment_profile_name TEXT,
  experiment_profile_version INTEGER,
  artifact_json TEXT NOT NULL,
  generated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS results_by_owner ON results (owner_id, generated_at);
CREATE TABLE IF NOT EXISTS experiment_profiles (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT,
  scope TEXT NOT NULL,
  config_json TEXT NOT NULL,
  config_version INTEGER NOT NULL DEFAULT 1,
  auto_run_enabled INTEGER NOT NULL DEFAULT 0,
  is_global_default INTEGER NOT NULL DEFAULT 0,
  archived_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
INSERT INTO experiment_profiles (name, scope, config_json, is_global_default, created_at, updated_at)
  SELECT 'Global default', 'BUILTIN',
         '{"optimizer":{"type":"adam","learningRate":0.001},"training":{"epochs":2500,"learningRate":0.001,"targetFrequencyCount":200,"freqMin":125,"freqMax":4000}}',
         1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
  WHERE NOT EXISTS (SELECT 1 FROM experiment_profiles);
)sql"},
    // Jobs and results of a measurement deleted for good go with it. The tables are made again with the
    // reference (SQLite adds none to a table in place); rows whose measurement is already gone are the ones
    // the reference would have taken along, and the job ids keep counting from where they stood, so that no
    // new job takes the id a stored result still names.
    {2, "jobs and results follow their measurement", R"sql(
CREATE TABLE jobs_migrated (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  status TEXT NOT NULL,
  run_mode TEXT NOT NULL,
  job_name TEXT NOT NULL,
  description TEXT,
  measurement_id INTEGER REFERENCES measurements(id) ON DELETE CASCADE,
  compute_server_id INTEGER,
  compute_server_name TEXT,
  epochs INTEGER,
  learning_rate REAL,
  freq_min REAL,
  freq_max REAL,
  data_file_name TEXT,
  max_attempts INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  progress REAL NOT NULL DEFAULT 0,
  status_info TEXT,
  last_error TEXT,
  cancel_requested_at TEXT,
  cancel_reason TEXT,
  experiment_profile_id INTEGER,
  experiment_profile_name TEXT,
  experiment_profile_version INTEGER,
  data TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  started_at TEXT,
  finished_at TEXT,
  version INTEGER NOT NULL DEFAULT 0
);
INSERT INTO jobs_migrated SELECT * FROM jobs
  WHERE measurement_id IS NULL OR measurement_id IN (SELECT id FROM measurements);
DELETE FROM sqlite_sequence WHERE name = 'jobs_migrated';
INSERT INTO sqlite_sequence (name, seq) SELECT 'jobs_migrated', seq FROM sqlite_sequence WHERE name = 'jobs';
DROP TABLE jobs;
ALTER TABLE jobs_migrated RENAME TO jobs;
CREATE INDEX jobs_by_owner ON jobs (owner_id, id);
CREATE INDEX jobs_by_status ON jobs (status, created_at, id);
CREATE TABLE results_migrated (
  run_id TEXT PRIMARY KEY,
  job_id INTEGER UNIQUE,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  measurement_id INTEGER REFERENCES measurements(id) ON DELETE CASCADE,
  run_mode TEXT NOT NULL,
  data_file TEXT,
  freq_min REAL,
  freq_max REAL,
  epochs INTEGER,
  experiment_profile_id INTEGER,
  experiment_profile_name TEXT,
  experiment_profile_version INTEGER,
  artifact_json TEXT NOT NULL,
  generated_at TEXT NOT NULL
);
INSERT INTO results_migrated SELECT * FROM results
  WHERE measurement_id IS NULL OR measurement_id IN (SELECT id FROM measurements);
DROP TABLE results;
ALTER TABLE results_migrated RENAME TO results;
CREATE INDEX results_by_owner ON results (owner_id, generated_at);
)sql"},
    // Whose stored file each path of a record names: the file its writer could read when naming it, which
    // the record's viewers may then read too. Paths named before are the record owner's files, as they were
    // given then; a payload path gave nobody its file.
    {3, "the files a record names are its writers'", R"sql(
ALTER TABLE measurements ADD COLUMN source_file_owner_id INTEGER REFERENCES users(id) ON DELETE SET NULL;
ALTER TABLE measurements ADD COLUMN ble_payload_file_owner_id INTEGER REFERENCES users(id) ON DELETE SET NULL;
ALTER TABLE measurement_photos ADD COLUMN file_owner_id INTEGER REFERENCES users(id) ON DELETE SET NULL;
UPDATE measurements SET source_file_owner_id = owner_id WHERE source_data_path IS NOT NULL;
UPDATE measurement_photos
  SET file_owner_id = (SELECT owner_id FROM measurements m WHERE m.id = measurement_photos.measurement_id);
CREATE INDEX measurements_by_payload ON measurements(ble_payload_path);
)sql"},
};

// What two tables are compared by: name, declared type, NOT NULL and place in the key. Defaults,
// CHECKs, references and indexes play no part, so the jobs table of version 1 and that of version
// 2, which differ by a reference, count as equal here. Types compare as text, so INT and INTEGER
// would differ.
struct Column {
    std::string name;
    std::string type;
    bool not_null = false;
    int key = 0;  // its place in the primary key, 0 when it has none
    bool operator==(const Column&) const = default;
};
using Tables = std::map<std::string, std::vector<Column>, std::less<>>;

Result<std::int64_t> pragma_number(Connection& sql, std::string_view name) {
    auto row = TRY(sql.prepare(fmt::format("PRAGMA {}", name)));
    if (!TRY(row.next())) return fail(fmt::format("PRAGMA {} gave nothing", name));
    // A pragma names its one column after itself.
    return row.integer(name);
}

// Reads every table of the database with its columns in table order. A database without tables
// gives an empty map, which read_schema_state takes as a new one.
Result<Tables> tables_of(Connection& sql) {
    Tables tables;
    // Tables SQLite keeps for itself are left out, such as sqlite_sequence, which appears with the
    // first AUTOINCREMENT column. The underscore is escaped because LIKE takes a bare one for any
    // character; without that a table named sqliteX would be left out too.
    auto names =
        TRY(sql.query("SELECT name AS name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                      "'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
    while (TRY(names.next())) tables.emplace(names.text("name"), std::vector<Column>{});
    for (auto& [name, columns] : tables) {
        auto row = TRY(sql.query(
            "SELECT name AS name, type AS type, \"notnull\" AS not_null, pk AS pk FROM pragma_table_info(?)",
            name));
        while (TRY(row.next()))
            columns.push_back({row.text("name"), row.text("type"), row.integer("not_null") != 0,
                               static_cast<int>(row.integer("pk"))});
    }
    return tables;
}

// Runs the steps after `from` up to and including `to`, and stops at the first that fails. It
// opens no transaction of its own, so undoing the steps already done is up to the caller's.
Status run_migrations(Connection& sql, int from, int to) {
    for (const auto& migration : kMigrations) {
        // From 1 to 3 this skips step 1 and runs 2 and 3; from 0 to 1 it runs step 1 alone; with
        // `from` equal to `to` it runs nothing.
        if (migration.version <= from || migration.version > to) continue;
        TRY_CONTEXT(sql.execute(migration.sql),
                    fmt::format("schema migration {} ({})", migration.version, migration.what));
    }
    return {};
}

// The tables a new database has at `version`: the migrations run on one in memory.
Result<Tables> tables_at(int version) {
    // The database lives only as long as `db`; the returned map holds its own copies of the names
    // and types. Each call runs the steps afresh, so the expected shape cannot drift from the SQL
    // above.
    auto db = TRY(Db::open_as_it_is(":memory:"));
    return db->transaction([&](Connection& sql) -> Result<Tables> {
        TRY(run_migrations(sql, 0, version));
        return tables_of(sql);
    });
}

// For error texts, such as "id INTEGER, name TEXT". A column declared without a type gives its
// name alone; NOT NULL and the key place are not shown.
std::string columns_text(const std::vector<Column>& columns) {
    std::string text;
    for (const auto& column : columns)
        text += fmt::format("{}{}{}{}", text.empty() ? "" : ", ", column.name, column.type.empty() ? "" : " ",
                            column.type);
    return text;
}

// The first way `found` differs from `expected`; with `all_needed` false, tables `expected` has and `found`
// lacks are fine (the migrations add them).
std::optional<std::string> shape_difference(const Tables& found, const Tables& expected, bool all_needed) {
    // The maps are sorted by name, so the difference reported is the first in alphabetical order
    // of the tables, and the same on every run.
    for (const auto& [name, columns] : found) {
        auto want = expected.find(name);
        // An unknown table is refused even when `all_needed` is false: extra tables are never
        // fine, only missing ones can be.
        if (want == expected.end())
            return fmt::format("it holds a table {}, which is not one of this service's", name);
        // The columns have to agree in number and order as well. A column added by ALTER TABLE
        // stands last, and it does so in the expected tables too, because they come from the same
        // steps.
        if (columns != want->second)
            return fmt::format("its table {} has the columns {}", name, columns_text(columns));
    }
    if (all_needed)
        for (const auto& [name, columns] : expected)
            if (!found.contains(name)) return fmt::format("its table {} is missing", name);
    return std::nullopt;
}

}  // namespace

// The version of the last step, so adding a step at the end of the array is enough to raise it.
int current_schema_version() {
    return std::span(kMigrations).back().version;
}

// Changes nothing in `sql`; the steps it needs for comparison run in a database of their own. A
// failure means the database must not be used, and its text says why.
Result<SchemaState> read_schema_state(Connection& sql) {
    const auto application = TRY(pragma_number(sql, "application_id"));
    const auto version = TRY(pragma_number(sql, "user_version"));
    const auto tables = TRY(tables_of(sql));
    // Both numbers are 0 in any SQLite database nobody has stamped, this service's or not, so here
    // the tables have to decide.
    if (application == 0 && version == 0) {
        // No tables at all: a new database, the only case reported with true.
        if (tables.empty()) return SchemaState{0, true};
        // Made before versions began: taken as this service's when its tables are.
        if (auto differs = shape_difference(tables, TRY(tables_at(1)), false)) return fail(*differs);
        // Reported as version 0 although its tables exist, so migrate starts with step 1 again.
        // That step can run over them: CREATE TABLE IF NOT EXISTS leaves those present alone and
        // adds the missing ones, and the default profile is inserted only into an empty table.
        return SchemaState{0, false};
    }
    // Also reached with application id 0 when the version is not 0. The id is a signed 32-bit
    // number; the cast shows a negative one as its bit pattern, so -1 is printed as 0xffffffff and
    // not as -0x1.
    if (application != kApplicationId)
        return fail(fmt::format("it belongs to another program (application id {:#x}, schema version {})",
                                static_cast<std::uint32_t>(application), version));
    // Refused and not opened as it is: no step leads back, and the tables a later version has are
    // not known here.
    if (version > current_schema_version())
        return fail(
            fmt::format("its schema version {} is newer than this service's ({}): a later "
                        "kelmo-service made it",
                        version, current_schema_version()));
    // The service's own id with version 0 or below. With the check before it, this leaves 1 to the
    // current version, so the narrowing to int below loses nothing.
    if (version < 1) return fail(fmt::format("its schema version {} is not one this service knows", version));
    // Compared with the tables at its own version, not the newest, because the steps still to come
    // may add columns. Every table is needed here: a stamped database has been through all steps
    // up to its number.
    if (auto differs = shape_difference(tables, TRY(tables_at(static_cast<int>(version))), true))
        return fail(*differs);
    return SchemaState{static_cast<int>(version), false};
}

// Takes the database from version `from` to the newest. With nothing to run it still checks the
// tables and writes the stamp. An error may come after steps have already changed tables, so the
// caller's transaction has to be rolled back then.
Status migrate(Connection& sql, int from) {
    const int to = current_schema_version();
    TRY(run_migrations(sql, from, to));
    // Gives one row for each reference without a target, so no row means that all hold. It looks
    // at the stored rows themselves, also when enforcement is switched off, which matters after
    // step 2 has copied and dropped whole tables. Only the first broken one is named.
    auto broken = TRY(sql.prepare("PRAGMA foreign_key_check"));
    if (TRY(broken.next()))
        return fail(
            fmt::format("after the schema migrations the table {} holds a reference to a missing row of {}",
                        broken.text("table"), broken.text("parent")));
    // Proves that the steps led from the actual starting tables to the same shape as from nothing,
    // since a database from before versions began may have started with some of them missing.
    if (auto differs = shape_difference(TRY(tables_of(sql)), TRY(tables_at(to)), true))
        return fail(fmt::format("after the schema migrations {}", *differs));
    return sql.execute(
        fmt::format("PRAGMA application_id = {}; PRAGMA user_version = {};", kApplicationId, to));
}

}  // namespace kelmo::service
