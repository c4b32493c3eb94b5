#include "compatibility.hpp"
#include "routes/routes.hpp"

namespace kelmo::service {
namespace {

// What this service offers (the desktop's own updates are checked here, and there is no release) and which
// client versions it serves, as the Admin screen's System tab shows them.
Checked<Answer> capabilities(Context&) {
    return json_answer(
        200, json::Object{
                 {"features", json::Object{{"desktopOtaUpdates", true}}},
                 {"apiVersion", "1"},
                 {"serverVersion", std::string(kVersion)},
                 {"minimumSupportedVersion", std::string(kMinimumSupportedVersion)},
                 {"compatibilityPolicy", std::string(kCompatibilityPolicy)},
                 {"clientCompatibility",
                  json::Object{
                      {"web", json::Object{{"minimumSupportedVersion", std::string(kMinimumSupportedVersion)},
                                           {"latestVersion", std::string(kLatestClientVersion)}}}}}});
}

}  // namespace

void register_capabilities_routes(Routes& routes) {
    routes.add("GET", "capabilities", capabilities);
}

}  // namespace kelmo::service
