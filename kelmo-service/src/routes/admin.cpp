#include "routes/routes.hpp"

namespace kelmo::service {

void register_admin_routes(Routes&) {}

}  // namespace kelmo::service
