#include "routes/routes.hpp"

namespace kelmo::service {

void register_files_routes(Routes&) {}

}  // namespace kelmo::service
