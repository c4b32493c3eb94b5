#pragma once
// Every area's registration: its routes and its tables (see router.hpp). One file per area.

#include "router.hpp"

namespace kelmo::service {

void register_auth_routes(Routes& routes);
void register_users_routes(Routes& routes);
void register_capabilities_routes(Routes& routes);
void register_preferences_routes(Routes& routes);
void register_update_routes(Routes& routes);
void register_admin_routes(Routes& routes);
void register_projects_routes(Routes& routes);
void register_measurements_routes(Routes& routes);
void register_files_routes(Routes& routes);
void register_desktop_sync_routes(Routes& routes);
void register_compute_servers_routes(Routes& routes);
void register_jobs_routes(Routes& routes);
void register_results_routes(Routes& routes);
void register_experiment_profiles_routes(Routes& routes);

// All of the above (and the accounts' tables first), in that order.
void register_all_routes(Routes& routes);

}  // namespace kelmo::service
