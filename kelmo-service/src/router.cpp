/*
 * Turns route patterns and request paths into lists of segments and matches one against the other.
 * A pattern is split once, when its route is added; a lookup splits the path the same way, scans
 * the whole table and keeps the best match so far. The handler pointer it returns points into the
 * table, so no route may be added while that pointer is in use.
 */
#include "router.hpp"

#include <algorithm>

#include "kelmo/loopback/percent_decode.hpp"

namespace kelmo::service {
namespace {

// Empty segments are kept: "a/" gives "a" and "", which the pattern "a" does not match.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        segments.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void Routes::add(std::string method, std::string pattern, Handler handler,
                 std::optional<std::size_t> max_body) {
    routes_.push_back({std::move(method), split_path(pattern), std::move(handler), max_body});
}

Routes::Found Routes::find(std::string_view method, std::string_view path) const {
    auto segments = split_path(path);
    Found found;
    // Below any real count, so that a route of parameters alone, with 0 literals, can still win.
    int best_literals = -1;
    for (const auto& route : routes_) {
        if (route.segments.size() != segments.size()) continue;
        std::map<std::string, std::string, std::less<>> params;
        bool matches = true;
        int literals = 0;
        for (std::size_t i = 0; i < segments.size() && matches; ++i) {
            const auto& want = route.segments[i];
            if (!want.starts_with(':')) {
                matches = want == segments[i];
                ++literals;
                continue;
            }
            // Decoding after the split keeps an encoded slash inside its value.
            auto value = loopback::percent_decode(segments[i]);
            matches = !value.empty() && (want != ":id" || all_digits(value));
            if (matches) params[want.substr(1)] = std::move(value);
        }
        if (!matches) continue;
        if (route.method != method) {
            // Stays set even if another route takes the method, so callers must look at the
            // handler first.
            found.other_method = true;
            continue;
        }
        // "results/export-profiles" wins over "results/:runId" whatever the order they were added in.
        if (literals <= best_literals) continue;
        best_literals = literals;
        found.handler = &route.handler;
        found.max_body = route.max_body;
        found.params = std::move(params);
    }
    return found;
}

}  // namespace kelmo::service
