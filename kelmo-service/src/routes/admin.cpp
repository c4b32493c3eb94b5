// Administration (ADMIN only): users and their access, the registered devices and their calibration
// versions. A calibration upload registers its device (filling the names it carries); a device's active
// version is "AVAILABLE", the others "INACTIVE".

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "kelmo/core/ascii.hpp"
#include "kelmo/service/accounts.hpp"
#include "kelmo/service/digest.hpp"
#include "multipart.hpp"
#include "routes/routes.hpp"
#include "secrets.hpp"
#include "text_bounds.hpp"

namespace kelmo::service {
namespace {

// Compared exactly, so "pro" is refused where "PRO" is taken. create_user falls back to "BASIC",
// which must stay in this list.
constexpr std::array<std::string_view, 4> kMemberships = {"BASIC", "PLUS", "PRO", "ENTERPRISE"};
constexpr std::int64_t kDefaultDeviceLimit = 50;

// Shared by create_user and change_user, hence every field is optional: creating insists on a
// username and password and fills in the role and membership, while changing reads only the
// e-mail, role and membership and takes an absent one as "leave it as it is".
struct UserBody {
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> email;
    std::optional<std::string> user_role;
    std::optional<std::string> user_membership;
};
KELMO_JSON_RECORD(UserBody, "UserBody", field("username", &UserBody::username),
                  field("password", &UserBody::password), field("email", &UserBody::email),
                  field("userRole", &UserBody::user_role),
                  field("userMembership", &UserBody::user_membership));

// read_calibration fills this by position, so the order of the fields must stay that of its
// initializer; two swapped text fields would still compile. The status is not stored but worked
// out from the device's active calibration.
struct CalibrationView {
    std::int64_t calibration_id = 0;
    std::string serial_number;
    std::string calibration_version;
    std::string checksum;
    std::string file_path;
    std::string updated_at;
    std::optional<std::string> effective_from;
    std::optional<std::string> expires_at;
    std::optional<std::string> metadata_json;
    std::int64_t size = 0;
    std::string status;
};
KELMO_JSON_RECORD(CalibrationView, "DeviceCalibration",
                  field("calibrationId", &CalibrationView::calibration_id),
                  field("serialNumber", &CalibrationView::serial_number),
                  field("calibrationVersion", &CalibrationView::calibration_version),
                  field("checksum", &CalibrationView::checksum),
                  field("filePath", &CalibrationView::file_path),
                  field("updatedAt", &CalibrationView::updated_at),
                  field("effectiveFrom", &CalibrationView::effective_from),
                  field("expiresAt", &CalibrationView::expires_at),
                  field("metadataJson", &CalibrationView::metadata_json),
                  field("size", &CalibrationView::size), field("status", &CalibrationView::status));

// search_devices fills this by position, so a new or moved field must be matched there. The two
// active calibration fields are empty when the device has no active version.
struct DeviceView {
    std::int64_t device_id = 0;
    std::string serial_number;
    std::optional<std::string> display_name;
    std::optional<std::string> model_name;
    std::optional<std::string> owner_username;
    std::string updated_at;
    std::optional<std::string> active_calibration_version;
    std::optional<std::string> active_calibration_checksum;
};
KELMO_JSON_RECORD(DeviceView, "Device", field("deviceId", &DeviceView::device_id),
                  field("serialNumber", &DeviceView::serial_number),
                  field("displayName", &DeviceView::display_name),
                  field("modelName", &DeviceView::model_name),
                  field("ownerUsername", &DeviceView::owner_username),
                  field("updatedAt", &DeviceView::updated_at),
                  field("activeCalibrationVersion", &DeviceView::active_calibration_version),
                  field("activeCalibrationChecksum", &DeviceView::active_calibration_checksum));

// The text that refuses an access change, when a value is not a known one.
std::optional<std::string> access_refusal(const UserBody& body) {
    // Absent values pass, because the callers have their own answer for them: a default on
    // creation, the stored value on a change. create_user also relies on this check when it
    // unwraps the parsed role without looking.
    if (body.user_role && !parse_role(*body.user_role))
        return fmt::format("Unknown role '{}'.", *body.user_role);
    if (body.user_membership &&
        std::find(kMemberships.begin(), kMemberships.end(), *body.user_membership) == kMemberships.end())
        return fmt::format("Unknown membership '{}'.", *body.user_membership);
    return std::nullopt;
}

Checked<Answer> list_users(Context& ctx) {
    TRY(require_role(ctx, {Role::Admin}));
    auto users = TRY(ctx.db().read([&](Connection& sql) -> Result<std::vector<UserRecord>> {
        // The id order keeps the list steady from one call to the next; without it the database
        // may return the rows in whatever order suits its plan.
        auto row = TRY(sql.query(fmt::format("SELECT {} FROM users ORDER BY id", kUserColumns)));
        std::vector<UserRecord> out;
        while (TRY(row.next())) out.push_back(read_user(row));
        return out;
    }));
    return record_answer(200, users);
}

Checked<Answer> create_user(Context& ctx) {
    TRY(require_role(ctx, {Role::Admin}));
    auto body = TRY(read_body<UserBody>(ctx.request));
    // Only the username is trimmed; the password is checked and hashed exactly as it was sent,
    // since spaces in it count.
    auto username = std::string(trim_ascii_space(body.username.value_or("")));
    if (username.empty() || !body.password || body.password->empty())
        return refuse(400, "Bad request", "Username and password are required.");
    if (auto refused = password_refusal(*body.password, "The password"))
        return refuse(400, "Bad request", *refused);
    // Must come before the user is built: an unknown role would otherwise reach the unchecked
    // value() on parse_role below.
    if (auto refused = access_refusal(body)) return refuse(400, "Bad request", *refused);
    // The password is hashed here, ahead of the transaction, so that the hashing does not lengthen
    // it. Only the hash goes into the new user, never the password itself.
    NewUser user{username, TRY(hash_password(*body.password)),
                 parse_role(body.user_role.value_or("USER")).value(), body.email,
                 body.user_membership.value_or("BASIC")};
    auto created = TRY(ctx.db().transaction(
        [&](Connection& sql) -> Checked<UserRecord> { return add_user(sql, user, ctx.now_text()); }));
    return record_answer(201, created);
}

Checked<Answer> change_user(Context& ctx) {
    TRY(require_role(ctx, {Role::Admin}));
    auto body = TRY(read_body<UserBody>(ctx.request));
    // An id that cannot be read as a number becomes 0 and then takes the ordinary lookup, which
    // answers 404 when no user has that id.
    auto id = ctx.request.number_param("id").value_or(0);
    auto user = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<UserRecord> {
        // The user is looked up before the new values are checked, so an unknown id gives 404 even
        // when the body also holds an unknown role. Lookup, checks and update share one
        // transaction, so that they all judge the same state.
        auto found = TRY(find_user_by_id(sql, id));
        if (!found) return refuse(404, "User not found");
        if (auto refused = access_refusal(body)) return refuse(400, "Bad request", *refused);
        if (body.email) {
            auto taken = TRY(find_user(sql, *body.email));
            // Finding the same user is no conflict: a client may send the whole record back with
            // its e-mail unchanged.
            if (taken && taken->id != id)
                return refuse(409, "Conflict",
                              fmt::format("The e-mail '{}' belongs to another user.", *body.email));
        }
        // An absent field binds NULL, and coalesce then keeps the column's own value. A body with
        // only userMembership "PRO" thus changes the membership and leaves the e-mail and role
        // alone.
        TRY(sql.run(
            "UPDATE users SET email = coalesce(?, email), user_membership = coalesce(?, user_membership), "
            "user_role = coalesce(?, user_role) WHERE id = ?",
            body.email, body.user_membership, body.user_role, id));
        // Read again so that the answer shows the row as stored, including the columns this change
        // did not touch. The row was found earlier in this transaction and the update keeps its
        // id, so there is a user to unwrap.
        return TRY(find_user_by_id(sql, id)).value();
    }));
    return record_answer(200, user);
}

