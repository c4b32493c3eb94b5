#include "kelmo/core/estimate/source_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "estimate/uncertainty.hpp"

namespace kelmo::estimate {
namespace {

// Microphones whose heights lie within this of each other are one height of the batch.
constexpr double kSameHeightM = 2e-3;
// No peak is timed closer than this, however alike the times are: the pulse is a fifth of a millisecond wide,
// the folded response is sampled every 24 us, and a room's early sound and the floor's reflection shift it
// by some microseconds from one microphone to the next.
constexpr double kFinestTimingS = 10e-6;
// The fall of the arrival times' misfit beyond which a source is ruled out: three degrees of freedom at a
// chance of one in a thousand is 16.3; the peaks' shifts by the floor's reflection are not quite alike at
// one height, which the margin leaves room for.
constexpr double kMostArrivalDisagreement = 25.0;
// No loudspeaker farther than this leaves a direct sound a room lets one measure: in a room its reverberant
// sound is stronger beyond a few metres, and the window keeps only the first milliseconds. A fit that ends
// farther explains the room's sound, not the loudspeaker's, whatever direction the arrival times allow.
constexpr double kFarthestSourceM = 10.0;
// A part's fit starts at the whole's source and needs few steps to settle where its own data put it.
constexpr int kPartIterations = 30;
// The frequencies that judge a place by its misfit: at most this many, spread evenly.
constexpr std::size_t kJudgingFrequencies = 48;
// How many times the least misfit along the arrival times' direction the fitted place's may be. Two places
// that both lie near the loudspeaker leave misfits a few percent apart (over the rig's rooms the fitted
// place's was at most 1.07 times the arrival times' place's); a place off the loudspeaker's direction leaves
// one far larger (1.6 to 3 times).
constexpr double kMostMisfitRatio = 1.25;

Point3 minus(const Point3& a, const Point3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double squared_length(const Point3& a) {
    return a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
}
double length(const Point3& a) {
    return std::hypot(a[0], a[1], a[2]);
}

// Each microphone's height group: microphones at one height share an offset of their arrival times.
std::vector<std::size_t> height_groups(const Problem& problem, std::size_t& groups) {
    std::vector<double> heights;
    std::vector<std::size_t> out;
    for (const Point3& m : problem.mics) {
        std::size_t g = 0;
        while (g < heights.size() && std::abs(heights[g] - m[2]) > kSameHeightM) ++g;
        if (g == heights.size()) heights.push_back(m[2]);
        out.push_back(g);
    }
    groups = heights.size();
    return out;
}

struct ArrivalMisfit {
    double cost = 0.0;
    std::vector<double> residual;                 // per microphone, its group's mean removed
    std::vector<std::array<double, 3>> gradient;  // d residual / d source, likewise
};

ArrivalMisfit arrival_misfit(const Problem& problem, const std::vector<std::size_t>& group,
                             std::size_t groups, const Point3& s) {
    const std::size_t n = problem.mics.size();
    ArrivalMisfit out{0.0, std::vector<double>(n), std::vector<std::array<double, 3>>(n)};
    std::vector<double> mean(groups, 0.0), count(groups, 0.0);
    std::vector<std::array<double, 3>> mean_gradient(groups, {0.0, 0.0, 0.0});
    for (std::size_t i = 0; i < n; ++i) {
        const Point3 d = minus(s, problem.mics[i]);
        const double r = std::max(length(d), 1e-9);
        out.residual[i] = problem.arrival_s[i] - r / problem.speed_of_sound;
        for (std::size_t a = 0; a < 3; ++a) out.gradient[i][a] = -d[a] / (r * problem.speed_of_sound);
        mean[group[i]] += out.residual[i];
        count[group[i]] += 1.0;
        for (std::size_t a = 0; a < 3; ++a) mean_gradient[group[i]][a] += out.gradient[i][a];
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t g = group[i];
        out.residual[i] -= mean[g] / count[g];
        for (std::size_t a = 0; a < 3; ++a) out.gradient[i][a] -= mean_gradient[g][a] / count[g];
        out.cost += out.residual[i] * out.residual[i];
    }
    return out;
}

// Gauss-Newton with a Levenberg damping on the arrival times from `s`.
Point3 refine_on_arrivals(const Problem& problem, const std::vector<std::size_t>& group, std::size_t groups,
                          Point3 s) {
    double lambda = 1e-3;
    ArrivalMisfit at = arrival_misfit(problem, group, groups, s);
    for (int iteration = 0; iteration < 60; ++iteration) {
        std::array<std::array<double, 3>, 3> normal{};
        std::array<double, 3> rhs{};
        for (std::size_t i = 0; i < at.residual.size(); ++i)
            for (std::size_t a = 0; a < 3; ++a) {
                rhs[a] -= at.gradient[i][a] * at.residual[i];
                for (std::size_t b = 0; b < 3; ++b) normal[a][b] += at.gradient[i][a] * at.gradient[i][b];
            }
        bool moved = false;
        for (int attempt = 0; attempt < 10 && !moved; ++attempt) {
            auto damped = normal;
            for (std::size_t a = 0; a < 3; ++a) damped[a][a] *= 1.0 + lambda;
            // Cramer's rule on the 3 x 3 system.
            const auto det3 = [](const std::array<std::array<double, 3>, 3>& m) {
                return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
            };
            const double det = det3(damped);
            if (!(std::abs(det) > 0.0)) {
                lambda *= 10.0;
                continue;
            }
            Point3 trial = s;
            for (std::size_t c = 0; c < 3; ++c) {
                auto column = damped;
                for (std::size_t r = 0; r < 3; ++r) column[r][c] = rhs[r];
                trial[c] += det3(column) / det;
            }
            trial[2] = std::max(trial[2], 5e-3);
            const ArrivalMisfit next = arrival_misfit(problem, group, groups, trial);
            if (next.cost < at.cost) {
                const double step = length(minus(trial, s));
                s = trial;
                at = next;
                lambda = std::max(lambda / 3.0, 1e-9);
                moved = true;
                if (step < 1e-7) return s;
            } else {
                lambda *= 10.0;
            }
        }
        if (!moved) break;
    }
    return s;
}

using Matrix3 = std::array<std::array<double, 3>, 3>;

// The quadratic form d^T m^-1 d; nothing when m is not positive definite.
std::optional<double> inverse_form(const Matrix3& m, const Point3& d) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!(det > 0.0) || !(m[0][0] > 0.0) || !(m[0][0] * m[1][1] - m[0][1] * m[1][0] > 0.0))
        return std::nullopt;
    // The adjugate over the determinant: m is symmetric.
    const double i00 = m[1][1] * m[2][2] - m[1][2] * m[2][1], i01 = m[0][2] * m[2][1] - m[0][1] * m[2][2],
                 i02 = m[0][1] * m[1][2] - m[0][2] * m[1][1], i11 = m[0][0] * m[2][2] - m[0][2] * m[2][0],
                 i12 = m[0][2] * m[1][0] - m[0][0] * m[1][2], i22 = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    const double q = d[0] * d[0] * i00 + d[1] * d[1] * i11 + d[2] * d[2] * i22 +
                     2.0 * (d[0] * d[1] * i01 + d[0] * d[2] * i02 + d[1] * d[2] * i12);
    return std::max(q / det, 0.0);
}

// How far the two halves' sources lie apart in units of what their difference is uncertain by: fitted on
// frequencies apart, their errors are apart too, so the sum of their covariances. A chi-square of three
// degrees of freedom where the covariances are what the fits say; infinite where that sum cannot be inverted.
double halves_disagreement(const SourceFit& low, const SourceFit& high) {
    Matrix3 apart = low.covariance;
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b) apart[a][b] += high.covariance[a][b];
    return inverse_form(apart, minus(low.source, high.source)).value_or(INFINITY);
}

