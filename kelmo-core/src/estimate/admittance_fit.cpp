#include "kelmo/core/estimate/admittance_fit.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelmo::estimate {
namespace {

// Beyond this the surface is a pressure release (zeta below 0.05) that no absorber comes near.
constexpr double kLargestAdmittance = 20.0;

}  // namespace

Complex passive_admittance(Complex beta) {
    beta = {std::max(beta.real(), 0.0), beta.imag()};
    const double size = std::abs(beta);
    return size > kLargestAdmittance ? beta * (kLargestAdmittance / size) : beta;
}

void FitScratch::size_for(std::size_t microphones) {
    factors.resize(kImageLineNodes);
    model.resize(microphones);
    slope.resize(microphones);
}

namespace {

// The cost of an admittance whose node factors are in `scratch.factors`; with `slope`, the model's slope
// there too.
AdmittanceFit cost_with_factors(const FieldAtFrequency& field, std::span<const Complex> p, double energy,
                                Complex beta, FitScratch& scratch, bool slope) {
    field_pressures(field, beta, scratch.factors, scratch.model,
                    slope ? std::span<Complex>(scratch.slope) : std::span<Complex>());
    Complex mp;
    double mm = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        mp += std::conj(scratch.model[i]) * p[i];
        mm += std::norm(scratch.model[i]);
    }
    const Complex a = mm > 0.0 ? mp / mm : Complex{};
    double misfit = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) misfit += std::norm(p[i] - a * scratch.model[i]);
    return {a, beta, misfit / energy};
}

AdmittanceFit evaluated(const FieldAtFrequency& field, std::span<const Complex> p, double energy,
                        Complex beta, FitScratch& scratch, bool slope) {
    scratch.size_for(p.size());
    node_factors(field, beta, scratch.factors);
    return cost_with_factors(field, p, energy, beta, scratch, slope);
}

}  // namespace

AdmittanceFit admittance_cost(const FieldAtFrequency& field, std::span<const Complex> p, double energy,
                              Complex beta, FitScratch& scratch) {
    return evaluated(field, p, energy, beta, scratch, false);
}

AdmittanceFit refine_admittance(const FieldAtFrequency& field, std::span<const Complex> p, double energy,
                                Complex beta, FitScratch& scratch) {
    // Every evaluation keeps the model's slope, so that an accepted trial is the next step's linearisation.
    AdmittanceFit fit = evaluated(field, p, energy, passive_admittance(beta), scratch, true);
    std::vector<Complex> model = scratch.model, slope = scratch.slope;
    double lambda = 1e-3;
    for (int iteration = 0; iteration < 60; ++iteration) {
        // Gauss-Newton on (A, beta) of the model A m(beta), holomorphic in both: the normal equations are
        // 2 x 2 and Hermitian.
        double n11 = 0.0, n22 = 0.0;
        Complex n12, b1, b2;
        for (std::size_t i = 0; i < p.size(); ++i) {
            const Complex g = model[i], h = fit.a * slope[i];
            const Complex r = p[i] - fit.a * g;
            n11 += std::norm(g);
            n22 += std::norm(h);
            n12 += std::conj(g) * h;
            b1 += std::conj(g) * r;
            b2 += std::conj(h) * r;
        }
        bool improved = false;
        double gain = 0.0, step_size = 0.0;
        for (int attempt = 0; attempt < 10 && !improved; ++attempt) {
            const double m11 = n11 * (1.0 + lambda), m22 = n22 * (1.0 + lambda);
            const double det = m11 * m22 - std::norm(n12);
            if (!(det > 0.0)) {
                lambda *= 4.0;
                continue;
            }
            const Complex step = (m11 * b2 - std::conj(n12) * b1) / det;
            const Complex next = passive_admittance(fit.beta + step);
            const AdmittanceFit trial = evaluated(field, p, energy, next, scratch, true);
            if (std::isfinite(trial.cost) && trial.cost < fit.cost) {
                gain = fit.cost - trial.cost;
                step_size = std::abs(next - fit.beta);
                fit = trial;
                model.swap(scratch.model);
                slope.swap(scratch.slope);
                lambda = std::max(lambda / 3.0, 1e-12);
                improved = true;
            } else {
                lambda *= 4.0;
            }
        }
        if (!improved || gain <= 1e-10 * fit.cost || step_size <= 1e-10 * (1.0 + std::abs(fit.beta))) break;
    }
    return fit;
}

