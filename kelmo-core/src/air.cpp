#include "kelmo/core/air.hpp"

#include <cmath>

namespace kelmo {

double speed_of_sound_m_s(double temperature) {
    // Temperatures above 150 are absolute (the result file's 290.75 is 17.6 degrees Celsius).
    const double celsius = temperature > 150.0 ? temperature - 273.15 : temperature;
    return 331.3 * std::sqrt(1.0 + celsius / 273.15);
}

}  // namespace kelmo
