#pragma once
// Job bodies as the desktop's job builder writes them, with the pressures the estimate's own model gives for
// a point source above a plane of known impedance: a 4 x 4 grid at two heights, 0.15 m above the plane.

#include <complex>
#include <string>
#include <vector>

namespace kelmo::service::testing {

struct SyntheticJob {
    std::vector<double> frequencies{250, 400, 630, 1000, 1600, 2500};
    std::complex<double> zeta{2.5, -0.5};
    int epochs = 40;
    int microphones = 32;       // the first ones of the grid
    double pressure_scale = 1;  // 0: every pressure zero
    long long compute_server_id = 1;
    std::string job_name = "batch-250-2500Hz";
};

// The job body (JSON text).
std::string synthetic_job_body(const SyntheticJob& job);
// The same measurement as a result file: one [x, y, z] per microphone and the pressures as `real` and `imag`
// rows (JSON text).
std::string synthetic_result_file(const SyntheticJob& job);

}  // namespace kelmo::service::testing