Checked<Answer> delete_user(Context& ctx) {
    auto actor = TRY(require_role(ctx, {Role::Admin}));
    // Checked before the database is touched; only the exact text "true" counts, so "1" or "TRUE"
    // is refused.
    if (ctx.request.query_value("confirm") != "true")
        return refuse(400, "Bad request", "confirm=true is required");
    auto id = ctx.request.number_param("id").value_or(0);
    TRY(ctx.db().transaction([&](Connection& sql) -> Checked<bool> {
        auto target = TRY(find_user_by_id(sql, id));
        if (!target) return refuse(404, "User not found");
        // As the Admin screen never offers: a machine keeps the administrators it has; one who is to go is
        // given another role first (and `kelmo-service add-user NAME ADMIN` makes a new one).
        if (target->id == actor.user_id)
            return refuse(409, "Conflict", "You cannot delete your own account.");
        // Judged by the role stored now, inside the transaction that deletes. The caller's own
        // account is tested first, so that an administrator trying to delete it gets the more
        // fitting message.
        if (target->user_role == Role::Admin)
            return refuse(409, "Conflict",
                          "Administrator accounts cannot be deleted; give the account another role first.");
        // The result is kept rather than passed through TRY, because a constraint failure has to
        // become a 409 the user can act on. Any other failure is handed on unchanged just below.
        auto removed = sql.run("DELETE FROM users WHERE id = ?", id);
        if (!removed && removed.error().kind() == ErrorKind::Constraint)
            return refuse(409, "Conflict", "The user still owns records; move or delete them first.");
        TRY(std::move(removed));
        return true;
    }));
    return no_content();
}