namespace {

// Starts spread as normal-incidence reflection factors over the unit disc, which is the passive half-plane of
// beta = (1 - R) / (1 + R).
const std::vector<Complex>& start_reflections() {
    static const std::vector<Complex> reflections = [] {
        std::vector<Complex> out{0.0};
        for (double radius : {0.2, 0.45, 0.7, 0.88, 0.97})
            for (int turn = 0; turn < 12; ++turn)
                out.push_back(std::polar(radius, 2.0 * std::numbers::pi * turn / 12.0));
        return out;
    }();
    return reflections;
}

// The starts' node factors for the nodes most frequencies share: those of the largest scale, which every
// frequency whose nearest image lies more than 4 / k away takes.
struct StartFactors {
    std::vector<double> nodes;
    std::vector<Complex> factors;  // [start * nodes + node]
};

const StartFactors& shared_start_factors() {
    static const StartFactors shared = [] {
        StartFactors out;
        FieldAtFrequency field;
        const Placement far{100.0, 1.0};
        prepare_field(1.0, 1.0, std::span<const Placement>(&far, 1), false, field);
        out.nodes = field.nodes;
        out.factors.resize(start_reflections().size() * field.nodes.size());
        for (std::size_t s = 0; s < start_reflections().size(); ++s) {
            const Complex r = start_reflections()[s];
            node_factors(field, (1.0 - r) / (1.0 + r),
                         std::span<Complex>(&out.factors[s * field.nodes.size()], field.nodes.size()));
        }
        return out;
    }();
    return shared;
}

}  // namespace

AdmittanceFit fit_admittance(const FieldAtFrequency& field, std::span<const Complex> p, double energy,
                             FitScratch& scratch) {
    struct Start {
        Complex reflection;
        double cost;
    };
    const auto& reflections = start_reflections();
    const StartFactors& shared = shared_start_factors();
    const bool same_nodes = shared.nodes == field.nodes;
    scratch.size_for(p.size());
    std::vector<Start> starts;
    starts.reserve(reflections.size());
    for (std::size_t s = 0; s < reflections.size(); ++s) {
        const Complex beta = (1.0 - reflections[s]) / (1.0 + reflections[s]);
        if (same_nodes)
            std::copy_n(&shared.factors[s * field.nodes.size()], field.nodes.size(), scratch.factors.begin());
        else
            node_factors(field, beta, scratch.factors);
        starts.push_back({reflections[s], cost_with_factors(field, p, energy, beta, scratch, false).cost});
    }
    std::stable_sort(starts.begin(), starts.end(),
                     [](const Start& a, const Start& b) { return a.cost < b.cost; });
    // The best start, and up to two more that lie apart from it and from each other and come near it: each
    // may sit in a valley of its own.
    std::vector<Complex> chosen;
    for (const Start& start : starts) {
        if (chosen.size() == 3 || start.cost > 4.0 * starts.front().cost) break;
        if (std::all_of(chosen.begin(), chosen.end(),
                        [&](Complex other) { return std::abs(other - start.reflection) > 0.3; }))
            chosen.push_back(start.reflection);
    }
    AdmittanceFit best;
    best.cost = INFINITY;
    for (Complex r : chosen) {
        const AdmittanceFit fit = refine_admittance(field, p, energy, (1.0 - r) / (1.0 + r), scratch);
        if (fit.cost < best.cost) best = fit;
    }
    return best;
}

}  // namespace kelmo::estimate
