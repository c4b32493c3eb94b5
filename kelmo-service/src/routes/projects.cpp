// Projects per user, their nesting and their members. Every change is checked here against the caller's
// role in the project (owner or manager to change it, 403 otherwise), not only in the interface.

#include <fmt/format.h>

#include "kelmo/core/ascii.hpp"
#include "kelmo/core/json.hpp"
#include "project_access.hpp"
#include "request_fields.hpp"
#include "routes/routes.hpp"

namespace kelmo::service {
namespace {

// The refusal text for changes to the project itself or to its members. check_parent passes its
// own text, because there the role that counts is the one in the new parent.
constexpr std::string_view kNeedsManager = "Only an owner or manager may change this project.";

// One project as one caller sees it: my_project_role depends on who asks, so a view made for one
// user is wrong for another. project_of_row fills the fields by position, so a field added or
// moved here needs the same change there; swapping two neighbouring optional strings would still
// compile.
struct ProjectView {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> customer_name;
    std::optional<std::string> site_name;
    std::optional<std::string> notes;
    std::optional<std::int64_t> parent_project_id;
    std::string state;
    std::optional<std::string> archived_at;
    std::string owner_username;
    std::string created_at;
    std::string updated_at;
    std::string my_project_role;
    // True as soon as there is one member row; the owner alone does not make a project shared.
    bool shared = false;
    std::int64_t measurement_count = 0;
};
KELMO_JSON_RECORD(ProjectView, "ProjectView", field("id", &ProjectView::id),
                  field("name", &ProjectView::name), field("description", &ProjectView::description),
                  field("customerName", &ProjectView::customer_name),
                  field("siteName", &ProjectView::site_name), field("notes", &ProjectView::notes),
                  field("parentProjectId", &ProjectView::parent_project_id),
                  field("state", &ProjectView::state), field("archivedAt", &ProjectView::archived_at),
                  field("ownerUsername", &ProjectView::owner_username),
                  field("createdAt", &ProjectView::created_at), field("updatedAt", &ProjectView::updated_at),
                  field("myProjectRole", &ProjectView::my_project_role),
                  field("shared", &ProjectView::shared),
                  field("measurementCount", &ProjectView::measurement_count));

// One row of project_members with its user. members_of fills it by position, so the order of the
// fields matters here too.
struct MemberView {
    std::int64_t user_id = 0;
    std::string username;
    std::optional<std::string> email;
    std::string role;
};
KELMO_JSON_RECORD(MemberView, "MemberView", field("userId", &MemberView::user_id),
                  field("username", &MemberView::username), field("email", &MemberView::email),
                  field("role", &MemberView::role));

// The projects the user numbered ?1 sees, with their role; `condition` narrows them (its parameters from ?2).
std::string projects_query(std::string_view condition) {
    // The member row is joined for user ?1 alone and (project_id, user_id) is the key of
    // project_members, so a project comes out at most once. With user 4 as owner and user 9 as
    // VIEWER, 4 gets OWNER, 9 gets VIEWER and 5 gets no row. `condition` becomes part of the SQL
    // text, so it has to be empty or fixed text that starts with AND, its values bound separately.
    return fmt::format(
        "SELECT p.id AS id, p.name AS name, p.description AS description, p.customer_name AS customer_name, "
        "p.site_name AS site_name, p.notes AS notes, p.parent_project_id AS parent_project_id, "
        "p.state AS state, p.archived_at AS archived_at, u.username AS owner_username, "
        "p.created_at AS created_at, p.updated_at AS updated_at, "
        "CASE WHEN p.owner_id = ?1 THEN 'OWNER' ELSE pm.role END AS my_role, "
        "EXISTS (SELECT 1 FROM project_members x WHERE x.project_id = p.id) AS shared, "
        "(SELECT COUNT(*) FROM measurements m WHERE m.project_id = p.id AND m.state = 'ACTIVE') "
        "AS measurement_count "
        "FROM projects p JOIN users u ON u.id = p.owner_id "
        "LEFT JOIN project_members pm ON pm.project_id = p.id AND pm.user_id = ?1 "
        "WHERE (p.owner_id = ?1 OR pm.user_id IS NOT NULL){} ORDER BY p.id",
        condition);
}

ProjectView project_of_row(const Statement& row) {
    // The archive time goes out only for an archived project, whatever the column holds.
    const bool archived = row.text("state") == "ARCHIVED";
    return ProjectView{row.integer("id"),
                       row.text("name"),
                       row.optional_text("description"),
                       row.optional_text("customer_name"),
                       row.optional_text("site_name"),
                       row.optional_text("notes"),
                       row.optional_integer("parent_project_id"),
                       row.text("state"),
                       archived ? row.optional_text("archived_at") : std::nullopt,
                       row.text("owner_username"),
                       row.text("created_at"),
                       row.text("updated_at"),
                       row.text("my_role"),
                       row.integer("shared") == 1,
                       row.integer("measurement_count")};
}

// A project that does not exist and one the caller has no role in give the same 404, since the
// query returns no row for either. Changes call this inside their transaction, so the answer shows
// the row as just written.
Checked<ProjectView> project_view(Connection& sql, std::int64_t id, const Caller& caller) {
    auto row = TRY(sql.query(projects_query(" AND p.id = ?2"), caller.user_id, id));
    if (!TRY(row.next())) return refuse(404, "Project not found");
    return project_of_row(row);
}

Checked<Answer> list_projects(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    const auto state = ctx.request.query_value("state");
    auto list = TRY(ctx.db().read([&](Connection& sql) -> Checked<std::vector<ProjectView>> {
        // The state is bound without a check: a value other than ACTIVE or ARCHIVED matches no row
        // and gives an empty list with 200, not an error.
        auto rows = state ? TRY(sql.query(projects_query(" AND p.state = ?2"), caller.user_id, *state))
                          : TRY(sql.query(projects_query(""), caller.user_id));
        std::vector<ProjectView> out;
        while (TRY(rows.next())) out.push_back(project_of_row(rows));
        return out;
    }));
    return record_answer(200, list);
}

// A trimmed, non-empty project name, else 400.
Checked<std::string> project_name(const json::Value& body) {
    // A missing name, one that is not a string and one of spaces alone all end as the empty string
    // and get the same 400. "  Hall A " is kept as "Hall A".
    const auto* name = body.find("name");
    const auto trimmed =
        name && name->as_string() ? std::string(trim_ascii_space(*name->as_string())) : std::string();
    if (trimmed.empty()) return refuse(400, "Bad request", "A project needs a name.");
    return trimmed;
}

// The insert sets the owner, the name and the times; the state becomes ACTIVE by the column's
// default and the optional columns stay null until a later save.
Checked<Answer> create_project(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    auto body = TRY(read_json_body(ctx.request));
    auto name = TRY(project_name(body));
    const auto now = ctx.now_text();
    auto view = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<ProjectView> {
        TRY(sql.run("INSERT INTO projects (owner_id, name, created_at, updated_at) VALUES (?, ?, ?, ?)",
                    caller.user_id, name, now, now));
        // The id has to be read on the same connection before any other insert changes it.
        return project_view(sql, sql.last_insert_id(), caller);
    }));
    return record_answer(201, view);
}