// Every query that uses these columns must call the calibrations table c and the devices table d.
// The last column compares the device's active calibration with this row: 1 for the active one, 0
// for the others, and NULL for all rows of a device with none active.
constexpr const char* kCalibrationColumns =
    "c.id AS id, d.serial_number AS serial_number, c.version AS version, c.checksum AS checksum, "
    "c.file_path AS file_path, c.updated_at AS updated_at, c.effective_from AS effective_from, "
    "c.expires_at AS expires_at, c.metadata_json AS metadata_json, c.size AS size, "
    "d.active_calibration_id = c.id AS active";

// Columns are read by the aliases of kCalibrationColumns, so an alias changed there must change
// here too. Only a comparison result of 1 makes the version "AVAILABLE".
CalibrationView read_calibration(const Statement& row) {
    return {row.integer("id"),
            row.text("serial_number"),
            row.text("version"),
            row.text("checksum"),
            row.text("file_path"),
            row.text("updated_at"),
            row.optional_text("effective_from"),
            row.optional_text("expires_at"),
            row.optional_text("metadata_json"),
            row.integer("size"),
            row.integer("active") == 1 ? "AVAILABLE" : "INACTIVE"};
}

// The serial and the id must belong together: an id that exists under another device gives
// nothing, just like an unknown one. The writing handlers also use this to build their answers, so
// they show the same view as the list.
Result<std::optional<CalibrationView>> find_calibration(Connection& sql, std::string_view serial,
                                                        std::int64_t id) {
    auto row = TRY(sql.query(fmt::format("SELECT {} FROM calibrations c JOIN devices d ON d.id = c.device_id "
                                         "WHERE d.serial_number = ? AND c.id = ?",
                                         kCalibrationColumns),
                             serial, id));
    if (!TRY(row.next())) return std::nullopt;
    return read_calibration(row);
}

Checked<Answer> search_devices(Context& ctx) {
    TRY(require_role(ctx, {Role::Admin}));
    // Lower-cased here because the SQL lowers only the columns, not the search text: " KM-1 "
    // becomes "km-1" and finds the serial "KM-1".
    auto wanted = ascii_lower(trim_ascii_space(ctx.request.query_value("query").value_or("")));
    auto limit = ctx.request.query_number("limit").value_or(0);
    // A missing, zero or negative limit takes the default. The check matters for negative numbers,
    // which SQLite reads as no limit at all.
    if (limit <= 0) limit = kDefaultDeviceLimit;
    auto devices = TRY(ctx.db().read([&](Connection& sql) -> Result<std::vector<DeviceView>> {
        // instr gives the position of the match, or 0, so it serves as a condition, and "%" or "_"
        // in the search text stand for themselves as they would not with LIKE. Versions are
        // searched through EXISTS rather than a join, so a device whose versions "1.2" and "2.0"
        // both contain "2" is still listed once. The LEFT JOIN keeps devices that have no active
        // calibration.
        auto row = TRY(sql.query(
            "SELECT d.id AS id, d.serial_number AS serial_number, d.display_name AS display_name, "
            "d.model_name AS model_name, d.owner_username AS owner_username, d.updated_at AS updated_at, "
            "a.version AS calibration_version, a.checksum AS calibration_checksum FROM devices d LEFT JOIN "
            "calibrations a ON a.id = d.active_calibration_id "
            "WHERE ?1 = '' OR instr(lower(d.serial_number), ?1) OR instr(lower(coalesce(d.model_name, '')), "
            "?1) "
            "OR instr(lower(coalesce(d.owner_username, '')), ?1) OR EXISTS (SELECT 1 FROM calibrations c "
            "WHERE c.device_id = d.id AND instr(lower(c.version), ?1)) ORDER BY d.id LIMIT ?2",
            wanted, limit));
        std::vector<DeviceView> out;
        while (TRY(row.next()))
            out.push_back({row.integer("id"), row.text("serial_number"), row.optional_text("display_name"),
                           row.optional_text("model_name"), row.optional_text("owner_username"),
                           row.text("updated_at"), row.optional_text("calibration_version"),
                           row.optional_text("calibration_checksum")});
        return out;
    }));
    return record_answer(200, devices);
}

