#include "kelmo/core/estimate/fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kelmo::estimate {
namespace {

using namespace std::complex_literals;

// Beyond this the surface is a pressure release (zeta below 0.05) that no absorber comes near.
constexpr double kLargestAdmittance = 20.0;

Complex passive(Complex beta) {
    beta = {std::max(beta.real(), 0.0), beta.imag()};
    const double size = std::abs(beta);
    return size > kLargestAdmittance ? beta * (kLargestAdmittance / size) : beta;
}

// Gauss-Jordan elimination with partial pivoting: solves a x = b in place (b becomes x). False for a
// singular matrix.
template <std::size_t N>
bool solve(std::array<std::array<double, N>, N> a, std::array<double, N>& b) {
    for (std::size_t col = 0; col < N; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < N; ++row)
            if (std::abs(a[row][col]) > std::abs(a[pivot][col])) pivot = row;
        if (!(std::abs(a[pivot][col]) > 0.0)) return false;
        std::swap(a[pivot], a[col]);
        std::swap(b[pivot], b[col]);
        for (std::size_t row = 0; row < N; ++row) {
            if (row == col) continue;
            const double factor = a[row][col] / a[col][col];
            if (factor == 0.0) continue;
            for (std::size_t c = col; c < N; ++c) a[row][c] -= factor * a[col][c];
            b[row] -= factor * b[col];
        }
    }
    for (std::size_t i = 0; i < N; ++i) b[i] /= a[i][i];
    return true;
}

template <std::size_t N>
using Matrix = std::array<std::array<double, N>, N>;

// The inverse of a small matrix, column by column; false when it is singular.
template <std::size_t N>
bool invert(const Matrix<N>& a, Matrix<N>& inverse) {
    for (std::size_t col = 0; col < N; ++col) {
        std::array<double, N> unit{};
        unit[col] = 1.0;
        if (!solve(a, unit)) return false;
        for (std::size_t row = 0; row < N; ++row) inverse[row][col] = unit[row];
    }
    return true;
}

void ensure(FitScratch& scratch, std::size_t mics) {
    scratch.factors.resize(kImageLineNodes);
    scratch.model.resize(mics);
    scratch.slope.resize(mics);
}

}  // namespace

std::vector<Placement> placements_for(const Problem& problem, const Point3& source) {
    std::vector<Placement> out;
    out.reserve(problem.mics.size());
    for (const Point3& m : problem.mics)
        out.push_back({std::hypot(m[0] - source[0], m[1] - source[1]), m[2]});
    return out;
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
    ensure(scratch, p.size());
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
    AdmittanceFit fit = evaluated(field, p, energy, passive(beta), scratch, true);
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
            const Complex next = passive(fit.beta + step);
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
    ensure(scratch, p.size());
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

std::vector<std::size_t> source_frequencies(const Problem& problem, std::size_t most) {
    // A frequency is clean when what disturbs it stays 20 dB below its pressures; when fewer than eight are,
    // the cleanest eight (or half, when that is more) serve.
    const std::size_t count = problem.frequencies.size();
    std::vector<double> share(count);
    for (std::size_t f = 0; f < count; ++f) {
        const double rms = std::sqrt(problem.energy[f] / static_cast<double>(problem.mics.size()));
        share[f] = problem.disturbance[f] / rms;
    }
    std::vector<std::size_t> clean;
    for (std::size_t f = 0; f < count; ++f)
        if (share[f] <= 0.1) clean.push_back(f);
    if (clean.size() < std::min<std::size_t>(count, 8)) {
        std::vector<std::size_t> order(count);
        for (std::size_t f = 0; f < count; ++f) order[f] = f;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return share[a] < share[b]; });
        order.resize(std::min(count, std::max<std::size_t>(8, (count + 1) / 2)));
        std::sort(order.begin(), order.end());
        clean = std::move(order);
    }
    if (clean.size() <= most) return clean;
    std::vector<std::size_t> spread;
    for (std::size_t j = 0; j < most; ++j) spread.push_back(clean[j * (clean.size() - 1) / (most - 1)]);
    return spread;
}

