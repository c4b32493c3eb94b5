// The source's first place: a search on a stand-in that needs no admittance, and the frequencies that place
// it.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "kelmo/core/estimate/source_fit.hpp"

namespace kelmo::estimate {
namespace {

// The disturbance at one microphone, relative to the pressures' RMS there, up to which a frequency is clean.
constexpr double kCleanShare = 0.5;

}  // namespace

std::vector<std::size_t> source_frequencies(const Problem& problem, std::size_t most) {
    // A frequency is clean when what disturbs it stays 6 dB below its pressures; when fewer than eight are,
    // the cleanest eight (or half, when that is more) serve. A stricter bound leaves a loudspeaker a metre
    // away in a room with its low frequencies alone, where the disturbance is weakest beside the direct
    // sound, and those hardly tell the source's elevation: over the rig's rooms a fit on frequencies 20 dB
    // clean ran 0.3 m off, where the higher frequencies' pressures ruled it out.
    const std::size_t count = problem.frequencies.size();
    std::vector<double> share(count);
    for (std::size_t f = 0; f < count; ++f) {
        const double rms = std::sqrt(problem.energy[f] / static_cast<double>(problem.mics.size()));
        share[f] = problem.disturbance[f] / rms;
    }
    std::vector<std::size_t> clean;
    for (std::size_t f = 0; f < count; ++f)
        if (share[f] <= kCleanShare) clean.push_back(f);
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

// A search that keeps finding lower costs by walking away is following a far field that explains the data
// better than any place near the array (a room's tail can do that): it stops after this many moves, and the
// source's check judges the place it reached. A search that converges makes a few tens.
constexpr int kMostCompassMoves = 200;

// Compass search on the stand-in from `start`, halving the step down to `finest`.
Point3 compass_search(const Problem& problem, std::span<const std::size_t> frequencies, Point3 s, double step,
                      double finest) {
    double best = two_path_cost(problem, frequencies, s);
    for (int moves = 0; step > finest && moves < kMostCompassMoves; ++moves) {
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

}  // namespace kelmo::estimate