// Refuses a new parent the caller may not nest under, or one that is the project itself or lies below it.
Checked<void> check_parent(Connection& sql, std::int64_t project_id, std::optional<std::int64_t> parent_id,
                           const Caller& caller) {
    // No parent means the top level, where no loop can form and no other project's role counts.
    if (!parent_id) return {};
    TRY(require_manager(sql, *parent_id, caller, "Only an owner or manager may nest projects here."));
    // Walks from the new parent up to the top and looks for the project on the way. With 3 under 2
    // and 2 under 1, moving 1 under 3 visits 3, 2 and 1 and is refused; moving 3 under 1 visits 1
    // alone and passes. The walk starts with the parent itself, which catches a project named as
    // its own parent. UNION drops ids already seen, so it ends even if stored rows formed a loop.
    auto below =
        TRY(sql.query("WITH RECURSIVE up(id) AS (SELECT ?1 UNION SELECT p.parent_project_id FROM projects p "
                      "JOIN up ON p.id = up.id WHERE p.parent_project_id IS NOT NULL) "
                      "SELECT 1 FROM up WHERE id = ?2",
                      *parent_id, project_id));
    if (TRY(below.next())) return refuse(400, "Bad request", "A project cannot be nested inside itself.");
    return {};
}

// Empty both for a top-level project and for an id without a row.
Result<std::optional<std::int64_t>> current_parent(Connection& sql, std::int64_t id) {
    auto row = TRY(sql.query("SELECT parent_project_id AS parent_project_id FROM projects WHERE id = ?", id));
    if (!TRY(row.next())) return std::nullopt;
    return row.optional_integer("parent_project_id");
}