namespace {

// The stand-in cost of a source: each frequency's pressures projected on the span of the direct and the
// mirror image's paths, each with a free amplitude. It needs no admittance and lies close to the model's cost
// near the source, where the plane's part beyond the image is nearly a constant factor across a small array.
double two_path_cost(const Problem& problem, std::span<const std::size_t> frequencies, const Point3& s) {
    const std::size_t mics = problem.mics.size();
    // The distances first, once for every frequency.
    std::array<double, 64> r1_of, r2_of;
    std::vector<double> far1, far2;
    double* r1 = r1_of.data();
    double* r2 = r2_of.data();
    if (mics > r1_of.size()) {
        far1.resize(mics);
        far2.resize(mics);
        r1 = far1.data();
        r2 = far2.data();
    }
    for (std::size_t i = 0; i < mics; ++i) {
        const Point3& m = problem.mics[i];
        const double dx = m[0] - s[0], dy = m[1] - s[1], below = m[2] - s[2], above = m[2] + s[2];
        r1[i] = std::sqrt(dx * dx + dy * dy + below * below);
        r2[i] = std::sqrt(dx * dx + dy * dy + above * above);
    }
    double total = 0.0;
    for (std::size_t f : frequencies) {
        const double k = problem.k[f];
        double g11 = 0.0, g22 = 0.0;
        Complex g12, q1, q2;
        for (std::size_t i = 0; i < mics; ++i) {
            const Complex e1 = std::polar(1.0 / r1[i], -k * r1[i]), e2 = std::polar(1.0 / r2[i], -k * r2[i]);
            const Complex p = problem.p[f][i];
            g11 += std::norm(e1);
            g22 += std::norm(e2);
            g12 += std::conj(e1) * e2;
            q1 += std::conj(e1) * p;
            q2 += std::conj(e2) * p;
        }
        const double det = g11 * g22 - std::norm(g12);
        const double explained =
            det > 1e-12 * g11 * g22
                ? (g22 * std::norm(q1) + g11 * std::norm(q2) - 2.0 * std::real(std::conj(q1) * g12 * q2)) /
                      det
                : std::norm(q1) / g11;
        total += 1.0 - explained / problem.energy[f];
    }
    return total / static_cast<double>(frequencies.size());
}

// Compass search on the stand-in from `start`, halving the step down to `finest`.
Point3 compass_search(const Problem& problem, std::span<const std::size_t> frequencies, Point3 s, double step,
                      double finest) {
    double best = two_path_cost(problem, frequencies, s);
    while (step > finest) {
        bool moved = false;
        for (int axis = 0; axis < 3; ++axis)
            for (double sign : {1.0, -1.0}) {
                Point3 trial = s;
                trial[axis] += sign * step;
                if (trial[2] < 5e-3) continue;
                const double cost = two_path_cost(problem, frequencies, trial);
                if (cost < best) {
                    best = cost;
                    s = trial;
                    moved = true;
                }
            }
        if (!moved) step /= 2.0;
    }
    return s;
}

// At most `count` of `from`, evenly spread.
std::vector<std::size_t> thinned(std::span<const std::size_t> from, std::size_t count) {
    if (from.size() <= count) return {from.begin(), from.end()};
    std::vector<std::size_t> out;
    for (std::size_t j = 0; j < count; ++j) out.push_back(from[j * (from.size() - 1) / (count - 1)]);
    return out;
}

}  // namespace

