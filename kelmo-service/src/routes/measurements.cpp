// Measurement records: listing (with the project's name and the photos), create, edit, metadata, bulk move,
// photos, the trash (kept 30 days), restore and permanent deletion. Members of a shared project see its
// measurements; changing one needs the right to contribute to its project, or owning it.

#include <chrono>

#include <fmt/format.h>

#include "kelmo/core/json.hpp"
#include "measurement_records.hpp"
#include "project_access.hpp"
#include "request_fields.hpp"
#include "routes/routes.hpp"

namespace kelmo::service {
namespace {

// Serves measurement records from creation through the trash to removal. A handler that changes a
// record first checks the caller's right to it inside the same transaction, and unless the record
// is deleted it answers with a view read in that transaction, so the client sees the record as it
// was just written. Trashing only marks the record and sets the time it may be purged; the due
// records are deleted when somebody lists the trash, and restoring before then clears the marks.
// Listing works differently from the rest and writes its JSON text row by row.
constexpr std::chrono::milliseconds kTrashKept = std::chrono::hours(24 * 30);

// The role in a form that SQL can bind: the list passes it as ?2, next to the caller's id as ?1.
std::int64_t admin_flag(const Caller& caller) {
    return caller.role == Role::Admin ? 1 : 0;
}

Checked<Answer> list_measurements(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    // Bound as it was sent, so a state that no record has gives an empty list and not a refusal.
    const std::string state = ctx.request.query_value("state").value_or("ACTIVE");
    const auto project_id = ctx.request.query_number("projectId");
    const auto project_state = ctx.request.query_value("projectState");
    const auto now = ctx.now_text();
    // Records past their time in the trash are gone before anybody reads the trash.
    if (state == "TRASHED")
        TRY(ctx.db().transaction([&](Connection& sql) {
            // There is no owner condition, so one user's look at the trash clears the due records
            // of all users. The times are compared as text, so purge_after and now must share a
            // format that sorts by time.
            return sql.run("DELETE FROM measurements WHERE state = 'TRASHED' AND purge_after <= ?", now);
        }));
    // Every row is written as it is stepped, into one view that keeps its storage, so the list is never held
    // as records beside its text; the reading connection is this list's own, so the writing keeps nobody
    // waiting. The photos (far fewer than records) are read first, in id order, and one pass hands each
    // listed record its own.
    auto body = ctx.db().read([&](Connection& sql) -> Checked<std::string> {
        std::vector<std::pair<std::int64_t, PhotoView>> photos;
        auto photo_rows =
            TRY(sql.query("SELECT measurement_id AS measurement_id, file_path AS file_path, sort_order AS "
                          "sort_order FROM measurement_photos ORDER BY measurement_id, sort_order, rowid"));
        while (TRY(photo_rows.next()))
            photos.push_back({photo_rows.integer("measurement_id"),
                              {photo_rows.text("file_path"), photo_rows.integer("sort_order")}});
        // The numbers must match the order of the bound values below: ?3 is the state, ?4 the
        // project and ?5 the project's state. An absent filter is bound as NULL and lets every row
        // through.
        const std::string condition = fmt::format(
            "WHERE m.state = ?3 AND (?4 IS NULL OR m.project_id = ?4) AND (?5 IS NULL OR p.state = ?5) AND "
            "{}",
            kSeesMeasurement);
        auto rows = TRY(sql.query(
            fmt::format("SELECT {} {} {} ORDER BY m.id", measurement_columns(), kMeasurementFrom, condition),
            caller.user_id, admin_flag(caller), state, project_id, project_state));
        json::Writer out(json::Style::Compact);
        out.begin_array();
        MeasurementView view;
        // Photos and records both come in rising measurement id, so this position only moves
        // forward. With photos of measurements 2, 2 and 5 and the listed records 3 and 5, record 3
        // skips the first two and gets none, and record 5 gets the last one. Changing either ORDER
        // BY would lose photos.
        auto photo = photos.begin();
        while (TRY(rows.next())) {
            read_measurement_row(rows, view);
            // The view is reused from row to row, so without this a record would also show the
            // photos of the one before it.
            view.photos.clear();
            while (photo != photos.end() && photo->first < view.id) ++photo;
            for (; photo != photos.end() && photo->first == view.id; ++photo)
                view.photos.push_back(photo->second);
            json::write(out, view);
        }
        out.end_array();
        return out.take();
    });
    if (!body) return std::unexpected(std::move(body).error());
    return json_text_answer(200, std::move(*body));
}

Checked<Answer> create_measurement(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    auto body = TRY(read_json_body(ctx.request));
    const auto now = ctx.now_text();
    auto view = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<MeasurementView> {
        auto project_id = TRY(optional_id_member(body, "projectId"));
        // Comes before the insert, so a caller who may not contribute to the project leaves no
        // record behind.
        TRY(require_contributor(sql, project_id, caller));
        const auto id = TRY(insert_measurement(sql, caller, body, project_id, now));
        return measurement_view(sql, id);
    }));
    return record_answer(201, view);
}

