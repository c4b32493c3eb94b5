#include "routes/routes.hpp"

namespace kelmo::service {

void register_desktop_sync_routes(Routes&) {}

}  // namespace kelmo::service
