#pragma once
// The route table every area fills at start-up (the tables are made by the schema migrations of
// `src/schema.hpp`).
//
//     void register_projects_routes(Routes& routes) {
//         routes.add("GET", "projects", list_projects);
//         routes.add("PUT", "projects/:id", save_project);   // ":id" matches digits only
//         routes.add("GET", "admin/devices/:serial/calibrations", ...);  // any other ":name" one segment
//         routes.add("POST", "auth/login", login, 8 * 1024);  // a body bound tighter than the server's
//     }
//
// Patterns are below "/api/v1/". Literal segments match exactly; of two routes that match, the one with more
// literal segments wins ("results/export-profiles" over "results/:runId").

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/service/answer.hpp"
#include "kelmo/service/context.hpp"

namespace kelmo::service {

using Handler = std::function<Checked<Answer>(Context&)>;

class Routes {
  public:
    // `max_body`: the largest body the route takes, when it is smaller than the server's bound.
    void add(std::string method, std::string pattern, Handler handler,
             std::optional<std::size_t> max_body = std::nullopt);

    struct Found {
        const Handler* handler = nullptr;  // null: no route for this method
        bool other_method = false;         // the path is known for another method (405)
        std::optional<std::size_t> max_body;
        std::map<std::string, std::string, std::less<>> params;
    };
    // `path` is below "/api/v1/", still percent-encoded per segment.
    Found find(std::string_view method, std::string_view path) const;

  private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
        std::optional<std::size_t> max_body;
    };
    std::vector<Route> routes_;
};

}  // namespace kelmo::service