// The places a source of the fit's covariance, times `scale`, stands at: the fit's place moved by plus and
// minus the square root of three times each column of the covariance's Cholesky factor. A change of the
// absorption that is linear in the place then has exactly the covariance's variance as its mean square over
// the six, and one that is not is sampled where the source plausibly is. None where the covariance is not
// positive definite: the linearised term then stands alone.
std::vector<Point3> covariance_places(const SourceFit& fit, double scale) {
    Matrix3 c = fit.covariance;
    for (auto& row : c)
        for (double& value : row) value *= scale;
    Matrix3 l{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            double sum = c[i][j];
            for (std::size_t k = 0; k < j; ++k) sum -= l[i][k] * l[j][k];
            if (i == j) {
                if (!(sum > 0.0)) return {};
                l[i][i] = std::sqrt(sum);
            } else {
                l[i][j] = sum / l[j][j];
            }
        }
    std::vector<Point3> places;
    for (std::size_t j = 0; j < 3; ++j)
        for (const double sign : {1.0, -1.0}) {
            Point3 place = fit.source;
            for (std::size_t i = 0; i < 3; ++i) place[i] += sign * std::sqrt(3.0) * l[i][j];
            place[2] = std::max(place[2], 5e-3);
            places.push_back(place);
        }
    return places;
}

