#include "routes/routes.hpp"

namespace kelmo::service {

void register_projects_routes(Routes&) {}

}  // namespace kelmo::service
