#pragma once
// A porous absorber layer, on a rigid backing or over an air gap in front of one, as a locally reacting
// surface.

#include <complex>

namespace kelmo {

struct PorousLayer {
    double flow_resistivity_pa_s_m2 = 10000.0;
    double thickness_m = 0.05;
    // Depth of the air between the layer and the rigid wall behind it; 0 for a layer laid on the wall.
    double air_gap_m = 0.0;
};

// The layer's surface impedance normalised by rho0 c0 at frequency f (Hz), for sound of speed c (m/s), with
// the time dependence e^{+j omega t} (a wave travelling away is e^{-jkr}).
//
// Miki's model (Y. Miki, "Acoustical properties of porous materials - Modifications of Delany-Bazley
// models", J. Acoust. Soc. Jpn. (E) 11(1), 19-24, 1990), with X = f / sigma:
//     Zc / (rho0 c0) = 1 + 0.0700 X^-0.632 - j 0.107 X^-0.632
//     kc / k0        = 1 + 0.109 X^-0.618  - j 0.160 X^-0.618
// A layer of thickness d in front of a termination of normalised impedance zb has the input impedance
//     zeta = Zc (zb + j Zc tan(kc d)) / (Zc + j zb tan(kc d)) / (rho0 c0)
// which for a rigid backing (zb infinite) is -j (Zc / rho0 c0) cot(kc d); an air gap of depth D in front of
// the wall gives zb = -j cot(k0 D).
std::complex<double> porous_layer_impedance(const PorousLayer& layer, double frequency_hz, double speed_m_s);

// Normal-incidence absorption of a normalised surface impedance: 1 - |(zeta - 1) / (zeta + 1)|^2.
double normal_incidence_absorption(std::complex<double> zeta);

}  // namespace kelmo
