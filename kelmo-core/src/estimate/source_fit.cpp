// The source and the clean frequencies' admittances together, by Levenberg-Marquardt with the amplitudes
// projected out.

#include <algorithm>
#include <array>
#include <cmath>

#include "kelmo/core/estimate/source_fit.hpp"

namespace kelmo::estimate {
namespace {

using namespace std::complex_literals;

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

}  // namespace

Linearised linearise(const Problem& problem, std::size_t f, const Point3& s, const FieldAtFrequency& field,
                     Complex beta, FitScratch& scratch) {
    const std::size_t mics = problem.mics.size();
    scratch.size_for(mics);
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

// Each frequency's admittance from its own spread of starts at the first source. Nullopt when stopped.
std::optional<std::vector<Block>> first_admittances(const Problem& problem,
                                                    std::span<const std::size_t> frequencies,
                                                    const Point3& start, const Checkpoint& checkpoint,
                                                    FieldAtFrequency& field, FitScratch& scratch) {
    std::vector<Block> blocks(frequencies.size());
    const auto placements = placements_for(problem, start);
    for (std::size_t j = 0; j < frequencies.size(); ++j) {
        const std::size_t f = frequencies[j];
        prepare_field(problem.k[f], start[2], placements, false, field);
        blocks[j].beta = fit_admittance(field, problem.p[f], problem.energy[f], scratch).beta;
        if (!checkpoint(0.2 * static_cast<double>(j + 1) / static_cast<double>(frequencies.size())))
            return std::nullopt;
    }
    return blocks;
}

// Where the joint fit stands: the source, every frequency's block, their mean cost and the damping.
struct FitState {
    Point3 source{};
    std::vector<Block> blocks;
    double cost = 0.0;
    double lambda = 1e-3;
};

// One damped step, solved for the source through the Schur complement of the frequencies' blocks (each
// linearised at the state's source): the source it leads to and the admittances beside it. Nullopt when a
// block or the source's system is singular at this damping.
std::optional<FitState> damped_step(const FitState& state) {
    const std::vector<Block>& blocks = state.blocks;
    const double lambda = state.lambda;
    Matrix<3> u{};
    std::array<double, 3> g_s{};
    for (const Block& block : blocks)
        for (std::size_t a = 0; a < 3; ++a) {
            g_s[a] += block.linear.source_gradient[a];
            for (std::size_t b = 0; b < 3; ++b) u[a][b] += block.linear.u[a][b];
        }
    std::vector<Matrix<2>> inverses(blocks.size());
    std::vector<std::array<std::array<double, 3>, 2>> hcs(blocks.size());
    Matrix<3> schur{};
    for (std::size_t a = 0; a < 3; ++a) schur[a][a] += lambda * u[a][a];
    std::array<double, 3> step_s = {-g_s[0], -g_s[1], -g_s[2]};
    for (std::size_t j = 0; j < blocks.size(); ++j) {
        const Linearised& linear = blocks[j].linear;
        Matrix<3> part;
        if (!reduced(linear, lambda, part, hcs[j], inverses[j])) return std::nullopt;
        for (std::size_t c = 0; c < 3; ++c) {
            for (std::size_t d = 0; d < 3; ++d) schur[c][d] += part[c][d];
            for (std::size_t a = 0; a < 2; ++a)
                step_s[c] += linear.c[a][c] * (inverses[j][a][0] * linear.gradient[0] +
                                               inverses[j][a][1] * linear.gradient[1]);
        }
    }
    if (!solve(schur, step_s)) return std::nullopt;
    FitState trial = state;
    for (std::size_t j = 0; j < blocks.size(); ++j) {
        const Linearised& linear = blocks[j].linear;
        std::array<double, 2> rest{};
        for (std::size_t a = 0; a < 2; ++a) {
            rest[a] = linear.gradient[a];
            for (std::size_t c = 0; c < 3; ++c) rest[a] += linear.c[a][c] * step_s[c];
        }
        const double step_re = -(inverses[j][0][0] * rest[0] + inverses[j][0][1] * rest[1]);
        const double step_im = -(inverses[j][1][0] * rest[0] + inverses[j][1][1] * rest[1]);
        trial.blocks[j].beta = passive_admittance(blocks[j].beta + Complex{step_re, step_im});
    }
    const Point3& s = state.source;
    trial.source = {s[0] + step_s[0], s[1] + step_s[1], std::max(s[2] + step_s[2], 5e-3)};
    return trial;
}

// What one iteration won: the fall of the cost and how far the source moved, zero when no trial won.
struct Advance {
    bool improved = false;
    double gain = 0.0, moved = 0.0;
};

// One iteration of Levenberg-Marquardt from blocks linearised at the state's source: up to twelve damped
// trials, the damping raised after each that does not lower the cost and lowered after the one that does.
// `done` is the share of the work the iteration stands for. Nullopt when stopped.
std::optional<Advance> advance(const Problem& problem, std::span<const std::size_t> frequencies,
                               FitState& state, double done, const Checkpoint& checkpoint,
                               FieldAtFrequency& field, FitScratch& scratch) {
    for (int attempt = 0; attempt < 12; ++attempt) {
        // Every trial costs a pass over the frequencies: the stop is looked at before each.
        if (attempt > 0 && !checkpoint(done)) return std::nullopt;
        auto trial = damped_step(state);
        if (!trial) {
            state.lambda *= 4.0;
            continue;
        }
        const double trial_cost =
            joint_cost(problem, frequencies, trial->source, trial->blocks, field, scratch);
        if (std::isfinite(trial_cost) && trial_cost < state.cost) {
            const Point3& s = state.source;
            const Point3& next = trial->source;
            const Advance out{true, state.cost - trial_cost,
                              std::hypot(next[0] - s[0], next[1] - s[1], next[2] - s[2])};
            state.cost = trial_cost;
            state.source = next;
            state.blocks = std::move(trial->blocks);
            state.lambda = std::max(state.lambda / 3.0, 1e-12);
            return out;
        }
        state.lambda *= 4.0;
    }
    return Advance{};
}

// The source's covariance at the end, S^-1 (sum of v_f B_f) S^-1 with B_f the frequencies' reduced parts
// and v_f the variance of one real part of their relative residual; zero when S is singular. Needs the
// blocks linearised at the source.
Matrix<3> source_covariance(const Problem& problem, std::span<const std::size_t> frequencies,
                            const std::vector<Block>& blocks) {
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
    Matrix<3> covariance{}, inverse;
    if (invert(information, inverse))
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b)
                for (std::size_t c = 0; c < 3; ++c)
                    for (std::size_t d = 0; d < 3; ++d)
                        covariance[a][d] += inverse[a][b] * weighted[b][c] * inverse[c][d];
    return covariance;
}

}  // namespace