Point3 array_centre(const Problem& problem) {
    Point3 centre{};
    for (const Point3& m : problem.mics)
        for (std::size_t a = 0; a < 3; ++a) centre[a] += m[a] / static_cast<double>(problem.mics.size());
    return centre;
}

double range_from_array(const Problem& problem, const Point3& s) {
    return length(minus(s, array_centre(problem)));
}

// The frequencies whose misfit tells a place: those where the room's sound is no longer alike at the
// microphones, its wavelength shorter than twice the array's largest extent. Below, the room's sound is
// coherent over the array and hides in the fit (the misfit there stays far below the disturbance), whatever
// the place; above, what the place's field cannot explain shows. Only frequencies with a declared
// disturbance: it is the misfit's measure.
std::vector<std::size_t> judging_frequencies(const Problem& problem) {
    double extent = 0.0;
    for (const Point3& a : problem.mics)
        for (const Point3& b : problem.mics) extent = std::max(extent, length(minus(a, b)));
    std::vector<std::size_t> telling;
    for (std::size_t f = 0; f < problem.frequencies.size(); ++f)
        if (problem.disturbance[f] > 0.0 && problem.k[f] * extent >= std::numbers::pi) telling.push_back(f);
    if (telling.size() <= kJudgingFrequencies) return telling;
    std::vector<std::size_t> spread;
    for (std::size_t j = 0; j < kJudgingFrequencies; ++j)
        spread.push_back(telling[j * (telling.size() - 1) / (kJudgingFrequencies - 1)]);
    return spread;
}

// What the floor's field from `place` leaves unexplained at `frequencies`, each with its own best admittance:
// the mean of each misfit over what the declared disturbance leaves at the microphones (about 1 where the
// disturbance explains all of it). Nullopt when stopped.
std::optional<double> unexplained(const Problem& problem, std::span<const std::size_t> frequencies,
                                  const Point3& place, const Checkpoint& checkpoint) {
    const auto placements = placements_for(problem, place);
    FieldAtFrequency field;
    FitScratch scratch;
    double sum = 0.0;
    for (std::size_t j = 0; j < frequencies.size(); ++j) {
        const std::size_t f = frequencies[j];
        prepare_field(problem.k[f], place[2], placements, false, field);
        const double misfit = fit_admittance_minima(field, problem.p[f], problem.energy[f],
                                                    branch_allowance(problem, f), scratch)
                                  .best.cost;
        const double disturbance = problem.disturbance[f] * problem.disturbance[f] *
                                   static_cast<double>(problem.mics.size()) / problem.energy[f];
        sum += misfit / disturbance;
        if (!checkpoint(static_cast<double>(j + 1) / static_cast<double>(frequencies.size())))
            return std::nullopt;
    }
    return sum / static_cast<double>(frequencies.size());
}

