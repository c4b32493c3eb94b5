// The compute nodes: all of them for administrators, the ones a user may choose for everyone.

#include "jobs_area.hpp"
#include "routes/routes.hpp"

namespace kelmo::service {
namespace {

Answer servers_answer(const Context& ctx) {
    auto servers = jobs_area(ctx).compute_servers();
    if (auto status = ctx.request.query_value("status"))
        std::erase_if(servers, [&](const ComputeServer& s) { return s.status != *status; });
    return record_answer(200, servers);
}

Checked<Answer> all_servers(Context& ctx) {
    TRY(require_role(ctx, {Role::Admin}));
    return servers_answer(ctx);
}

Checked<Answer> available_servers(Context& ctx) {
    TRY(require_session(ctx));
    return servers_answer(ctx);
}

}  // namespace

void register_compute_servers_routes(Routes& routes) {
    routes.add("GET", "compute-servers", all_servers);
    routes.add("GET", "compute-servers/available", available_servers);
}

}  // namespace kelmo::service