std::optional<SourceFit> fit_source(const Problem& problem, std::span<const std::size_t> frequencies,
                                    const Point3& start, int most_iterations, const Checkpoint& checkpoint) {
    FieldAtFrequency field;
    FitScratch scratch;
    auto blocks = first_admittances(problem, frequencies, start, checkpoint, field, scratch);
    if (!blocks) return std::nullopt;

    // Variable projection: each frequency's amplitude is always the best for the rest, so the steps run in
    // the admittances and the source only. A's phase then follows the source's range exactly, where its
    // linearisation would hold the steps to a fraction of the shortest wavelength.
    FitState state{start, std::move(*blocks)};
    state.cost = joint_cost(problem, frequencies, state.source, state.blocks, field, scratch);
    int iteration = 0;
    for (; iteration < most_iterations; ++iteration) {
        linearise_all(problem, frequencies, state.source, state.blocks, field, scratch);
        // The share of the work an iteration stands for falls as the fit converges.
        const double done = 0.2 + 0.8 * (1.0 - std::pow(0.7, iteration));
        const auto won = advance(problem, frequencies, state, done, checkpoint, field, scratch);
        if (!won) return std::nullopt;
        if (!checkpoint(0.2 + 0.8 * (1.0 - std::pow(0.7, iteration + 1)))) return std::nullopt;
        // Converged once an iteration wins less than a millionth of the cost or moves the source by less
        // than a micrometre: the absorption no longer changes.
        if (!won->improved || won->gain <= 1e-6 * state.cost || won->moved < 1e-6) {
            ++iteration;
            break;
        }
    }
    linearise_all(problem, frequencies, state.source, state.blocks, field, scratch);
    return SourceFit{state.source, iteration, state.cost,
                     source_covariance(problem, frequencies, state.blocks)};
}

}  // namespace kelmo::estimate
