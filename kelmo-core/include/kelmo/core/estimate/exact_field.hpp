#pragma once
// The estimate's model of the field: a point source above a locally reacting plane of normalised admittance
// beta (Re beta >= 0), written as the source, its mirror image and a line of image sources running from the
// mirror image into the complex plane (Di & Gilbert, JASA 93 (1993) 714; Ochmann, JASA 116 (2004) 3304):
//     p = e^{-jk R1}/R1 + e^{-jk R2}/R2 - 2 k beta Int_0^inf e^{-k beta q} e^{-jk Rq}/Rq dq
//     Rq = sqrt(r^2 + (h - j q)^2),  h = z + zs
// The admittance enters only through e^{-k beta q}: for a fixed source the quadrature's nodes and each
// microphone's weights are worked out once per frequency, and a trial admittance then costs one exponential
// per node and one short product per microphone.
//
// The quadrature is Gauss-Legendre in u with q = (L / k) u / (1 - u), L = min(4, max(1/2, k R2)): the nodes
// crowd where the image line's field turns fastest and stretch out along its exponential tail. For the
// product's geometries (microphones 20 to 200 mm above the surface, sources 0.3 to 1.2 m away at 16 to 90
// degrees), 100 Hz to 5 kHz and the admittances of porous layers it agrees with the wavenumber integral to
// better than 1e-6 of the pressure.

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "kelmo/core/estimate/surface_impedance.hpp"

namespace kelmo::estimate {

using Complex = std::complex<double>;

// The number of quadrature nodes along the image line.
inline constexpr std::size_t kImageLineNodes = 64;

// Where a microphone sits relative to the source, in the surface's frame.
struct Placement {
    double r = 0.0;  // horizontal distance
    double z = 0.0;  // the microphone's height above the surface
};

// One frequency's field at every microphone for one source, ready for any admittance.
struct FieldAtFrequency {
    double k = 0.0;
    std::vector<double> nodes;     // k q of each node, shared by every microphone
    std::vector<Complex> paths;    // per microphone: e^{-jk R1}/R1 + e^{-jk R2}/R2
    std::vector<Complex> weights;  // per microphone and node ([microphone * nodes + node]): -2 w g(q)
    // With source derivatives: d/d(r^2) and d/dzs of `paths` and `weights` for each microphone (r^2 rather
    // than r, so that a microphone right below the source needs no care).
    std::vector<Complex> paths_drr, paths_dzs;
    std::vector<Complex> weights_drr, weights_dzs;
    std::size_t microphones() const { return paths.size(); }
};

// Works out the nodes and weights for microphones at `placements` below a source at height `source_z`.
// With `derivatives`, also their derivatives with respect to each microphone's r^2 and to the source's
// height.
void prepare_field(double k, double source_z, std::span<const Placement> placements, bool derivatives,
                   FieldAtFrequency& out);

// e^{-beta t} at every node.
void node_factors(const FieldAtFrequency& field, Complex beta, std::span<Complex> factors);

// The pressure at every microphone for admittance beta, and where `slope` is not empty its derivative with
// respect to beta. `factors` are node_factors(field, beta).
void field_pressures(const FieldAtFrequency& field, Complex beta, std::span<const Complex> factors,
                     std::span<Complex> pressure, std::span<Complex> slope);

// The pressure's derivatives at every microphone with respect to its r^2 and to the source's height (needs
// `derivatives`).
void field_source_derivatives(const FieldAtFrequency& field, Complex beta, std::span<const Complex> factors,
                              std::span<Complex> d_rr, std::span<Complex> d_zs);

}  // namespace kelmo::estimate
