#pragma once
// The admittance at one frequency for the field of a fixed source: the unknowns are the source's amplitude A
// and the normalised admittance beta = 1 / zeta, with Re beta >= 0 (a passive surface): a rigid floor is
// beta = 0, an ordinary point of the fit, where in zeta it would lie at infinity. A is always the best for
// the beta at hand, in closed form.

#include <span>
#include <vector>

#include "kelmo/core/estimate/exact_field.hpp"

namespace kelmo::estimate {

struct AdmittanceFit {
    Complex a;          // the source's amplitude at this frequency
    Complex beta;       // normalised admittance, Re beta >= 0
    double cost = 1.0;  // |p - A m(beta)|^2 / |p|^2
};

// Buffers the fits reuse.
struct FitScratch {
    std::vector<Complex> factors, model, slope;
    void size_for(std::size_t microphones);
};

// beta moved into the passive half-plane, and no further from 0 than a pressure release (zeta 0.05) that no
// absorber comes near.
Complex passive_admittance(Complex beta);

// The best admittance at one frequency: Levenberg-Marquardt from the best few of a spread of starts over the
// passive half-plane, so that no earlier answer decides the branch.
AdmittanceFit fit_admittance(const FieldAtFrequency& field, std::span<const Complex> p, double energy,
                             FitScratch& scratch);

// Levenberg-Marquardt on one frequency's admittance from `beta`.
AdmittanceFit refine_admittance(const FieldAtFrequency& field, std::span<const Complex> p, double energy,
                                Complex beta, FitScratch& scratch);

// The relative cost of an admittance with its best amplitude.
AdmittanceFit admittance_cost(const FieldAtFrequency& field, std::span<const Complex> p, double energy,
                              Complex beta, FitScratch& scratch);

}  // namespace kelmo::estimate
