/*
 * Turns JSON bodies into measurement rows and rows back into views. A create or an edit first
 * becomes a list of column assignments, then gains a file grant for each path it changes, and last
 * is written as one statement whose column names come from fixed tables and whose values are
 * bound. Reading works from a single column table that gives both the SELECT list and the reader
 * of each position. Photos live in their own table, are attached after the record has an id, and
 * keep an earlier grant when sent again.
 */
#include "measurement_records.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "request_fields.hpp"
#include "stored_files.hpp"

namespace kelmo::service {
namespace {

// The members an edit or a create may set, with their columns.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kEditable{{
    {"title", "title"},
    {"clientRef", "client_ref"},
    {"materialName", "material_name"},
    {"projectName", "project_name"},
    {"locationName", "location_name"},
    {"surfaceName", "surface_name"},
    {"measurementConditions", "measurement_conditions"},
    {"notes", "notes"},
    {"bleDeviceName", "ble_device_name"},
    {"sourceType", "source_type"},
    {"sourceDataPath", "source_data_path"},
    {"blePayloadPath", "ble_payload_path"},
    {"measuredAt", "measured_at"},
}};

// Each column here is also in the table above, so a body can name the same column twice, once by
// value and once by flag.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kClearFlags{{
    {"clearSourceDataPath", "source_data_path"},
    {"clearBlePayloadPath", "ble_payload_path"},
    {"clearMeasuredAt", "measured_at"},
}};

// One column set by a statement: its name and the value bound (none binds NULL).
struct Assignment {
    // A view of a name from the constant tables or a literal, so it outlives the list. Do not
    // point it at a temporary string.
    std::string_view column;
    std::optional<std::string> text;
    std::optional<std::int64_t> number;
    // Chooses which of the two values is bound. It has to be set even for a NULL number, since
    // both optionals are then empty.
    bool is_number = false;
};

// Members the body leaves out give no assignment, so an edit leaves their columns alone. For
// example, notes null, sourceDataPath "a.csv" and clearSourceDataPath true give two assignments,
// notes = NULL and source_data_path = NULL.
Checked<std::vector<Assignment>> assignments_of(const json::Value& body) {
    std::vector<Assignment> out;
    for (const auto& [key, column] : kEditable) {
        if (!body.find(key)) continue;
        auto text = TRY(optional_text_member(body, key));
        // The title is always a text.
        if (column == "title" && !text) text = std::string();
        out.push_back({column, std::move(text), std::nullopt, false});
    }
    // A clear flag wins over a value sent beside it.
    for (const auto& [key, column] : kClearFlags) {
        if (!flag_member(body, key)) continue;
        // Dropping the value first keeps each column in the list once; an INSERT that names a
        // column twice is an SQL error.
        std::erase_if(out, [&](const Assignment& a) { return a.column == column; });
        out.push_back({column, std::nullopt, std::nullopt, false});
    }
    return out;
}

// A column's text into a member, in the storage the member has already.
void assign(std::string& member, const Statement& row, int column) {
    member.assign(row.text_view(column));
}

// A value already held is overwritten in place, so a view that is read into again and again can
// reuse its buffers. NULL must reset the member, or the text of the row before would remain.
void assign(std::optional<std::string>& member, const Statement& row, int column) {
    if (row.is_null(column)) {
        member.reset();
    } else if (member) {
        member->assign(row.text_view(column));
    } else {
        member.emplace(row.text_view(column));
    }
}

// The members that name a stored file, with the column of the grant each gets (see stored_files.hpp).
struct PathMember {
    std::string_view key;
    std::string_view column;
    // This column is absent from the editable table, so a body can't set a grant itself; it
    // follows from the path.
    std::string_view grant_column;
};
constexpr PathMember kPathMembers[] = {
    {"sourceDataPath", "source_data_path", "source_file_owner_id"},
    {"blePayloadPath", "ble_payload_path", "ble_payload_file_owner_id"},
};

