/*
 * Surface impedance of a porous layer, rigidly backed or over an air gap, and the normal-incidence
 * absorption that follows from it.
 */
#include "kelmo/core/porous_absorber.hpp"

#include <cmath>
#include <numbers>

namespace kelmo {

std::complex<double> porous_layer_impedance(const PorousLayer& layer, double frequency_hz, double speed_m_s) {
    using namespace std::complex_literals;
    const double x = frequency_hz / layer.flow_resistivity_pa_s_m2;
    const double a = std::pow(x, -0.632);
    const double b = std::pow(x, -0.618);
    const double k0 = 2.0 * std::numbers::pi * frequency_hz / speed_m_s;
    const std::complex<double> zc = 1.0 + 0.0700 * a - 0.107i * a;
    const std::complex<double> kc = k0 * (1.0 + 0.109 * b - 0.160i * b);
    const std::complex<double> kd = kc * layer.thickness_m;
    // The negated test sends a NaN gap here too; a zero gap would divide by sin(0) below.
    if (!(layer.air_gap_m > 0.0)) return -1.0i * zc * std::cos(kd) / std::sin(kd);
    const std::complex<double> backing =
        -1.0i * std::cos(k0 * layer.air_gap_m) / std::sin(k0 * layer.air_gap_m);
    const std::complex<double> t = std::tan(kd);
    return zc * (backing + 1.0i * zc * t) / (zc + 1.0i * backing * t);
}

double normal_incidence_absorption(std::complex<double> zeta) {
    // zeta = 3 reflects half the amplitude, a quarter of the energy, and gives 0.75.
    return 1.0 - std::norm((zeta - 1.0) / (zeta + 1.0));
}

}  // namespace kelmo