// PUT sets the fields and the project (a new one needs the right to contribute to it); the metadata edit
// leaves the project alone.
Handler edit_route(bool with_project) {
    // The flag is captured by value because the route table keeps the handler after edit_route has
    // returned.
    return [with_project](Context& ctx) -> Checked<Answer> {
        auto caller = TRY(require_session(ctx));
        const auto id = *ctx.request.number_param("id");
        auto body = TRY(read_json_body(ctx.request));
        const auto now = ctx.now_text();
        auto view = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<MeasurementView> {
            auto measurement = TRY(editable_measurement(sql, id, caller));
            if (with_project) {
                auto project_id = TRY(optional_id_member(body, "projectId"));
                // Only a change of project is checked: an editor who saves project 7 over 7
                // passes, while moving the record from 7 to 9 needs the right to contribute to 9.
                if (project_id != measurement.project_id) TRY(require_contributor(sql, project_id, caller));
            }
            TRY(apply_edit(sql, id, body, with_project, caller, now));
            return measurement_view(sql, id);
        }));
        return record_answer(200, view);
    };
}

// Every update is checked before any is made, so a refused one leaves all of them undone.
Checked<Answer> bulk_update(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    auto body = TRY(read_json_body(ctx.request));
    const auto* updates = body.find("updates");
    // Gives the reference below something to bind to when "updates" is missing or not an array;
    // the answer is then 200 with an empty list.
    const json::Array none;
    const auto& list = updates && updates->as_array() ? *updates->as_array() : none;
    const auto now = ctx.now_text();
    auto changed = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<std::vector<MeasurementView>> {
        std::vector<MeasurementView> out;
        // Each update is checked and written before the next one is looked at, so a later one sees
        // what the earlier ones did. What makes the batch all or nothing is the transaction: a
        // refusal at the third update undoes the first two.
        for (const auto& update : list) {
            auto id = TRY(optional_id_member(update, "id"));
            // An update without an id takes the same way out as an unknown one, and its message
            // then says "null" in place of the number.
            auto found =
                id ? find_measurement(sql, *id, caller) : Checked<MeasurementAccess>(refuse(404, ""));
            // Only a 404 is reworded, so that the client learns which record of the batch it was;
            // other failures pass through the TRY below unchanged.
            if (!found && found.error().status == 404)
                return refuse(
                    404, "Measurement not found",
                    fmt::format("Measurement {} does not exist.", id ? std::to_string(*id) : "null"));
            auto measurement = TRY(std::move(found));
            if (!measurement.may_edit)
                return refuse(403, "Access denied", fmt::format("You may not move '{}'.", measurement.title));
            const bool clear = flag_member(update, "clearProject");
            // clearProject wins over projectId, which is then not even read.
            auto target = clear ? std::nullopt : TRY(optional_id_member(update, "projectId"));
            TRY(require_contributor(sql, target, caller));
            // An empty target is written as NULL, so without this test an update that sends only a
            // title would take the record out of its project.
            if (clear || update.find("projectId"))
                TRY(sql.run("UPDATE measurements SET project_id = ?, updated_at = ? WHERE id = ?", target,
                            now, *id));
            if (const auto* title = update.find("title"); title && title->as_string())
                TRY(sql.run("UPDATE measurements SET title = ?, updated_at = ? WHERE id = ?",
                            *title->as_string(), now, *id));
            // Read after this update's own writes. A record named twice in the batch appears twice
            // in the answer, each time as it stood at that point.
            out.push_back(TRY(measurement_view(sql, *id)));
        }
        return out;
    }));
    return record_answer(200, changed);
}