// A manager's change of project `id` from the JSON body: `update(sql, id, body, now)` runs in the same
// transaction as the manager check, and the answer is the project as it then stands.
template <class Update>
Checked<Answer> update_project(Context& ctx, Update update) {
    auto caller = TRY(require_session(ctx));
    const auto id = *ctx.request.number_param("id");
    auto body = TRY(read_json_body(ctx.request));
    const auto now = ctx.now_text();
    auto view = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<ProjectView> {
        // Checked in the transaction that writes, so the role cannot change between the check and
        // the update. A refusal leaves before `update` runs.
        TRY(require_manager(sql, id, caller, kNeedsManager));
        TRY(update(sql, id, body, caller, now));
        return project_view(sql, id, caller);
    }));
    return record_answer(200, view);
}

// Writes every editable column, whatever it held before. The state and the archive time are left
// to set_archived.
Checked<Answer> save_project(Context& ctx) {
    return update_project(
        ctx,
        [](Connection& sql, std::int64_t id, const json::Value& body, const Caller& caller,
           std::string_view now) -> Checked<void> {
            auto name = TRY(project_name(body));
            auto parent = TRY(optional_id_member(body, "parentProjectId"));
            // The parent is checked only when it changes, so a manager of this project without
            // rights in its present parent can still rename it: with 7 stored and 7 sent the check
            // is skipped, with 8 sent it runs.
            if (parent != TRY(current_parent(sql, id))) TRY(check_parent(sql, id, parent, caller));
            TRY(sql.run(
                "UPDATE projects SET name = ?, description = ?, customer_name = ?, site_name = ?, notes = ?, "
                "parent_project_id = ?, updated_at = ? WHERE id = ?",
                name, TRY(optional_text_member(body, "description")),
                TRY(optional_text_member(body, "customerName")), TRY(optional_text_member(body, "siteName")),
                TRY(optional_text_member(body, "notes")), parent, now, id));
            return {};
        });
}

// Changes the nesting alone, and checks a given parent even when it is the one already stored.
Checked<Answer> set_parent(Context& ctx) {
    return update_project(
        ctx,
        [](Connection& sql, std::int64_t id, const json::Value& body, const Caller& caller,
           std::string_view now) -> Checked<void> {
            auto parent = TRY(optional_id_member(body, "parentProjectId"));
            TRY(check_parent(sql, id, parent, caller));
            TRY(sql.run("UPDATE projects SET parent_project_id = ?, updated_at = ? WHERE id = ?", parent, now,
                        id));
            return {};
        });
}