Checked<Answer> device_calibrations(Context& ctx) {
    TRY(require_role(ctx, {Role::Admin}));
    // The key must be spelled as in the route's pattern, where ":serial" fills it.
    const auto& serial = ctx.request.params.at("serial");
    auto calibrations = TRY(ctx.db().read([&](Connection& sql) -> Result<std::vector<CalibrationView>> {
        // An unknown serial joins to no rows and so answers with an empty list, not a 404. Ids
        // order the versions as they are listed.
        auto row =
            TRY(sql.query(fmt::format("SELECT {} FROM calibrations c JOIN devices d ON d.id = c.device_id "
                                      "WHERE d.serial_number = ? ORDER BY c.id",
                                      kCalibrationColumns),
                          serial));
        std::vector<CalibrationView> out;
        while (TRY(row.next())) out.push_back(read_calibration(row));
        return out;
    }));
    return record_answer(200, calibrations);
}

// A part that is missing and one that is empty both give nothing, which is bound as NULL. A form
// sent with a blank displayName therefore leaves the device's stored name in place.
std::optional<std::string> field_text(const Request& request, std::string_view name) {
    const auto* part = request.part(name);
    if (!part || part->bytes.empty()) return std::nullopt;
    return part->bytes;
}

// A file name as it may appear in a stored path: its last component, never "." or "..".
std::string plain_file_name(std::string_view name) {
    // Both kinds of slash end a directory, since a browser's file name may come from any system:
    // "C:\cal\mic.json" gives "mic.json". A name ending in a slash leaves nothing and takes the
    // fallback.
    auto slash = name.find_last_of("/\\");
    std::string last(slash == std::string_view::npos ? name : name.substr(slash + 1));
    if (last.empty() || last == "." || last == "..") return "calibration.json";
    return last;
}

