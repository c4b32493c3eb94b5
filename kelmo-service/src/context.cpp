/*
 * Turns a request's bearer token into the caller behind it and checks that caller's role. The role
 * check goes through the session check, which hashes the token and looks the hash up among the
 * sessions at the service clock's time. Each step hands back either the caller or a refusal, 401
 * for a session and 403 for a role.
 */
#include "kelmo/service/context.hpp"

#include <algorithm>

#include "secrets.hpp"

namespace kelmo::service {

std::string_view role_text(Role role) {
    switch (role) {
        case Role::User:
            return "USER";
        case Role::Operator:
            return "OPERATOR";
        case Role::Manager:
            return "MANAGER";
        case Role::Admin:
            return "ADMIN";
    }
    return "USER";
}

// Goes through role_text, so both directions share one spelling; the match is exact, and "admin"
// gives nothing.
std::optional<Role> parse_role(std::string_view text) {
    for (Role role : {Role::User, Role::Operator, Role::Manager, Role::Admin})
        if (role_text(role) == text) return role;
    return std::nullopt;
}

std::string time_text(std::int64_t unix_ms) {
    return format_utc(from_unix_millis(unix_ms), Fraction::Millis);
}

std::int64_t Context::now_ms() const {
    return unix_millis(from_system_time(service.clock.system_now()));
}

std::string Context::now_text() const {
    return time_text(now_ms());
}

Checked<Caller> session_of(Db& db, std::string_view token, std::int64_t now_ms) {
    auto hash = token_hash(token);
    return db.read([&](Connection& sql) -> Checked<Caller> {
        auto row =
            TRY(sql.query("SELECT u.id AS id, u.username AS username, u.user_role AS user_role, "
                          "s.expires_at_ms AS expires_at_ms FROM sessions s "
                          "JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?",
                          hash));
        if (!TRY(row.next())) return refuse(401, "Authentication required");
        // The expiry moment itself is already too late: a session ending at 1000 is refused at
        // 1000.
        if (row.integer("expires_at_ms") <= now_ms) return refuse(401, "Session expired");
        // A role text that parse_role does not know counts as User.
        return Caller{row.integer("id"), row.text("username"),
                      parse_role(row.text("user_role")).value_or(Role::User), hash};
    });
}

Checked<Caller> require_session(const Context& ctx) {
    auto token = ctx.request.bearer_token();
    if (!token) return refuse(401, "Authentication required");
    return session_of(ctx.db(), *token, ctx.now_ms());
}

// Roles have no ranking here: an Admin is refused unless the list names Admin.
Checked<Caller> require_role(const Context& ctx, std::initializer_list<Role> roles) {
    auto caller = TRY(require_session(ctx));
    if (std::find(roles.begin(), roles.end(), caller.role) == roles.end())
        return refuse(403, "Access denied");
    return caller;
}

}  // namespace kelmo::service