// Builds the handler for one direction. The flag is captured by value because the handler outlives
// this call.
Handler set_archived(bool archived) {
    return [archived](Context& ctx) -> Checked<Answer> {
        auto caller = TRY(require_session(ctx));
        const auto id = *ctx.request.number_param("id");
        const auto now = ctx.now_text();
        auto view = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<ProjectView> {
            TRY(require_manager(sql, id, caller, kNeedsManager));
            // State and time change together: ARCHIVED with the time, ACTIVE with null. Archiving
            // twice moves archived_at to the later time. Nested projects keep their own state.
            TRY(sql.run("UPDATE projects SET state = ?, archived_at = ?, updated_at = ? WHERE id = ?",
                        archived ? "ARCHIVED" : "ACTIVE", archived ? std::optional(now) : std::nullopt, now,
                        id));
            return project_view(sql, id, caller);
        }));
        return record_answer(200, view);
    };
}

// Measurements in the trash do not hold a project back: they keep its name and go back unsorted.
Checked<Answer> delete_project(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    const auto id = *ctx.request.number_param("id");
    TRY(ctx.db().transaction([&](Connection& sql) -> Checked<void> {
        TRY(require_manager(sql, id, caller, kNeedsManager));
        // Past this check the rows left with this project_id are in the trash, since the schema
        // allows just ACTIVE and TRASHED. The update below relies on that and names no state.
        auto active =
            TRY(sql.query("SELECT 1 FROM measurements WHERE project_id = ? AND state = 'ACTIVE'", id));
        if (TRY(active.next()))
            return refuse(409, "Conflict", "Move measurements out of this project before deleting it.");
        // Without this refusal the reference's ON DELETE SET NULL would turn the nested projects
        // into top-level ones.
        auto children = TRY(sql.query("SELECT 1 FROM projects WHERE parent_project_id = ?", id));
        if (TRY(children.next())) return refuse(409, "Conflict", "Move or delete the nested projects first.");
        // Has to run before the DELETE: the name is copied from the project row, and project_id is
        // what finds the measurements.
        TRY(
            sql.run("UPDATE measurements SET project_name = (SELECT name FROM projects WHERE id = ?1), "
                    "project_id = NULL WHERE project_id = ?1",
                    id));
        TRY(sql.run("DELETE FROM projects WHERE id = ?", id));
        return {};
    }));
    return no_content();
}

// With `only` empty the condition on ?2 holds for every member and the whole list comes back; with
// a user id there is one row or none.
Result<std::vector<MemberView>> members_of(Connection& sql, std::int64_t project_id,
                                           std::optional<std::int64_t> only) {
    // rowid settles the order of members added in the same millisecond.
    auto rows = TRY(
        sql.query("SELECT u.id AS id, u.username AS username, u.email AS email, pm.role AS role "
                  "FROM project_members pm "
                  "JOIN users u ON u.id = pm.user_id WHERE pm.project_id = ?1 AND (?2 IS NULL OR u.id = ?2) "
                  "ORDER BY pm.added_at, pm.rowid",
                  project_id, only));
    std::vector<MemberView> out;
    while (TRY(rows.next()))
        out.push_back(
            {rows.integer("id"), rows.text("username"), rows.optional_text("email"), rows.text("role")});
    return out;
}

Checked<Answer> list_members(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    const auto id = *ctx.request.number_param("id");
    auto members = TRY(ctx.db().read([&](Connection& sql) -> Checked<std::vector<MemberView>> {
        // Any role is enough to see the members; having none gives the same 404 as an unknown
        // project.
        if (!TRY(role_in(sql, id, caller.user_id))) return refuse(404, "Project not found");
        return members_of(sql, id, std::nullopt);
    }));
    return record_answer(200, members);
}

Checked<ProjectRole> member_role(const json::Value& body) {
    const auto* text = body.find("role");
    const auto role = text && text->as_string() ? parse_member_role(*text->as_string()) : std::nullopt;
    if (!role) return refuse(400, "Bad request", "role must be VIEWER, CONTRIBUTOR or MANAGER.");
    return *role;
}