// Adds the grant of every path the assignments set: a path that stays as record `id` has it keeps its grant,
// another one gets the writer's (400 when the writer may read no file there).
Checked<void> add_grants(Connection& sql, std::vector<Assignment>& assignments, const Caller& writer,
                         std::optional<std::int64_t> id) {
    for (const auto& member : kPathMembers) {
        // Searched again for each member, because the push_back below can move the list and leave
        // earlier iterators dangling.
        auto set = std::find_if(assignments.begin(), assignments.end(),
                                [&](const Assignment& a) { return a.column == member.column; });
        if (set == assignments.end()) continue;
        const auto path = set->text;
        // A new record has no stored path to compare with, so on a create each path set goes
        // through file_grant.
        if (id) {
            auto stored = TRY(sql.query(
                fmt::format("SELECT {} AS path FROM measurements WHERE id = ?", member.column), *id));
            // Both sides are optional, so a NULL path that stays NULL also counts as unchanged.
            // Skipping here matters when someone other than the first writer saves a record with
            // the same path: the grant column is not touched.
            if (TRY(stored.next()) && stored.optional_text("path") == path) continue;
        }
        auto grant = TRY(file_grant(sql, writer, member.key, path));
        assignments.push_back({member.grant_column, std::nullopt, grant, true});
    }
    return {};
}

Status bind_assignment(Statement& statement, int index, const Assignment& assignment) {
    if (assignment.is_number) return statement.bind(index, assignment.number);
    return statement.bind(index, assignment.text);
}

// Photos with equal sort_order come in rowid order. Since put_photo deletes and inserts again, a
// photo that is sent again may change its place among its equals.
Result<std::vector<PhotoView>> photos_of(Connection& sql, std::int64_t id) {
    auto rows =
        TRY(sql.query("SELECT file_path AS file_path, sort_order AS sort_order FROM measurement_photos WHERE "
                      "measurement_id = ? ORDER "
                      "BY sort_order, rowid",
                      id));
    std::vector<PhotoView> out;
    while (TRY(rows.next())) out.push_back({rows.text("file_path"), rows.integer("sort_order")});
    return out;
}

// A missing photos member, or one that is no array, adds nothing and is no error; entries without
// a non-empty filePath are passed over. This only adds or replaces, so photos the body doesn't
// name stay.
Checked<void> put_photos(Connection& sql, std::int64_t id, const json::Value& body, const Caller& writer) {
    const auto* photos = body.find("photos");
    if (!photos || !photos->as_array()) return {};
    std::int64_t order = 0;
    for (const auto& photo : *photos->as_array()) {
        const auto* path = photo.find("filePath");
        if (!path || !path->as_string() || path->as_string()->empty()) continue;
        const auto* sort = photo.find("sortOrder");
        const auto* number = sort ? sort->as_number() : nullptr;
        // The fallback order counts accepted entries, not array positions. With "a.jpg", an entry
        // without a path and "b.jpg", none with a sortOrder, the photos get 0 and 1.
        TRY(put_photo(sql, id, *path->as_string(),
                      number ? static_cast<std::int64_t>(number->as_double()) : order, writer));
        ++order;
    }
    return {};
}

}  // namespace

