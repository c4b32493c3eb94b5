/*
 * Answers who is signed in, with the user's record read from the database on each request; a
 * session whose user is not found there gets 401, not 404.
 */
#include "kelmo/service/accounts.hpp"
#include "routes/routes.hpp"

namespace kelmo::service {
namespace {

Checked<Answer> current_user(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    auto user = TRY(ctx.db().read([&](Connection& sql) -> Result<std::optional<UserRecord>> {
        return find_user_by_id(sql, caller.user_id);
    }));
    if (!user) return refuse(401, "Authentication required");
    return record_answer(200, *user);
}

}  // namespace

void register_users_routes(Routes& routes) {
    routes.add("GET", "users/me", current_user);
}

}  // namespace kelmo::service
