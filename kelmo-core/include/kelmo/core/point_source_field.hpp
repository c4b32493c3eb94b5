#pragma once
// The sound field of a point source above a locally reacting plane, from the wavenumber (Sommerfeld)
// integral: the world's physics that the simulated rig plays and the tests hold the estimate against. The
// estimate evaluates the same field its own way (estimate/exact_field.hpp) and never calls this.
//
// With the time dependence e^{+j omega t}, a unit point source at height zs above the plane z = 0 of
// normalised admittance beta (Re beta >= 0) gives at horizontal distance r and height z
//     p = e^{-jk R1}/R1 - j Int_0^inf (kappa / mu) J0(kappa r) V(mu) e^{-j mu (z + zs)} dkappa
//     V = (mu - k beta) / (mu + k beta),  mu = sqrt(k^2 - kappa^2) with Im mu <= 0,
// the plane waves of the source's spectrum each reflected by the plane-wave reflection factor V of their own
// angle. R1 and R2 are the distances from the source and from its mirror image below the plane.

#include <complex>

namespace kelmo {

struct FieldGeometry {
    double r = 0.0;   // horizontal distance between the source and the receiver, metres
    double z = 0.0;   // the receiver's height above the plane, metres
    double zs = 0.0;  // the source's height above the plane, metres
};

// The pressure at the receiver, for a unit source (e^{-jkR}/R in free field), at wavenumber k (1/m). Its
// relative error stays below 1e-9 for receivers and sources off the plane (z + zs > 0).
std::complex<double> point_source_pressure(const FieldGeometry& at, double k, std::complex<double> beta);

// What the plane sends to the receiver: the pressure less the direct sound e^{-jkR1}/R1.
std::complex<double> point_source_reflected_pressure(const FieldGeometry& at, double k,
                                                     std::complex<double> beta);

}  // namespace kelmo