namespace {

// One member of a measurement's view and the column it is read from. The SELECT list is written from this
// table, so a column and its member stay in step.
struct MeasurementColumn {
    std::string_view sql;
    void (*read)(const Statement& row, int column, MeasurementView& view);
};

// The type of the member picks the assign overload, so plain and optional texts share this one
// reader.
template <auto Member>
void into_text(const Statement& row, int column, MeasurementView& view) {
    assign(view.*Member, row, column);
}

template <auto Member>
void into_number(const Statement& row, int column, MeasurementView& view) {
    view.*Member = row.optional_integer(column);
}

// The id has its own reader because the member is a plain integer, while into_number stores an
// optional.
void into_id(const Statement& row, int column, MeasurementView& view) {
    view.id = row.integer(column);
}

// To add a field, put its column and reader here in one entry; order matters only in that both are
// taken from the same position. The project's current name wins over the one stored on the record,
// which serves when there is no project row.
constexpr MeasurementColumn kMeasurementTable[] = {
    {"m.id", into_id},
    {"m.title", into_text<&MeasurementView::title>},
    {"m.client_ref", into_text<&MeasurementView::client_ref>},
    {"m.client_measurement_id", into_text<&MeasurementView::client_measurement_id>},
    {"m.project_id", into_number<&MeasurementView::project_id>},
    {"COALESCE(p.name, m.project_name)", into_text<&MeasurementView::project_name>},
    {"m.material_name", into_text<&MeasurementView::material_name>},
    {"m.location_name", into_text<&MeasurementView::location_name>},
    {"m.surface_name", into_text<&MeasurementView::surface_name>},
    {"m.measurement_conditions", into_text<&MeasurementView::measurement_conditions>},
    {"m.notes", into_text<&MeasurementView::notes>},
    {"m.ble_device_name", into_text<&MeasurementView::ble_device_name>},
    {"m.source_type", into_text<&MeasurementView::source_type>},
    {"m.source_data_path", into_text<&MeasurementView::source_data_path>},
    {"m.ble_payload_path", into_text<&MeasurementView::ble_payload_path>},
    {"m.measured_at", into_text<&MeasurementView::measured_at>},
    {"m.state", into_text<&MeasurementView::state>},
    {"u.username", into_text<&MeasurementView::owner_username>},
    {"m.created_at", into_text<&MeasurementView::created_at>},
    {"m.updated_at", into_text<&MeasurementView::updated_at>},
    {"m.deleted_at", into_text<&MeasurementView::deleted_at>},
    {"m.purge_after", into_text<&MeasurementView::purge_after>},
    {"m.source_sha256", into_text<&MeasurementView::source_sha256>},
    {"m.received_sha256", into_text<&MeasurementView::received_sha256>},
    {"m.source_file_name", into_text<&MeasurementView::source_file_name>},
    {"m.source_bytes", into_number<&MeasurementView::source_bytes>},
};

}  // namespace

// Built on the first call and kept for the life of the program, so the returned view stays valid.
std::string_view measurement_columns() {
    static const std::string list = [] {
        std::string text;
        for (const auto& column : kMeasurementTable)
            text += fmt::format("{}{}", text.empty() ? "" : ", ", column.sql);
        return text;
    }();
    return list;
}

// The inner join drops a measurement whose owner has no row, while the left join keeps one without
// a project.
const std::string_view kMeasurementFrom =
    "FROM measurements m JOIN users u ON u.id = m.owner_id LEFT JOIN projects p ON p.id = m.project_id";

// Columns are read by position from 0, so the list of measurement_columns() must come first in the
// SELECT; further columns may only follow it. Every listed member is overwritten, but photos are
// left as they were in the view.
void read_measurement_row(const Statement& row, MeasurementView& view) {
    int column = 0;
    for (const auto& member : kMeasurementTable) member.read(row, column++, view);
}

MeasurementView measurement_of_row(const Statement& row) {
    MeasurementView view;
    read_measurement_row(row, view);
    return view;
}

Checked<MeasurementView> measurement_view(Connection& sql, std::int64_t id) {
    auto row = TRY(
        sql.query(fmt::format("SELECT {} {} WHERE m.id = ?", measurement_columns(), kMeasurementFrom), id));
    if (!TRY(row.next())) return refuse(404, "Measurement not found");
    auto view = measurement_of_row(row);
    view.photos = TRY(photos_of(sql, id));
    return view;
}

