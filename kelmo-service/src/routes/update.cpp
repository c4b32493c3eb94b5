#include "routes/routes.hpp"

namespace kelmo::service {
namespace {

// The local service publishes no releases: 204 for every signed-in desktop.
Checked<Answer> update_check(Context& ctx) {
    TRY(require_session(ctx));
    return no_content();
}

}  // namespace

void register_update_routes(Routes& routes) {
    routes.add("GET", "desktop/update/check", update_check);
}

}  // namespace kelmo::service
