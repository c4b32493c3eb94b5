/*
 * Works out what a caller may do from their role in a project. role_in() finds the role, the
 * require functions turn it into a 404 or a 403, and the measurement functions first let SQL
 * decide whether the caller sees the row and then settle whether they may edit it. A thing the
 * caller may not see is answered like one that does not exist, so 403 is given only for what they
 * can already see.
 */
#include "project_access.hpp"

namespace kelmo::service {

std::string_view project_role_text(ProjectRole role) {
    switch (role) {
        case ProjectRole::Owner:
            return "OWNER";
        case ProjectRole::Manager:
            return "MANAGER";
        case ProjectRole::Contributor:
            return "CONTRIBUTOR";
        case ProjectRole::Viewer:
            return "VIEWER";
    }
    // Reached only by a value outside the enumeration, which then reads as the role with the
    // fewest rights.
    return "VIEWER";
}

// Owner is left out of the list, so "OWNER" gives nothing, as does any text that differs in case,
// such as "viewer".
std::optional<ProjectRole> parse_member_role(std::string_view text) {
    for (ProjectRole role : {ProjectRole::Viewer, ProjectRole::Contributor, ProjectRole::Manager})
        if (project_role_text(role) == text) return role;
    return std::nullopt;
}

bool may_manage(ProjectRole role) {
    return role == ProjectRole::Owner || role == ProjectRole::Manager;
}

// Written as an exclusion: a role added to the enumeration may contribute unless it is named here.
bool may_contribute(ProjectRole role) {
    return role != ProjectRole::Viewer;
}

Result<std::optional<ProjectRole>> role_in(Connection& sql, std::int64_t project_id, std::int64_t user_id) {
    // The membership is a subquery, so a project without one for this user still yields a row,
    // with member_role NULL. No row at all means that the project does not exist.
    auto row = TRY(
        sql.query("SELECT p.owner_id = ?2 AS is_owner, (SELECT role FROM project_members WHERE project_id = "
                  "p.id AND user_id = ?2) AS member_role FROM projects p WHERE p.id = ?1",
                  project_id, user_id));
    if (!TRY(row.next())) return std::nullopt;
    // Ownership is tested before membership, so an owner who is also listed as a member keeps the
    // Owner role.
    if (row.integer("is_owner") == 1) return ProjectRole::Owner;
    if (row.is_null("member_role")) return std::nullopt;
    // A stored role that parse_member_role() does not know counts as no role.
    return parse_member_role(row.text("member_role"));
}

Checked<ProjectRole> require_manager(Connection& sql, std::int64_t project_id, const Caller& caller,
                                     std::string_view details) {
    auto role = TRY(role_in(sql, project_id, caller.user_id));
    if (!role) return refuse(404, "Project not found");
    if (!may_manage(*role)) return refuse(403, "Access denied", std::string(details));
    return *role;
}

Checked<void> require_contributor(Connection& sql, std::optional<std::int64_t> project_id,
                                  const Caller& caller) {
    // A measurement outside any project needs no role, so this passes without a query.
    if (!project_id) return {};
    auto role = TRY(role_in(sql, *project_id, caller.user_id));
    if (!role) return refuse(404, "Project not found");
    if (!may_contribute(*role))
        return refuse(403, "Access denied", "You may not add measurements to this project.");
    return {};
}

Checked<MeasurementAccess> find_measurement(Connection& sql, std::int64_t id, const Caller& caller) {
    // kSeesMeasurement fixes ?1 as the user and ?2 as the administrator flag, so the id has to be
    // ?3 and be bound last. The LEFT JOIN keeps measurements that have no project.
    auto row = TRY(
        sql.query("SELECT m.id AS id, m.owner_id AS owner_id, m.project_id AS project_id, m.title AS title "
                  "FROM measurements m "
                  "LEFT JOIN projects p ON p.id = m.project_id WHERE m.id = ?3 AND " +
                      std::string(kSeesMeasurement),
                  caller.user_id, caller.role == Role::Admin ? 1 : 0, id));
    if (!TRY(row.next())) return refuse(404, "Measurement not found");
    MeasurementAccess access{row.integer("id"), row.integer("owner_id"), row.optional_integer("project_id"),
                             row.text("title"), false};
    // The owner and administrators may edit without a role in the project, which saves the lookup
    // below.
    if (access.owner_id == caller.user_id || caller.role == Role::Admin) {
        access.may_edit = true;
    } else if (access.project_id) {
        auto role = TRY(role_in(sql, *access.project_id, caller.user_id));
        // A viewer gets this far because they see the measurement, and leaves with may_edit false.
        access.may_edit = role && may_contribute(*role);
    }
    return access;
}

Checked<MeasurementAccess> editable_measurement(Connection& sql, std::int64_t id, const Caller& caller) {
    auto access = TRY(find_measurement(sql, id, caller));
    if (!access.may_edit) return refuse(403, "Access denied");
    return access;
}

}  // namespace kelmo::service