Checked<Answer> attach_photo(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    const auto id = *ctx.request.number_param("id");
    auto body = TRY(read_json_body(ctx.request));
    auto view = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<MeasurementView> {
        // Called for its refusal alone; the record it returns is not needed.
        TRY(editable_measurement(sql, id, caller));
        auto path = TRY(optional_text_member(body, "filePath"));
        if (!path || path->empty()) return refuse(400, "Bad request", "filePath is required.");
        // A missing sortOrder, or one that is not a number, counts as 0, and a fraction is cut
        // off, so 2.9 is stored as 2.
        const auto* sort = body.find("sortOrder");
        const auto* number = sort ? sort->as_number() : nullptr;
        TRY(put_photo(sql, id, *path, number ? static_cast<std::int64_t>(number->as_double()) : 0, caller));
        return measurement_view(sql, id);
    }));
    return record_answer(200, view);
}

Checked<Answer> detach_photo(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    const auto id = *ctx.request.number_param("id");
    const auto path = ctx.request.query_value("filePath").value_or("");
    auto view = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<MeasurementView> {
        TRY(editable_measurement(sql, id, caller));
        // A path that matches no photo is no error: the answer is 200 with the record unchanged,
        // so a client may repeat the request.
        TRY(sql.run("DELETE FROM measurement_photos WHERE measurement_id = ? AND file_path = ?", id, path));
        return measurement_view(sql, id);
    }));
    return record_answer(200, view);
}

Checked<Answer> trash_measurement(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    const auto id = *ctx.request.number_param("id");
    // Both times below come from this one reading, so purge_after is exactly 30 days, or
    // 2,592,000,000 ms, after deleted_at.
    const auto now_ms = ctx.now_ms();
    auto view = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<MeasurementView> {
        TRY(editable_measurement(sql, id, caller));
        TRY(sql.run("UPDATE measurements SET state = 'TRASHED', deleted_at = ?, purge_after = ? WHERE id = ?",
                    time_text(now_ms), time_text(now_ms + kTrashKept.count()), id));
        return measurement_view(sql, id);
    }));
    return record_answer(200, view);
}

Checked<Answer> restore_measurement(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    const auto id = *ctx.request.number_param("id");
    auto view = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<MeasurementView> {
        TRY(editable_measurement(sql, id, caller));
        // All three columns go back together, so that a restored record keeps no trace of its
        // deletion and no purge time from its stay in the trash.
        TRY(sql.run(
            "UPDATE measurements SET state = 'ACTIVE', deleted_at = NULL, purge_after = NULL WHERE id = ?",
            id));
        return measurement_view(sql, id);
    }));
    return record_answer(200, view);
}

Checked<Answer> delete_permanently(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    // Only the exact text "true" passes. The check comes before the database is touched, so an
    // unconfirmed request gets 400 whether or not the record exists.
    if (ctx.request.query_value("confirm") != "true")
        return refuse(400, "Bad request", "confirm=true is required");
    const auto id = *ctx.request.number_param("id");
    TRY(ctx.db().transaction([&](Connection& sql) -> Checked<void> {
        TRY(editable_measurement(sql, id, caller));
        TRY(sql.run("DELETE FROM measurements WHERE id = ?", id));
        return {};
    }));
    return no_content();
}

}  // namespace

// DELETE on the plain id only moves a record to the trash; removing it for good takes the separate
// "permanent" path. PUT and the metadata PATCH share one handler and differ in whether the project
// may change.
void register_measurements_routes(Routes& routes) {
    routes.add("GET", "measurements", list_measurements);
    routes.add("POST", "measurements", create_measurement);
    routes.add("PATCH", "measurements/bulk", bulk_update);
    routes.add("PUT", "measurements/:id", edit_route(true));
    routes.add("DELETE", "measurements/:id", trash_measurement);
    routes.add("PATCH", "measurements/:id/metadata", edit_route(false));
    routes.add("POST", "measurements/:id/photos", attach_photo);
    routes.add("DELETE", "measurements/:id/photos", detach_photo);
    routes.add("POST", "measurements/:id/restore", restore_measurement);
    routes.add("DELETE", "measurements/:id/permanent", delete_permanently);
}

}  // namespace kelmo::service