std::optional<Point3> initial_source(const Problem& problem, std::span<const std::size_t> frequencies,
                                     const Checkpoint& checkpoint) {
    // The search runs on frequencies up to 1.2 kHz, whose wavelengths are long against the search's steps;
    // the refinement on frequencies spread over the whole range.
    std::vector<std::size_t> low;
    for (std::size_t f : frequencies)
        if (problem.frequencies[f] <= 1200.0) low.push_back(f);
    if (low.size() < 4)
        low.assign(frequencies.begin(), frequencies.begin() + std::min<std::size_t>(4, frequencies.size()));
    const std::vector<std::size_t> coarse = thinned(low, 12), spread = thinned(frequencies, 24);
    Point3 centre{};
    for (const Point3& m : problem.mics)
        for (int axis = 0; axis < 3; ++axis)
            centre[axis] += m[axis] / static_cast<double>(problem.mics.size());

    // Seen from a small array the direction turns the cost slowly at these wavelengths: steps of a few tens
    // of degrees and ranges a factor 1.6 apart find the valley the refinement descends.
    const double ranges[] = {0.2, 0.33, 0.55, 0.9, 1.5, 2.5};
    const double elevations[] = {-5.0, 8.0, 20.0, 33.0, 47.0, 62.0, 77.0, 90.0};
    std::vector<std::pair<double, Point3>> scored;
    for (std::size_t shell = 0; shell < std::size(ranges); ++shell) {
        const double range = ranges[shell];
        for (double elevation : elevations) {
            const double e = elevation * std::numbers::pi / 180.0;
            const int turns = elevation >= 90.0 ? 1 : 16;
            for (int turn = 0; turn < turns; ++turn) {
                const double azimuth = 2.0 * std::numbers::pi * turn / turns;
                const Point3 s{centre[0] + range * std::cos(e) * std::cos(azimuth),
                               centre[1] + range * std::cos(e) * std::sin(azimuth),
                               centre[2] + range * std::sin(e)};
                if (s[2] < 0.01) continue;
                scored.emplace_back(two_path_cost(problem, coarse, s), s);
            }
        }
        if (!checkpoint(0.5 * static_cast<double>(shell + 1) / std::size(ranges))) return std::nullopt;
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Point3 best = scored.front().second;
    double best_cost = INFINITY;
    const std::size_t tries = std::min<std::size_t>(scored.size(), 3);
    for (std::size_t j = 0; j < tries; ++j) {
        const Point3& start = scored[j].second;
        const double range = std::hypot(start[0] - centre[0], start[1] - centre[1], start[2] - centre[2]);
        Point3 s = compass_search(problem, coarse, start, 0.15 * range, 0.01);
        s = compass_search(problem, spread, s, 0.02, 2e-3);
        const double cost = two_path_cost(problem, spread, s);
        if (cost < best_cost) {
            best_cost = cost;
            best = s;
        }
        if (!checkpoint(0.5 + 0.5 * static_cast<double>(j + 1) / tries)) return std::nullopt;
    }
    return best;
}

Linearised linearise(const Problem& problem, std::size_t f, const Point3& s, const FieldAtFrequency& field,
                     Complex beta, FitScratch& scratch) {
    const std::size_t mics = problem.mics.size();
    ensure(scratch, mics);
    std::vector<Complex> d_rr(mics), d_zs(mics);
    node_factors(field, beta, scratch.factors);
    field_pressures(field, beta, scratch.factors, scratch.model, scratch.slope);
    field_source_derivatives(field, beta, scratch.factors, d_rr, d_zs);
    Linearised out;
    Complex mp;
    double mm = 0.0;
    for (std::size_t i = 0; i < mics; ++i) {
        mp += std::conj(scratch.model[i]) * problem.p[f][i];
        mm += std::norm(scratch.model[i]);
    }
    out.a = mm > 0.0 ? mp / mm : Complex{};
    const double norm = 1.0 / std::sqrt(problem.energy[f]);
    // d(p - A m)/d(theta) = -A dm/d(theta), less its part along m.
    std::array<std::vector<Complex>, 5> columns;
    for (auto& column : columns) column.resize(mics);
    const Complex scale = -out.a * norm;
    for (std::size_t i = 0; i < mics; ++i) {
        const Point3& m = problem.mics[i];
        columns[0][i] = scale * scratch.slope[i];
        columns[1][i] = 1.0i * columns[0][i];
        columns[2][i] = scale * d_rr[i] * (2.0 * (s[0] - m[0]));
        columns[3][i] = scale * d_rr[i] * (2.0 * (s[1] - m[1]));
        columns[4][i] = scale * d_zs[i];
    }
    for (auto& column : columns) {
        Complex along;
        for (std::size_t i = 0; i < mics; ++i) along += std::conj(scratch.model[i]) * column[i];
        along /= mm;
        for (std::size_t i = 0; i < mics; ++i) column[i] -= along * scratch.model[i];
    }
    std::array<std::array<double, 5>, 5> normal{};
    std::array<double, 5> gradient{};
    double misfit = 0.0;
    for (std::size_t i = 0; i < mics; ++i) {
        const Complex e = (problem.p[f][i] - out.a * scratch.model[i]) * norm;
        misfit += std::norm(e);
        for (std::size_t a = 0; a < 5; ++a) {
            const Complex ca = std::conj(columns[a][i]);
            for (std::size_t b = a; b < 5; ++b) normal[a][b] += std::real(ca * columns[b][i]);
            gradient[a] += std::real(ca * e);
        }
    }
    for (std::size_t a = 0; a < 5; ++a)
        for (std::size_t b = 0; b < a; ++b) normal[a][b] = normal[b][a];
    out.cost = misfit;
    for (std::size_t a = 0; a < 2; ++a) {
        for (std::size_t b = 0; b < 2; ++b) out.h[a][b] = normal[a][b];
        for (std::size_t b = 0; b < 3; ++b) out.c[a][b] = normal[a][2 + b];
        out.gradient[a] = gradient[a];
    }
    for (std::size_t a = 0; a < 3; ++a) {
        for (std::size_t b = 0; b < 3; ++b) out.u[a][b] = normal[2 + a][2 + b];
        out.source_gradient[a] = gradient[2 + a];
    }
    return out;
}

namespace {

// One frequency's share of the joint fit: its admittance, the amplitude that is best for it, and its
// linearisation at the current source.
struct Block {
    Complex a, beta;
    double cost = 0.0;
    Linearised linear;
};

// The relative costs of every chosen frequency for a source and the blocks' admittances, each with its best
// amplitude.
double joint_cost(const Problem& problem, std::span<const std::size_t> frequencies, const Point3& s,
                  std::vector<Block>& blocks, FieldAtFrequency& field, FitScratch& scratch) {
    const auto placements = placements_for(problem, s);
    double total = 0.0;
    for (std::size_t j = 0; j < frequencies.size(); ++j) {
        const std::size_t f = frequencies[j];
        prepare_field(problem.k[f], s[2], placements, false, field);
        const AdmittanceFit fit =
            admittance_cost(field, problem.p[f], problem.energy[f], blocks[j].beta, scratch);
        blocks[j].a = fit.a;
        blocks[j].cost = fit.cost;
        total += fit.cost;
    }
    return total / static_cast<double>(frequencies.size());
}

void linearise_all(const Problem& problem, std::span<const std::size_t> frequencies, const Point3& s,
                   std::vector<Block>& blocks, FieldAtFrequency& field, FitScratch& scratch) {
    const auto placements = placements_for(problem, s);
    for (std::size_t j = 0; j < frequencies.size(); ++j) {
        prepare_field(problem.k[frequencies[j]], s[2], placements, true, field);
        blocks[j].linear = linearise(problem, frequencies[j], s, field, blocks[j].beta, scratch);
    }
}

// A block's part of the source's normal equations once its admittance is solved for: U - C^T H^-1 C, and
// H^-1 C. False when H is singular.
bool reduced(const Linearised& linear, double lambda, Matrix<3>& part,
             std::array<std::array<double, 3>, 2>& hc, Matrix<2>& inverse) {
    Matrix<2> damped = linear.h;
    for (std::size_t a = 0; a < 2; ++a) damped[a][a] += lambda * linear.h[a][a];
    if (!invert(damped, inverse)) return false;
    hc = {};
    for (std::size_t a = 0; a < 2; ++a)
        for (std::size_t b = 0; b < 2; ++b)
            for (std::size_t c = 0; c < 3; ++c) hc[a][c] += inverse[a][b] * linear.c[b][c];
    part = linear.u;
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t d = 0; d < 3; ++d)
            for (std::size_t a = 0; a < 2; ++a) part[c][d] -= linear.c[a][c] * hc[a][d];
    return true;
}

}  // namespace

