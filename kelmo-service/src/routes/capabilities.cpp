#include "routes/routes.hpp"

namespace kelmo::service {
namespace {

// What this service offers: the desktop's own updates are checked here (and there is no release).
Checked<Answer> capabilities(Context&) {
    return json_answer(200, json::Object{{"features", json::Object{{"desktopOtaUpdates", true}}},
                                         {"apiVersion", "1"},
                                         {"minimumSupportedVersion", "0.0.1"}});
}

}  // namespace

void register_capabilities_routes(Routes& routes) {
    routes.add("GET", "capabilities", capabilities);
}

}  // namespace kelmo::service
