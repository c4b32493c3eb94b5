#include "kelmo/core/types.hpp"

#include <cmath>
#include <limits>

namespace kelmo {

Matrix surface_vertices(const Matrix& coordinates) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double min_x = inf, max_x = -inf, min_y = inf, max_y = -inf;
    // A comparison with NaN is false, so a NaN coordinate never replaces a number; a NaN bound (which can
    // only come from a NaN start) is replaced by the next value.
    auto lower = [](double& bound, double v) {
        if (std::isnan(bound) || v < bound) bound = v;
    };
    auto upper = [](double& bound, double v) {
        if (std::isnan(bound) || v > bound) bound = v;
    };
    for (const Row& row : coordinates) {
        const double x = row.size() > 0 ? row[0] : std::numeric_limits<double>::quiet_NaN();
        const double y = row.size() > 1 ? row[1] : std::numeric_limits<double>::quiet_NaN();
        lower(min_x, x);
        upper(max_x, x);
        lower(min_y, y);
        upper(max_y, y);
    }
    return {{min_x, min_y, 0.0}, {max_x, min_y, 0.0}, {max_x, max_y, 0.0}, {min_x, max_y, 0.0}};
}

}  // namespace kelmo