std::optional<SourceFit> fit_source(const Problem& problem, std::span<const std::size_t> frequencies,
                                    const Point3& start, int most_iterations, const Checkpoint& checkpoint) {
    FieldAtFrequency field;
    FitScratch scratch;

    // Each frequency's admittance from its own spread of starts at the first source.
    std::vector<Block> blocks(frequencies.size());
    {
        const auto placements = placements_for(problem, start);
        for (std::size_t j = 0; j < frequencies.size(); ++j) {
            const std::size_t f = frequencies[j];
            prepare_field(problem.k[f], start[2], placements, false, field);
            blocks[j].beta = fit_admittance(field, problem.p[f], problem.energy[f], scratch).beta;
            if (!checkpoint(0.2 * static_cast<double>(j + 1) / static_cast<double>(frequencies.size())))
                return std::nullopt;
        }
    }

    // Variable projection: each frequency's amplitude is always the best for the rest, so the steps run in
    // the admittances and the source only. A's phase then follows the source's range exactly, where its
    // linearisation would hold the steps to a fraction of the shortest wavelength.
    Point3 s = start;
    double cost = joint_cost(problem, frequencies, s, blocks, field, scratch);
    double lambda = 1e-3;
    int iteration = 0;
    for (; iteration < most_iterations; ++iteration) {
        linearise_all(problem, frequencies, s, blocks, field, scratch);
        Matrix<3> u{};
        std::array<double, 3> g_s{};
        for (const Block& block : blocks)
            for (std::size_t a = 0; a < 3; ++a) {
                g_s[a] += block.linear.source_gradient[a];
                for (std::size_t b = 0; b < 3; ++b) u[a][b] += block.linear.u[a][b];
            }

        // Damped steps, solved for the source through the Schur complement of the frequencies' blocks.
        bool improved = false;
        double gain = 0.0, moved = 0.0;
        std::vector<Matrix<2>> inverses(frequencies.size());
        std::vector<std::array<std::array<double, 3>, 2>> hcs(frequencies.size());
        for (int attempt = 0; attempt < 12 && !improved; ++attempt) {
            Matrix<3> schur{};
            for (std::size_t a = 0; a < 3; ++a) schur[a][a] += lambda * u[a][a];
            std::array<double, 3> step_s = {-g_s[0], -g_s[1], -g_s[2]};
            bool singular = false;
            for (std::size_t j = 0; j < frequencies.size() && !singular; ++j) {
                const Linearised& linear = blocks[j].linear;
                Matrix<3> part;
                if (!reduced(linear, lambda, part, hcs[j], inverses[j])) {
                    singular = true;
                    break;
                }
                for (std::size_t c = 0; c < 3; ++c) {
                    for (std::size_t d = 0; d < 3; ++d) schur[c][d] += part[c][d];
                    for (std::size_t a = 0; a < 2; ++a)
                        step_s[c] += linear.c[a][c] * (inverses[j][a][0] * linear.gradient[0] +
                                                       inverses[j][a][1] * linear.gradient[1]);
                }
            }
            if (singular || !solve(schur, step_s)) {
                lambda *= 4.0;
                continue;
            }
            std::vector<Block> trial = blocks;
            for (std::size_t j = 0; j < frequencies.size(); ++j) {
                const Linearised& linear = blocks[j].linear;
                std::array<double, 2> rest{};
                for (std::size_t a = 0; a < 2; ++a) {
                    rest[a] = linear.gradient[a];
                    for (std::size_t c = 0; c < 3; ++c) rest[a] += linear.c[a][c] * step_s[c];
                }
                const double step_re = -(inverses[j][0][0] * rest[0] + inverses[j][0][1] * rest[1]);
                const double step_im = -(inverses[j][1][0] * rest[0] + inverses[j][1][1] * rest[1]);
                trial[j].beta = passive(blocks[j].beta + Complex{step_re, step_im});
            }
            const Point3 next{s[0] + step_s[0], s[1] + step_s[1], std::max(s[2] + step_s[2], 5e-3)};
            const double trial_cost = joint_cost(problem, frequencies, next, trial, field, scratch);
            if (std::isfinite(trial_cost) && trial_cost < cost) {
                gain = cost - trial_cost;
                moved = std::hypot(next[0] - s[0], next[1] - s[1], next[2] - s[2]);
                cost = trial_cost;
                s = next;
                blocks = std::move(trial);
                lambda = std::max(lambda / 3.0, 1e-12);
                improved = true;
            } else {
                lambda *= 4.0;
            }
        }
        // The share of the work an iteration stands for falls as the fit converges.
        if (!checkpoint(0.2 + 0.8 * (1.0 - std::pow(0.7, iteration + 1)))) return std::nullopt;
        // Converged once an iteration wins less than a millionth of the cost or moves the source by less
        // than a micrometre: the absorption no longer changes.
        if (!improved || gain <= 1e-6 * cost || moved < 1e-6) {
            ++iteration;
            break;
        }
    }

    // The source's covariance at the end, S^-1 (sum of v_f B_f) S^-1 with B_f the frequencies' reduced parts
    // and v_f the variance of one real part of their relative residual.
    linearise_all(problem, frequencies, s, blocks, field, scratch);
    Matrix<3> information{}, weighted{};
    const double dof = static_cast<double>(std::max<std::size_t>(problem.mics.size(), 3) - 2);
    for (std::size_t j = 0; j < frequencies.size(); ++j) {
        const std::size_t f = frequencies[j];
        Matrix<3> part;
        std::array<std::array<double, 3>, 2> hc;
        Matrix<2> inverse;
        if (!reduced(blocks[j].linear, 0.0, part, hc, inverse)) continue;
        const double disturbance = problem.disturbance[f] * problem.disturbance[f] / problem.energy[f];
        const double v = 0.5 * (blocks[j].linear.cost / dof + disturbance);
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b) {
                information[a][b] += part[a][b];
                weighted[a][b] += v * part[a][b];
            }
    }
    SourceFit out{s, iteration, cost, {}};
    Matrix<3> inverse;
    if (invert(information, inverse))
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b)
                for (std::size_t c = 0; c < 3; ++c)
                    for (std::size_t d = 0; d < 3; ++d)
                        out.covariance[a][d] += inverse[a][b] * weighted[b][c] * inverse[c][d];
    return out;
}

}  // namespace kelmo::estimate
