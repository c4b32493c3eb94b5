#pragma once
// Who may do what with projects and the measurements in them. The owner and the members see a project; the
// owner and managers may change it and its members; contributors may also add measurements to it. A
// measurement is seen by its owner, an administrator and everybody who sees its project, and changed by its
// owner, an administrator and the project's contributors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelmo/service/answer.hpp"
#include "kelmo/service/context.hpp"
#include "kelmo/service/db.hpp"

namespace kelmo::service {

enum class ProjectRole { Owner, Manager, Contributor, Viewer };

std::string_view project_role_text(ProjectRole role);
// The roles a member may be given: "VIEWER", "CONTRIBUTOR", "MANAGER".
std::optional<ProjectRole> parse_member_role(std::string_view text);

bool may_manage(ProjectRole role);
bool may_contribute(ProjectRole role);

// The caller's role in the project; empty when it does not exist or is not theirs to see.
Result<std::optional<ProjectRole>> role_in(Connection& sql, std::int64_t project_id, std::int64_t user_id);

// A project the caller may manage: 404 "Project not found" when they do not see it, 403 when they may not.
Checked<ProjectRole> require_manager(Connection& sql, std::int64_t project_id, const Caller& caller,
                                     std::string_view details);
// A project the caller may add measurements to (none is always fine): 404 or 403 as above.
Checked<void> require_contributor(Connection& sql, std::optional<std::int64_t> project_id, const Caller& caller);

// A measurement as its rights need it.
struct MeasurementAccess {
    std::int64_t id = 0;
    std::int64_t owner_id = 0;
    std::optional<std::int64_t> project_id;
    std::string title;
    bool may_edit = false;
};

// The measurement when the caller sees it, else 404 "Measurement not found".
Checked<MeasurementAccess> find_measurement(Connection& sql, std::int64_t id, const Caller& caller);
// The same, 403 "Access denied" when the caller may not change it.
Checked<MeasurementAccess> editable_measurement(Connection& sql, std::int64_t id, const Caller& caller);

// An SQL condition on a measurement `m` (with its project's row `p` left-joined) that holds when the user
// numbered `?1` sees it; `?2` is 1 for an administrator.
inline constexpr std::string_view kSeesMeasurement =
    "(m.owner_id = ?1 OR ?2 = 1 OR p.owner_id = ?1 OR EXISTS (SELECT 1 FROM project_members pm "
    "WHERE pm.project_id = m.project_id AND pm.user_id = ?1))";

}  // namespace kelmo::service