// The fitted place judged by what the floor's field from it leaves unexplained, beside the least anywhere
// along the direction the arrival times give: refused, with where to fit again from, when it leaves far more.
// Nullopt when stopped.
std::optional<SourceCheck> judged_by_misfit(const Problem& problem, const Point3& source,
                                            const ArrivalPlace& arrivals, const Checkpoint& checkpoint) {
    SourceCheck out;
    const auto judging = judging_frequencies(problem);
    if (judging.size() < 8) return out;
    const auto share = [&](std::size_t k, std::size_t of) {
        return [&checkpoint, k, of](double done) {
            return checkpoint(0.2 * (static_cast<double>(k) + done) / static_cast<double>(of));
        };
    };
    const auto here = unexplained(problem, judging, source, share(0, 5));
    if (!here) return std::nullopt;
    // The times tell the direction, not the range: the place they allow is the best along their direction,
    // from nearer than where they put it to farther.
    const Point3 centre = array_centre(problem);
    double there = INFINITY;
    Point3 best{};
    const double scales[] = {0.6, 1.0, 1.6, 2.5};
    for (std::size_t k = 0; k < std::size(scales); ++k) {
        Point3 place{};
        for (std::size_t a = 0; a < 3; ++a)
            place[a] = centre[a] + scales[k] * (arrivals.place[a] - centre[a]);
        place[2] = std::max(place[2], 5e-3);
        if (!(range_from_array(problem, place) <= kFarthestSourceM)) continue;
        const auto misfit = unexplained(problem, judging, place, share(k + 1, 5));
        if (!misfit) return std::nullopt;
        if (*misfit < there) {
            there = *misfit;
            best = place;
        }
    }
    if (!(*here > kMostMisfitRatio * there)) {
        // A place along the times' direction that the pressures cannot tell from the fitted one either way is
        // as plausible a place of the source's, however far the fit's covariance says it is: the times place
        // the source there, and the pressures no better here.
        if (there <= kMostMisfitRatio * *here) out.plausible.push_back(best);
        return out;
    }
    out.refused = fmt::format(
        "The loudspeaker's position could not be found from the measurement: the fit of the floor's sound "
        "puts it {:.2f} m from the array, where the floor's field leaves {:.1f} times as much of the sound "
        "above {:.0f} Hz unexplained as along the direction the direct sound's arrival at the microphones "
        "gives, {:.2f} m from the array.",
        range_from_array(problem, source), *here / there, problem.frequencies[judging.front()],
        range_from_array(problem, best));
    out.instead = best;
    return out;
}

}  // namespace

std::optional<ArrivalPlace> place_from_arrivals(const Problem& problem) {
    if (problem.arrival_s.size() != problem.mics.size() || problem.mics.size() < 5) return std::nullopt;
    std::size_t groups = 0;
    const auto group = height_groups(problem, groups);
    if (problem.mics.size() < groups + 4) return std::nullopt;
    const Point3 centre = array_centre(problem);
    // Directions every 22.5 degrees and ranges a factor 1.7 apart find the valley the refinement descends.
    Point3 best{};
    double best_cost = INFINITY;
    for (double range : {0.3, 0.5, 0.85, 1.45, 2.5, 4.2})
        for (double elevation : {5.0, 20.0, 35.0, 50.0, 65.0, 80.0})
            for (int turn = 0; turn < 16; ++turn) {
                const double e = elevation * std::numbers::pi / 180.0;
                const double azimuth = 2.0 * std::numbers::pi * turn / 16.0;
                const Point3 s{centre[0] + range * std::cos(e) * std::cos(azimuth),
                               centre[1] + range * std::cos(e) * std::sin(azimuth),
                               std::max(centre[2] + range * std::sin(e), 5e-3)};
                const double cost = arrival_misfit(problem, group, groups, s).cost;
                if (cost < best_cost) {
                    best_cost = cost;
                    best = s;
                }
            }
    ArrivalPlace out;
    out.place = refine_on_arrivals(problem, group, groups, best);
    out.least = arrival_misfit(problem, group, groups, out.place).cost;
    const double dof = static_cast<double>(problem.mics.size() - groups - 3);
    out.timing_s = std::max(std::sqrt(out.least / dof), kFinestTimingS);
    return out;
}

double arrival_disagreement(const Problem& problem, const ArrivalPlace& best, const Point3& source) {
    std::size_t groups = 0;
    const auto group = height_groups(problem, groups);
    const double cost = arrival_misfit(problem, group, groups, source).cost;
    return std::max(cost - best.least, 0.0) / (best.timing_s * best.timing_s);
}