// Registers the device if need be, stores the file as a new version and, when asked, makes it the
// active one. Existing versions are never overwritten: a version the device already has is
// refused. The database steps share one transaction, since the later ones build on the rows
// written by the earlier ones.
Checked<Answer> upload_calibration(Context& ctx) {
    TRY(require_role(ctx, {Role::Admin}));
    const auto& request = ctx.request;
    TRY(require_form(request));
    const auto& serial = request.params.at("serial");
    TRY(check_text("serial", serial, TextKind::Name));
    const auto* file = request.part("file");
    auto version = field_text(request, "calibrationVersion");
    if (!file || !version)
        return refuse(400, "Bad request", "The parts file and calibrationVersion are required.");
    auto now = ctx.now_text();
    // Taken over the very bytes stored as content below, so the two can be compared later.
    auto checksum = sha256_hex(file->bytes);
    // For serial "KM-1", version "2" and file "mic.json" this gives
    // "calibrations/KM-1/2/mic.json". It is only recorded here; the content itself goes into the
    // database row.
    auto path = fmt::format("calibrations/{}/{}/{}", serial, *version, plain_file_name(file->file_name));
    auto view = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<CalibrationView> {
        // A known serial makes this do nothing, so the device keeps its id and its calibrations.
        // The update that follows then serves new and known devices alike.
        TRY(sql.run(
            "INSERT INTO devices (serial_number, updated_at) VALUES (?, ?) ON CONFLICT (serial_number) "
            "DO NOTHING",
            serial, now));
        TRY(
            sql.run("UPDATE devices SET display_name = coalesce(?, display_name), model_name = coalesce(?, "
                    "model_name), "
                    "owner_username = coalesce(?, owner_username), updated_at = ? WHERE serial_number = ?",
                    field_text(request, "displayName"), field_text(request, "deviceModel"),
                    field_text(request, "ownerUsername"), now, serial));
        auto device = TRY(sql.query("SELECT id AS id FROM devices WHERE serial_number = ?", serial));
        // Steps onto the row, which must happen before a column is read. The insert above has made
        // sure that there is one.
        TRY(device.next());
        auto device_id = device.integer("id");
        // Looked up per device, so two devices may each have a version "2".
        auto existing = TRY(
            sql.query("SELECT 1 FROM calibrations WHERE device_id = ? AND version = ?", device_id, *version));
        if (TRY(existing.next()))
            return refuse(409, "Conflict",
                          fmt::format("Device {} already has calibration version '{}'.", serial, *version));
        TRY(
            sql.run("INSERT INTO calibrations (device_id, version, checksum, file_path, content, size, "
                    "effective_from, "
                    "expires_at, metadata_json, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    device_id, *version, checksum, path, Blob{file->bytes},
                    static_cast<std::int64_t>(file->bytes.size()), field_text(request, "effectiveFrom"),
                    field_text(request, "expiresAt"), field_text(request, "metadataJson"), now));
        // Must be read right after the insert, since another insert on this connection would
        // replace it.
        auto id = sql.last_insert_id();
        // Only the exact text "true" activates; otherwise the device keeps the active version it
        // had, if any. The device's update time was already set above.
        if (field_text(request, "activate") == "true")
            TRY(sql.run("UPDATE devices SET active_calibration_id = ? WHERE id = ?", id, device_id));
        // Read after the activation, so that the status in the answer already reflects it.
        return TRY(find_calibration(sql, serial, id)).value();
    }));
    return record_answer(201, view);
}

// Serves both the activate and the deactivate route. The active version is one column on the
// device, so activating a calibration replaces the former one without a step of its own.
Checked<Answer> set_active(Context& ctx, bool active) {
    TRY(require_role(ctx, {Role::Admin}));
    const auto& serial = ctx.request.params.at("serial");
    auto id = ctx.request.number_param("id").value_or(0);
    auto now = ctx.now_text();
    auto view = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<CalibrationView> {
        // Ensures the calibration belongs to this device before its id is written there; the
        // updates below do not check it themselves.
        if (!TRY(find_calibration(sql, serial, id))) return refuse(404, "Calibration not found");
        // Deactivating clears the column only if it holds this very id. With calibration 7 active,
        // deactivating 5 leaves 7 active, while deactivating 7 leaves the device with none.
        if (active)
            TRY(sql.run(
                "UPDATE devices SET active_calibration_id = ?, updated_at = ? WHERE serial_number = ?", id,
                now, serial));
        else
            TRY(sql.run(
                "UPDATE devices SET active_calibration_id = CASE WHEN active_calibration_id = ?1 THEN NULL "
                "ELSE active_calibration_id END, updated_at = ?2 WHERE serial_number = ?3",
                id, now, serial));
        // The calibration is stamped as well as the device, even when its status was already the
        // one asked for.
        TRY(sql.run("UPDATE calibrations SET updated_at = ? WHERE id = ?", now, id));
        return TRY(find_calibration(sql, serial, id)).value();
    }));
    return record_answer(200, view);
}

}  // namespace

// The table holds no roles: each of these handlers calls require_role first, and one added here
// must do the same.
void register_admin_routes(Routes& routes) {
    routes.add("GET", "admin/users", list_users);
    routes.add("POST", "admin/users", create_user);
    routes.add("PATCH", "admin/users/:id", change_user);
    routes.add("DELETE", "admin/users/:id", delete_user);
    routes.add("GET", "admin/devices", search_devices);
    routes.add("GET", "admin/devices/:serial/calibrations", device_calibrations);
    routes.add("POST", "admin/devices/:serial/calibrations", upload_calibration);
    // A handler takes only the context, so the two lambdas supply the flag that tells the routes
    // apart.
    routes.add("PATCH", "admin/devices/:serial/calibrations/:id/activate",
               [](Context& ctx) { return set_active(ctx, true); });
    routes.add("PATCH", "admin/devices/:serial/calibrations/:id/deactivate",
               [](Context& ctx) { return set_active(ctx, false); });
}

}  // namespace kelmo::service