Checked<Answer> add_member(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    const auto id = *ctx.request.number_param("id");
    auto body = TRY(read_json_body(ctx.request));
    const auto* name = body.find("username");
    const std::string username =
        name && name->as_string() ? std::string(trim_ascii_space(*name->as_string())) : std::string();
    auto member = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<MemberView> {
        // Comes before the lookup, so that a caller without the right is refused without learning
        // whether a user of that name exists.
        TRY(require_manager(sql, id, caller, kNeedsManager));
        auto user = TRY(sql.query(
            "SELECT id AS id FROM users WHERE lower(username) = lower(?1) OR lower(email) = lower(?1)",
            username));
        if (username.empty() || !TRY(user.next()))
            return refuse(404, "User not found", fmt::format("No user named '{}'.", username));
        const auto user_id = user.integer("id");
        auto role = TRY(member_role(body));
        // A member row for the owner would have no effect in projects_query, which puts OWNER
        // first.
        if (TRY(role_in(sql, id, user_id)) == ProjectRole::Owner)
            return refuse(400, "Bad request", "The owner is not a member.");
        // Adding somebody who is already a member changes the role and keeps added_at, so the
        // member stays in the same place in the list.
        TRY(sql.run(
            "INSERT INTO project_members (project_id, user_id, role, added_at) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (project_id, user_id) DO UPDATE SET role = ?3",
            id, user_id, project_role_text(role), ctx.now_ms()));
        // front() needs at least one row, and the insert above has just written it in this
        // transaction.
        return TRY(members_of(sql, id, user_id)).front();
    }));
    return record_answer(200, member);
}

Checked<Answer> change_member(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    const auto id = *ctx.request.number_param("id");
    const auto user_id = ctx.request.number_param("userId");
    auto body = TRY(read_json_body(ctx.request));
    auto member = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<MemberView> {
        TRY(require_manager(sql, id, caller, kNeedsManager));
        // An UPDATE that matches no row is no error in SQL, so a missing member has to be found
        // here. Coming before the role check, it gives an unknown member with a bad role 404, not
        // 400.
        if (!user_id || TRY(members_of(sql, id, *user_id)).empty()) return refuse(404, "Member not found");
        auto role = TRY(member_role(body));
        TRY(sql.run("UPDATE project_members SET role = ? WHERE project_id = ? AND user_id = ?",
                    project_role_text(role), id, *user_id));
        return TRY(members_of(sql, id, *user_id)).front();
    }));
    return record_answer(200, member);
}

Checked<Answer> remove_member(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    const auto id = *ctx.request.number_param("id");
    const auto user_id = ctx.request.number_param("userId");
    TRY(ctx.db().transaction([&](Connection& sql) -> Checked<void> {
        TRY(require_manager(sql, id, caller, kNeedsManager));
        // The number of deleted rows tells whether there was such a member, so no lookup is needed
        // first. A user id that is not a number counts as none deleted.
        const int removed =
            user_id ? TRY(sql.run("DELETE FROM project_members WHERE project_id = ? AND user_id = ?", id,
                                  *user_id))
                    : 0;
        if (removed == 0) return refuse(404, "Member not found");
        return {};
    }));
    return no_content();
}

}  // namespace

void register_projects_routes(Routes& routes) {
    routes.add("GET", "projects", list_projects);
    routes.add("POST", "projects", create_project);
    routes.add("PUT", "projects/:id", save_project);
    routes.add("DELETE", "projects/:id", delete_project);
    routes.add("PATCH", "projects/:id/parent", set_parent);
    // set_archived runs here, at registration; each route keeps the handler it returns.
    routes.add("PATCH", "projects/:id/archive", set_archived(true));
    routes.add("PATCH", "projects/:id/unarchive", set_archived(false));
    routes.add("GET", "projects/:id/members", list_members);
    routes.add("POST", "projects/:id/members", add_member);
    routes.add("PATCH", "projects/:id/members/:userId", change_member);
    routes.add("DELETE", "projects/:id/members/:userId", remove_member);
}

}  // namespace kelmo::service
