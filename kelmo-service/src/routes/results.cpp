#include "routes/routes.hpp"

namespace kelmo::service {

void register_results_routes(Routes&) {}

}  // namespace kelmo::service
