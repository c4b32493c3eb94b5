#pragma once
// A golden case's calibration on an analysis's frequency axis, as the pipeline interpolates it.

#include <cstdint>
#include <vector>

#include "kelmo/core/calibration.hpp"
#include "kelmo/core/synthetic.hpp"

namespace kelmo::testing {

inline std::vector<std::vector<Complex>> case_sensitivity(const SyntheticCase& c,
                                                          const std::vector<double>& frequencies_hz,
                                                          std::uint64_t channels) {
    std::vector<std::vector<Complex>> calibration;
    for (const auto& row : c.scomplex) {
        calibration.emplace_back();
        for (const auto& v : row) calibration.back().emplace_back(v.real, v.imag);
    }
    return interpolate_scomplex(c.calibration_frequencies_hz, calibration, frequencies_hz, channels).value();
}

}  // namespace kelmo::testing
