#pragma once
// The source shared by every frequency: a first place from a stand-in that needs no admittance, then
// Levenberg-Marquardt on the source and the admittances of the frequencies where the data are clean,
// together, with each amplitude projected out.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "kelmo/core/estimate/admittance_fit.hpp"
#include "kelmo/core/estimate/problem.hpp"

namespace kelmo::estimate {

// Reports the share of a piece of work done (0 to 1) between steps of a few milliseconds; false stops it.
using Checkpoint = std::function<bool(double done)>;

// The frequencies that place the source: those whose disturbance leaves them clean, at most `most` of them
// spread evenly over the range.
std::vector<std::size_t> source_frequencies(const Problem& problem, std::size_t most);

// A first place for the source: a search over the space above the array on a stand-in that needs no
// admittance (each microphone hearing the source and its mirror image with free amplitudes), refined on the
// same stand-in. Nullopt when stopped.
std::optional<Point3> initial_source(const Problem& problem, std::span<const std::size_t> frequencies,
                                     const Checkpoint& checkpoint);

// One frequency's model linearised at a source and admittance, with the amplitude always the best for them
// (variable projection, in Kaufman's form): the derivatives of the relative residual with respect to Re beta
// and Im beta and to the source's x, y and z, less their part along the model, as the blocks of the normal
// equations they give.
struct Linearised {
    Complex a;                                 // the best amplitude
    double cost = 0.0;                         // the relative cost
    std::array<std::array<double, 2>, 2> h{};  // admittance x admittance
    std::array<std::array<double, 3>, 2> c{};  // admittance x source
    std::array<std::array<double, 3>, 3> u{};  // source x source
    std::array<double, 2> gradient{};          // admittance
    std::array<double, 3> source_gradient{};   // source
};

// Needs `field` prepared with derivatives for `source`.
Linearised linearise(const Problem& problem, std::size_t f, const Point3& source,
                     const FieldAtFrequency& field, Complex beta, FitScratch& scratch);

struct SourceFit {
    Point3 source{};
    int iterations = 0;
    double cost = 0.0;  // mean relative cost over the frequencies
    // The source's covariance (m^2) from the misfit and the disturbance of the frequencies that placed it.
    std::array<std::array<double, 3>, 3> covariance{};
};

// Levenberg-Marquardt on the source and the chosen frequencies' amplitudes and admittances together, from
// `start`, for at most `most_iterations` iterations. Nullopt when stopped.
std::optional<SourceFit> fit_source(const Problem& problem, std::span<const std::size_t> frequencies,
                                    const Point3& start, int most_iterations, const Checkpoint& checkpoint);

}  // namespace kelmo::estimate