// The project is taken from the body only when with_project is set. Then a body without projectId
// still assigns the column, with whatever optional_id_member gives for a missing member.
Checked<void> apply_edit(Connection& sql, std::int64_t id, const json::Value& body, bool with_project,
                         const Caller& writer, std::string_view now) {
    auto assignments = TRY(assignments_of(body));
    TRY(add_grants(sql, assignments, writer, id));
    if (with_project)
        assignments.push_back({"project_id", std::nullopt, TRY(optional_id_member(body, "projectId")), true});
    // Added on every edit, so the SET list is never empty and even a body that names no field
    // gives a valid statement and a new time.
    assignments.push_back({"updated_at", std::string(now), std::nullopt, false});
    std::string text = "UPDATE measurements SET ";
    for (std::size_t i = 0; i < assignments.size(); ++i)
        text += fmt::format("{}{} = ?", i == 0 ? "" : ", ", assignments[i].column);
    text += " WHERE id = ?";
    auto statement = TRY(sql.prepare(text));
    // Parameters count from 1 and follow the order of the list, as the text above does; the id
    // takes the last one. A list with three assignments binds 1 to 3 and then the id as 4.
    int index = 0;
    for (const auto& assignment : assignments) TRY(bind_assignment(statement, ++index, assignment));
    TRY(statement.bind(++index, id));
    // Stepping is what runs the update; it returns no rows. An id without a record changes nothing
    // and is not reported here.
    while (TRY(statement.next())) {
    }
    return {};
}

// The project comes from the argument, and a projectId in the body is not read here. The record is
// inserted before its photos, which need its id.
Checked<std::int64_t> insert_measurement(Connection& sql, const Caller& writer, const json::Value& body,
                                         std::optional<std::int64_t> project_id, std::string_view now) {
    auto assignments = TRY(assignments_of(body));
    TRY(add_grants(sql, assignments, writer, std::nullopt));
    // Only a missing title gets this default. A title sent as null was already turned into an
    // empty text, and adding one here would name the column twice.
    if (!body.find("title")) assignments.push_back({"title", "Untitled measurement", std::nullopt, false});
    assignments.push_back({"owner_id", std::nullopt, writer.user_id, true});
    assignments.push_back({"project_id", std::nullopt, project_id, true});
    assignments.push_back({"created_at", std::string(now), std::nullopt, false});
    assignments.push_back({"updated_at", std::string(now), std::nullopt, false});
    std::string columns;
    std::string marks;
    for (const auto& assignment : assignments) {
        columns += fmt::format("{}{}", columns.empty() ? "" : ", ", assignment.column);
        marks += marks.empty() ? "?" : ", ?";
    }
    auto statement =
        TRY(sql.prepare(fmt::format("INSERT INTO measurements ({}) VALUES ({})", columns, marks)));
    int index = 0;
    for (const auto& assignment : assignments) TRY(bind_assignment(statement, ++index, assignment));
    while (TRY(statement.next())) {
    }
    // Must be read before the photos are put, as their inserts would change the last id.
    const auto id = sql.last_insert_id();
    TRY(put_photos(sql, id, body, writer));
    return id;
}

Checked<void> put_photo(Connection& sql, std::int64_t id, std::string_view file_path, std::int64_t sort_order,
                        const Caller& writer) {
    // The same photo again keeps the grant it was attached with.
    auto earlier = TRY(
        sql.query("SELECT file_owner_id AS file_owner_id FROM measurement_photos WHERE measurement_id = ? "
                  "AND file_path = ?",
                  id, file_path));
    // The grant is read before the delete below removes the row that holds it. An earlier row's
    // grant is kept even when it is NULL, and file_grant is asked only for a path this record
    // doesn't have yet.
    const auto grant = TRY(earlier.next()) ? earlier.optional_integer("file_owner_id")
                                           : TRY(file_grant(sql, writer, "filePath", std::string(file_path)));
    TRY(sql.run("DELETE FROM measurement_photos WHERE measurement_id = ? AND file_path = ?", id, file_path));
    TRY(sql.run(
        "INSERT INTO measurement_photos (measurement_id, file_path, sort_order, file_owner_id) VALUES (?, "
        "?, ?, ?)",
        id, file_path, sort_order, grant));
    return {};
}

}  // namespace kelmo::service