std::optional<SourceCheck> check_source(const Problem& problem, std::span<const std::size_t> frequencies,
                                        const SourceFit& fit, const std::optional<ArrivalPlace>& arrivals,
                                        const Checkpoint& checkpoint) {
    SourceCheck out;
    const double range = range_from_array(problem, fit.source);
    if (!(range <= kFarthestSourceM)) {
        out.refused = fmt::format(
            "The loudspeaker's position could not be found from the measurement: the fit of the floor's "
            "sound "
            "puts it {:.0f} m from the array, farther than a room leaves a loudspeaker's direct sound to be "
            "measured ({:g} m).",
            range, kFarthestSourceM);
        return out;
    }
    if (arrivals) {
        const double disagreement = arrival_disagreement(problem, *arrivals, fit.source);
        if (disagreement > kMostArrivalDisagreement) {
            out.refused = fmt::format(
                "The loudspeaker's position could not be found from the measurement: the fit of the floor's "
                "sound puts it {:.2f} m from the array, where the direct sound's arrival at the microphones "
                "puts it about {:.2f} m away.",
                range, range_from_array(problem, arrivals->place));
            return out;
        }
        // The times leave the place some freedom, and a fit drawn off by the room can stay within it while
        // the pressures it did not rest on rule it out.
        const auto judged = judged_by_misfit(problem, fit.source, *arrivals, checkpoint);
        if (!judged) return std::nullopt;
        if (judged->refused) return judged;
        out.plausible = judged->plausible;
    }
    // The parts: the low and the high half of the frequencies, every microphone in each. A height alone is no
    // part: one height cannot tell the source from the surface (that is what the heights' differences are
    // for), so where its fit lands says how ill-posed one height is, not how far the whole fit may be off;
    // counting it withheld bands whose values held within a third of their limit.
    std::vector<std::pair<Problem, std::vector<std::size_t>>> parts;
    if (frequencies.size() >= 8) {
        const std::size_t half = frequencies.size() / 2;
        parts.emplace_back(problem,
                           std::vector<std::size_t>(frequencies.begin(), frequencies.begin() + half));
        parts.emplace_back(problem, std::vector<std::size_t>(frequencies.begin() + half, frequencies.end()));
    }
    std::vector<SourceFit> halves;
    std::vector<Point3> part_places;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const Checkpoint part_checkpoint = [&](double done) {
            return checkpoint(0.2 + 0.8 * (static_cast<double>(k) + std::clamp(done, 0.0, 1.0)) /
                                        static_cast<double>(parts.size()));
        };
        const auto part =
            fit_source(parts[k].first, parts[k].second, fit.source, kPartIterations, part_checkpoint);
        if (!part) return std::nullopt;
        part_places.push_back(part->source);
        halves.push_back(*part);
    }
    // A part that disagrees is no proof the whole is wrong (a part has less to go on). Its place is no
    // measure of the whole's error either: the low half's long waves place the source to centimetres where
    // the whole places it to millimetres, so where it lands shows how ill-posed a half is. What the halves do
    // show is whether the fits' covariances are as small as they say: halves that disagree with each other by
    // more than their covariances allow (a chi-square of three) say the covariances are too small by as much,
    // as a room's sound correlated over frequencies makes them. The source's plausible places are then the
    // whole's covariance grown by that ratio, never shrunk below it, and never spread wider than the halves'
    // own places are from the whole: where the linearised covariances fail (a range the array hardly tells),
    // the ratio grows without the places growing with it. Halves whose covariances say nothing (their sum
    // cannot be inverted) leave no ratio to judge by: the halves' places stand in for the source's then.
    const double disagreement = halves.size() == 2 ? halves_disagreement(halves[0], halves[1]) : 3.0;
    double spread = 0.0, whole = 0.0;
    for (const Point3& place : part_places) spread += squared_length(minus(place, fit.source));
    if (!part_places.empty()) spread /= static_cast<double>(part_places.size());
    for (std::size_t a = 0; a < 3; ++a) whole += fit.covariance[a][a];
    if (std::isfinite(disagreement) && whole > 0.0) {
        const double grown = std::max(1.0, disagreement / 3.0);
        const auto places = covariance_places(fit, std::max(1.0, std::min(grown, spread / whole)));
        out.plausible.insert(out.plausible.end(), places.begin(), places.end());
    } else {
        out.plausible.insert(out.plausible.end(), part_places.begin(), part_places.end());
    }
    return out;
}

}  // namespace kelmo::estimate
