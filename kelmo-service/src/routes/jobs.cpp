#include "routes/routes.hpp"

namespace kelmo::service {

void register_jobs_routes(Routes&) {}

}  // namespace kelmo::service
