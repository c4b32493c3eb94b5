/*
 * Reads and writes the experiment_profiles table, with one shared SELECT and one row reader behind
 * each lookup. Every write stamps updated_at with the caller's `now`, then reads the row back by
 * id through stored(), so the caller gets the profile as the database holds it rather than as it
 * was passed in.
 */
#include "profile_store.hpp"

namespace kelmo::service {
namespace {

// The column order is a contract with profile_of_row(), which reads by position. The trailing
// space lets callers append WHERE or ORDER BY directly.
constexpr const char* kSelectProfiles =
    "SELECT id, name, description, scope, config_version, config_json, auto_run_enabled, is_global_default, "
    "archived_at, created_at, updated_at FROM experiment_profiles ";

// A column added to or moved in kSelectProfiles needs the same change here, or every later field
// takes its neighbour's value.
ExperimentProfile profile_of_row(const Statement& row) {
    ExperimentProfile p;
    int c = 0;
    p.id = row.integer(c++);
    p.name = row.text(c++);
    p.description = row.optional_text(c++);
    p.scope = row.text(c++);
    p.config_version = row.integer(c++);
    p.config_json = row.text(c++);
    p.auto_run_enabled = row.integer(c++) != 0;
    p.is_global_default = row.integer(c++) != 0;
    p.archived_at = row.optional_text(c++);
    p.created_at = row.text(c++);
    p.updated_at = row.text(c++);
    return p;
}

// An UPDATE that matches no row still succeeds, so for the functions below an unknown id shows up
// here, as a failure instead of an empty optional.
Result<ExperimentProfile> stored(Connection& sql, std::int64_t id) {
    auto profile = TRY(find_profile(sql, id));
    if (!profile) return fail("an experiment profile could not be read back");
    return std::move(*profile);
}

}  // namespace

Result<std::vector<ExperimentProfile>> all_profiles(Connection& sql) {
    auto rows = TRY(sql.query(std::string(kSelectProfiles) + "ORDER BY id"));
    std::vector<ExperimentProfile> out;
    while (TRY(rows.next())) out.push_back(profile_of_row(rows));
    return out;
}

// A missing row is an empty optional inside a successful result; a failure means that the query
// itself went wrong.
Result<std::optional<ExperimentProfile>> find_profile(Connection& sql, std::int64_t id) {
    auto row = TRY(sql.query(std::string(kSelectProfiles) + "WHERE id = ?", id));
    if (!TRY(row.next())) return std::optional<ExperimentProfile>();
    return std::optional<ExperimentProfile>(profile_of_row(row));
}

Result<ExperimentProfile> copy_profile(Connection& sql, const ExperimentProfile& from, std::string_view name,
                                       std::string_view now) {
    // The scope is fixed to CUSTOM whatever `from` has. Its version, default flag and archive time
    // are not copied: those columns are left to the table's defaults.
    TRY(
        sql.run("INSERT INTO experiment_profiles (name, description, scope, config_json, auto_run_enabled, "
                "created_at, "
                "updated_at) VALUES (?, ?, 'CUSTOM', ?, ?, ?, ?)",
                name, from.description, from.config_json, from.auto_run_enabled, now, now));
    return stored(sql, sql.last_insert_id());
}

Result<ExperimentProfile> save_profile(Connection& sql, std::int64_t id, const ProfileEdit& edit,
                                       std::string_view now) {
    // The version is counted up from the stored value inside the statement, so 3 becomes 4 without
    // a read beforehand, even when the edit changes nothing.
    TRY(sql.run(
        "UPDATE experiment_profiles SET name = ?, description = ?, auto_run_enabled = ?, config_json = ?, "
        "config_version = config_version + 1, updated_at = ? WHERE id = ?",
        edit.name, edit.description, edit.auto_run_enabled, edit.config_json, now, id));
    return stored(sql, id);
}

Result<ExperimentProfile> archive_profile(Connection& sql, std::int64_t id, std::string_view now) {
    // Archiving again replaces the earlier time. The row stays and is still returned by
    // all_profiles() and find_profile().
    TRY(sql.run("UPDATE experiment_profiles SET archived_at = ?, updated_at = ? WHERE id = ?", now, now, id));
    return stored(sql, id);
}

Result<ExperimentProfile> make_global_default(Connection& sql, std::int64_t id, std::string_view now) {
    // Without a WHERE, one statement sets the flag on every row: `id = ?` is 1 for the chosen
    // profile and 0 for the others. With profile 1 the default and id 3 chosen, row 1 drops to 0
    // as row 3 rises to 1, and only row 3 gets a new updated_at.
    TRY(
        sql.run("UPDATE experiment_profiles SET is_global_default = (id = ?), "
                "updated_at = CASE WHEN id = ? THEN ? ELSE updated_at END",
                id, id, now));
    return stored(sql, id);
}

}  // namespace kelmo::service
