#include "routes/routes.hpp"

namespace kelmo::service {

void register_measurements_routes(Routes&) {}

}  // namespace kelmo::service
