#include "routes/routes.hpp"

namespace kelmo::service {

void register_experiment_profiles_routes(Routes&) {}

}  // namespace kelmo::service
