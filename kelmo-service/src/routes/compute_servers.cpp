/*
 * Adds no routes: the table is left as it was.
 */
#include "routes/routes.hpp"

namespace kelmo::service {

void register_compute_servers_routes(Routes&) {}

}  // namespace kelmo::service
