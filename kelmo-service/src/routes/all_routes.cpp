/*
 * Lets each area add its paths to one shared route table, so that a single call here fills the
 * whole table. An area whose line is left out of this function gets no paths from it.
 */
#include "kelmo/service/accounts.hpp"
#include "routes/routes.hpp"

namespace kelmo::service {

void register_all_routes(Routes& routes) {
    register_auth_routes(routes);
    register_users_routes(routes);
    register_capabilities_routes(routes);
    register_preferences_routes(routes);
    register_update_routes(routes);
    register_admin_routes(routes);
    register_projects_routes(routes);
    register_measurements_routes(routes);
    register_files_routes(routes);
    register_desktop_sync_routes(routes);
    register_compute_servers_routes(routes);
    register_jobs_routes(routes);
    register_results_routes(routes);
    register_experiment_profiles_routes(routes);
}

}  // namespace kelmo::service
