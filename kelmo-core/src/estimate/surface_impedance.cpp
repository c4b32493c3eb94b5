// The surface impedance fit: the source position by a coarse search and Adam, the impedance per frequency by
// Levenberg-Marquardt.
//
// The per-frequency unknowns are A and the normalised admittance beta = 1 / zeta, so that
// R = (cos(theta) - beta) / (cos(theta) + beta): a rigid floor is beta = 0, an ordinary point of the fit,
// where in zeta it would lie at infinity.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "kelmo/core/air.hpp"
#include "kelmo/core/estimate/surface_impedance.hpp"

namespace kelmo {
namespace {

using Complex = std::complex<double>;
using Vec3 = Point3;

Vec3 minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 scaled(const Vec3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}

// The surface's own frame: the plane z = 0 with the microphones at z > 0.
struct Frame {
    Vec3 origin{}, u{}, v{}, n{};
    Vec3 to_local(const Vec3& p) const {
        const Vec3 d = minus(p, origin);
        return {dot(d, u), dot(d, v), dot(d, n)};
    }
    Vec3 to_job(const Vec3& p) const {
        Vec3 out = origin;
        for (int axis = 0; axis < 3; ++axis) out[axis] += p[0] * u[axis] + p[1] * v[axis] + p[2] * n[axis];
        return out;
    }
};

Result<Frame> surface_frame(const ImpedanceJob& job) {
    const auto& vertices = job.surface_vertices;
    if (vertices.size() < 3)
        return fail(fmt::format("the surface needs at least 3 vertices, the job has {}", vertices.size()));
    Frame frame;
    for (const auto& p : vertices)
        for (int axis = 0; axis < 3; ++axis)
            frame.origin[axis] += p[axis] / static_cast<double>(vertices.size());
    // Newell's normal of the polygon, then the longest edge as the first in-plane axis.
    Vec3 normal{};
    double extent = 0.0;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const Vec3 a = minus(vertices[i], frame.origin);
        const Vec3 b = minus(vertices[(i + 1) % vertices.size()], frame.origin);
        const Vec3 c = cross(a, b);
        for (int axis = 0; axis < 3; ++axis) normal[axis] += c[axis];
        extent = std::max(extent, std::sqrt(dot(a, a)));
    }
    const double length = std::sqrt(dot(normal, normal));
    if (!(length > 1e-9 * extent * extent) || !(extent > 0.0))
        return fail("the surface vertices span no plane");
    frame.n = scaled(normal, 1.0 / length);
    double mean_height = 0.0;
    for (const auto& m : job.microphones) mean_height += dot(minus(m, frame.origin), frame.n);
    if (mean_height < 0.0) frame.n = scaled(frame.n, -1.0);
    const Vec3 edge = minus(vertices[1], vertices[0]);
    Vec3 u = minus(edge, scaled(frame.n, dot(edge, frame.n)));
    if (dot(u, u) < 1e-24) u = std::abs(frame.n[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    u = minus(u, scaled(frame.n, dot(u, frame.n)));
    frame.u = scaled(u, 1.0 / std::sqrt(dot(u, u)));
    frame.v = cross(frame.n, frame.u);
    return frame;
}

// One frequency's data in the surface frame.
struct Band {
    double k = 0.0;
    std::vector<Complex> p;
    double energy = 0.0;  // sum of |p|^2
};

struct Problem {
    std::vector<Vec3> mics;  // local
    std::vector<Band> bands;
};

// The two paths of one microphone for one source and wavenumber.
struct Path {
    double r1 = 0.0, r2 = 0.0, cos2 = 0.0;
    Complex e1, e2;
    Complex inverse, reflection, g;  // scratch of the gradient pass: 1 / (cos + beta), R, g
};

void paths_for(const Problem& problem, const Vec3& s, double k, std::vector<Path>& out) {
    out.resize(problem.mics.size());
    for (std::size_t i = 0; i < problem.mics.size(); ++i) {
        const Vec3& m = problem.mics[i];
        const double dx = m[0] - s[0], dy = m[1] - s[1];
        Path& path = out[i];
        path.r1 = std::sqrt(dx * dx + dy * dy + (m[2] - s[2]) * (m[2] - s[2]));
        path.r2 = std::sqrt(dx * dx + dy * dy + (m[2] + s[2]) * (m[2] + s[2]));
        path.cos2 = (m[2] + s[2]) / path.r2;
        path.e1 = std::polar(1.0 / path.r1, -k * path.r1);
        path.e2 = std::polar(1.0 / path.r2, -k * path.r2);
    }
}

Complex reflection(double c, Complex beta) {
    return (c - beta) / (c + beta);
}

// A and beta of one frequency, with the relative cost |p - A g|^2 / |p|^2.
struct BandFit {
    Complex a;
    Complex beta;
    double cost = 1.0;
};

double cost_of(const Band& band, const std::vector<Path>& paths, Complex a, Complex beta) {
    double sum = 0.0;
    for (std::size_t i = 0; i < paths.size(); ++i)
        sum += std::norm(band.p[i] - a * (paths[i].e1 + reflection(paths[i].cos2, beta) * paths[i].e2));
    return sum / band.energy;
}

// The amplitude that fits best for a given admittance, and its cost.
BandFit closed_form(const Band& band, const std::vector<Path>& paths, Complex beta) {
    Complex gp;
    double gg = 0.0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Complex g = paths[i].e1 + reflection(paths[i].cos2, beta) * paths[i].e2;
        gp += std::conj(g) * band.p[i];
        gg += std::norm(g);
    }
    const Complex a = gg > 0.0 ? gp / gg : Complex{};
    return {a, beta, cost_of(band, paths, a, beta)};
}

// Levenberg-Marquardt steps on (A, beta) of the holomorphic model A * g(beta).
BandFit refine(const Band& band, const std::vector<Path>& paths, BandFit fit, int iterations) {
    double lambda = 1e-3;
    for (int it = 0; it < iterations; ++it) {
        Complex h11, h12, h22, b1, b2;  // J^H J (Hermitian) and J^H r
        double n11 = 0.0, n22 = 0.0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const Path& path = paths[i];
            const Complex denom = path.cos2 + fit.beta;
            const Complex g = path.e1 + (path.cos2 - fit.beta) / denom * path.e2;
            const Complex dg = fit.a * (-2.0 * path.cos2 / (denom * denom)) * path.e2;
            const Complex r = band.p[i] - fit.a * g;
            n11 += std::norm(g);
            h12 += std::conj(g) * dg;
            n22 += std::norm(dg);
            b1 += std::conj(g) * r;
            b2 += std::conj(dg) * r;
        }
        h11 = n11;
        h22 = n22;
        bool improved = false;
        for (int attempt = 0; attempt < 8 && !improved; ++attempt) {
            const Complex m11 = h11 * (1.0 + lambda), m22 = h22 * (1.0 + lambda);
            const Complex det = m11 * m22 - h12 * std::conj(h12);
            if (std::abs(det) == 0.0) break;
            const Complex da = (m22 * b1 - h12 * b2) / det;
            const Complex db = (m11 * b2 - std::conj(h12) * b1) / det;
            const BandFit next{fit.a + da, fit.beta + db, 0.0};
            const double cost = cost_of(band, paths, next.a, next.beta);
            if (std::isfinite(cost) && cost < fit.cost) {
                fit = {next.a, next.beta, cost};
                lambda = std::max(lambda / 3.0, 1e-9);
                improved = true;
            } else {
                lambda *= 4.0;
            }
        }
        if (!improved) break;
    }
    return fit;
}

// Starting admittances: normal-incidence reflection factors spread over the unit disc.
const std::vector<Complex>& start_admittances() {
    static const std::vector<Complex> starts = [] {
        const Complex factors[] = {{0.98, 0.0}, {0.6, 0.0}, {0.2, 0.0},  {0.0, 0.6},  {0.0, -0.6},
                                   {-0.4, 0.0}, {0.4, 0.4}, {0.4, -0.4}, {-0.3, 0.5}, {-0.3, -0.5}};
        std::vector<Complex> out;
        for (Complex r : factors) out.push_back((1.0 - r) / (1.0 + r));
        return out;
    }();
    return starts;
}

BandFit solve_band(const Band& band, const std::vector<Path>& paths, const Complex* warm) {
    BandFit best = closed_form(band, paths, warm ? *warm : start_admittances().front());
    for (Complex beta : start_admittances()) {
        const BandFit candidate = closed_form(band, paths, beta);
        if (candidate.cost < best.cost) best = candidate;
    }
    return refine(band, paths, best, 60);
}

// The source search's stand-in cost: the pressures projected on the span of the two paths, each with a free
// amplitude. It needs no admittance and lies close to the model's cost near the source.
double two_path_cost(const Problem& problem, const Vec3& s, std::size_t band_count,
                     std::vector<Path>& paths) {
    double total = 0.0;
    for (std::size_t f = 0; f < band_count; ++f) {
        const Band& band = problem.bands[f];
        paths_for(problem, s, band.k, paths);
        double g11 = 0.0, g22 = 0.0;
        Complex g12, q1, q2;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            g11 += std::norm(paths[i].e1);
            g22 += std::norm(paths[i].e2);
            g12 += std::conj(paths[i].e1) * paths[i].e2;
            q1 += std::conj(paths[i].e1) * band.p[i];
            q2 += std::conj(paths[i].e2) * band.p[i];
        }
        const double det = g11 * g22 - std::norm(g12);
        const double explained =
            det > 0.0
                ? (g22 * std::norm(q1) + g11 * std::norm(q2) - 2.0 * std::real(std::conj(q1) * g12 * q2)) /
                      det
                : std::norm(q1) / g11;
        total += 1.0 - explained / band.energy;
    }
    return total / static_cast<double>(band_count);
}

// Compass search on the stand-in cost from `start`, halving the step down to 2 mm (Adam takes it from there).
Vec3 compass_search(const Problem& problem, Vec3 s, double step, std::vector<Path>& paths) {
    const std::size_t all = problem.bands.size();
    double best = two_path_cost(problem, s, all, paths);
    while (step > 2e-3) {
        bool moved = false;
        for (int axis = 0; axis < 3; ++axis) {
            for (double sign : {1.0, -1.0}) {
                Vec3 trial = s;
                trial[axis] += sign * step;
                if (trial[2] < 1e-3) continue;
                const double cost = two_path_cost(problem, trial, all, paths);
                if (cost < best) {
                    best = cost;
                    s = trial;
                    moved = true;
                }
            }
        }
        if (!moved) step /= 2.0;
    }
    return s;
}

// At most `count` of the problem's frequencies, evenly spread over its first `first` ones.
Problem thinned(const Problem& problem, std::size_t first, std::size_t count) {
    Problem out{problem.mics, {}};
    const std::size_t n = std::min(first, count);
    for (std::size_t j = 0; j < n; ++j) out.bands.push_back(problem.bands[j * first / n]);
    return out;
}

// The source's first estimate: a grid over the space above the array on the lower frequencies, the best few
// points refined on frequencies spread over the whole range.
Vec3 initial_source(const Problem& problem, std::vector<Path>& paths) {
    std::size_t low = 0;
    while (low < problem.bands.size() && problem.bands[low].k < 2.0 * std::numbers::pi * 1000.0 / 343.0)
        ++low;
    low = std::max<std::size_t>(low, std::min<std::size_t>(problem.bands.size(), 4));
    const Problem coarse = thinned(problem, low, 16);
    const Problem spread = thinned(problem, problem.bands.size(), 48);
    Vec3 centre{};
    for (const auto& m : problem.mics)
        for (int axis = 0; axis < 2; ++axis)
            centre[axis] += m[axis] / static_cast<double>(problem.mics.size());
    constexpr double kStep = 0.25, kReach = 3.0, kTop = 2.5;
    std::vector<std::pair<double, Vec3>> scored;
    for (double x = -kReach; x <= kReach + 1e-9; x += kStep)
        for (double y = -kReach; y <= kReach + 1e-9; y += kStep)
            for (double z = 0.05; z <= kTop + 1e-9; z += kStep) {
                const Vec3 s{centre[0] + x, centre[1] + y, z};
                scored.emplace_back(two_path_cost(coarse, s, coarse.bands.size(), paths), s);
            }
    std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        return a.first < b.first || (a.first == b.first && a.second < b.second);
    });
    Vec3 best = scored.front().second;
    double best_cost = 2.0;
    for (std::size_t j = 0; j < std::min<std::size_t>(scored.size(), 3); ++j) {
        const Vec3 s = compass_search(spread, scored[j].second, kStep / 2.0, paths);
        const double cost = two_path_cost(spread, s, spread.bands.size(), paths);
        if (cost < best_cost) {
            best_cost = cost;
            best = s;
        }
    }
    return best;
}

// Cost of the model at a source with every frequency's fit as it stands, and its gradient with respect to the
// source; in the same pass each fit takes one Levenberg-Marquardt step, kept when it lowers that frequency's
// cost at this source.
double model_cost_and_gradient(const Problem& problem, const Vec3& s, std::vector<BandFit>& fits,
                               Vec3& gradient, std::vector<Path>& paths) {
    constexpr double kDamping = 1e-3;
    double total = 0.0;
    gradient = {};
    for (std::size_t f = 0; f < problem.bands.size(); ++f) {
        const Band& band = problem.bands[f];
        paths_for(problem, s, band.k, paths);
        BandFit& fit = fits[f];
        // The amplitude first, in closed form at this source: the source has moved since the fit was made,
        // and a stale phase of A would swamp the gradient.
        Complex gp;
        double gg = 0.0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            Path& path = paths[i];
            path.inverse = 1.0 / (path.cos2 + fit.beta);
            path.reflection = (path.cos2 - fit.beta) * path.inverse;
            path.g = path.e1 + path.reflection * path.e2;
            gp += std::conj(path.g) * band.p[i];
            gg += std::norm(path.g);
        }
        if (gg > 0.0) fit.a = gp / gg;
        const Complex jk{0.0, band.k};
        double cost = 0.0, n11 = 0.0, n22 = 0.0;
        Complex h12, b1, b2;
        Vec3 band_gradient{};
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const Path& path = paths[i];
            const Vec3& m = problem.mics[i];
            const Complex inverse_squared = path.inverse * path.inverse;
            const Complex r = path.reflection;
            const Complex g = path.g;
            const Complex residual = band.p[i] - fit.a * g;
            const Complex dg_beta = fit.a * (-2.0 * path.cos2) * inverse_squared * path.e2;
            cost += std::norm(residual);
            n11 += std::norm(g);
            h12 += std::conj(g) * dg_beta;
            n22 += std::norm(dg_beta);
            b1 += std::conj(g) * residual;
            b2 += std::conj(dg_beta) * residual;

            const Complex dr_dc = 2.0 * fit.beta * inverse_squared;
            const Complex de1 = -(jk + 1.0 / path.r1) * path.e1;
            const Complex de2 = -(jk + 1.0 / path.r2) * path.e2;
            const double height = m[2] + s[2];
            const Vec3 d1{(s[0] - m[0]) / path.r1, (s[1] - m[1]) / path.r1, (s[2] - m[2]) / path.r1};
            const Vec3 d2{(s[0] - m[0]) / path.r2, (s[1] - m[1]) / path.r2, height / path.r2};
            const Complex weight = std::conj(residual) * fit.a;
            for (int axis = 0; axis < 3; ++axis) {
                const double dcos =
                    (axis == 2 ? 1.0 / path.r2 : 0.0) - height / (path.r2 * path.r2) * d2[axis];
                const Complex dg = de1 * d1[axis] + dr_dc * dcos * path.e2 + r * de2 * d2[axis];
                band_gradient[axis] += -2.0 * std::real(weight * dg);
            }
        }
        fit.cost = cost / band.energy;
        total += fit.cost;
        for (int axis = 0; axis < 3; ++axis) gradient[axis] += band_gradient[axis] / band.energy;
        const double m11 = n11 * (1.0 + kDamping), m22 = n22 * (1.0 + kDamping);
        const Complex det = m11 * m22 - h12 * std::conj(h12);
        if (std::abs(det) == 0.0) continue;
        const Complex a = fit.a + (m22 * b1 - h12 * b2) / det;
        const Complex beta = fit.beta + (m11 * b2 - std::conj(h12) * b1) / det;
        const double stepped = cost_of(band, paths, a, beta);
        if (std::isfinite(stepped) && stepped < fit.cost) fit = {a, beta, stepped};
    }
    const double count = static_cast<double>(problem.bands.size());
    gradient = scaled(gradient, 1.0 / count);
    return total / count;
}

Result<Problem> prepare(const ImpedanceJob& job, const Frame& frame) {
    if (job.microphones.size() < 3)
        return fail(fmt::format("the estimate needs at least 3 microphone positions, the job has {}",
                                job.microphones.size()));
    if (job.pressures.size() != job.microphones.size())
        return fail(fmt::format("the job has {} pressure rows for {} microphone positions",
                                job.pressures.size(), job.microphones.size()));
    if (job.frequencies.empty()) return fail("the job has no frequencies");
    if (!std::isfinite(job.temperature) || speed_of_sound_m_s(job.temperature) < 100.0)
        return fail("the job's temperature gives no speed of sound");
    Problem problem;
    for (std::size_t i = 0; i < job.microphones.size(); ++i) {
        const Vec3 local = frame.to_local(job.microphones[i]);
        if (!std::all_of(local.begin(), local.end(), [](double v) { return std::isfinite(v); }))
            return fail(fmt::format("microphone {} has a coordinate that is not a finite number", i));
        if (!(local[2] > 1e-6)) return fail(fmt::format("microphone {} is not above the surface", i));
        problem.mics.push_back(local);
    }
    const double c = speed_of_sound_m_s(job.temperature);
    for (std::size_t f = 0; f < job.frequencies.size(); ++f) {
        const double hz = job.frequencies[f];
        if (!(std::isfinite(hz) && hz > 0.0)) return fail(fmt::format("frequency {} is not above 0 Hz", f));
        Band band{2.0 * std::numbers::pi * hz / c, {}, 0.0};
        for (std::size_t i = 0; i < job.pressures.size(); ++i) {
            if (job.pressures[i].size() != job.frequencies.size())
                return fail(fmt::format("the pressures of microphone {} hold {} values for {} frequencies", i,
                                        job.pressures[i].size(), job.frequencies.size()));
            const Complex p = job.pressures[i][f];
            if (!std::isfinite(p.real()) || !std::isfinite(p.imag()))
                return fail(
                    fmt::format("the pressure of microphone {} at {} Hz is not a finite number", i, hz));
            band.p.push_back(p);
            band.energy += std::norm(p);
        }
        problem.bands.push_back(std::move(band));
    }
    const auto silent = [](const Band& band) { return !(band.energy > 0.0); };
    if (std::all_of(problem.bands.begin(), problem.bands.end(), silent))
        return fail("the pressures are all zero");
    for (std::size_t f = 0; f < problem.bands.size(); ++f)
        if (silent(problem.bands[f]))
            return fail(fmt::format("the pressures at {} Hz are all zero", job.frequencies[f]));
    return problem;
}

// A place seen from a centre: range, azimuth and elevation (radians).
struct Polar {
    double range = 0.0, azimuth = 0.0, elevation = 0.0;
    Vec3 direction() const {
        return {std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                std::sin(elevation)};
    }
    Vec3 point(const Vec3& centre) const {
        const Vec3 d = direction();
        return {centre[0] + range * d[0], centre[1] + range * d[1], centre[2] + range * d[2]};
    }
    // A gradient in x, y, z as derivatives along the range and along arcs of length `arc` per radian.
    Vec3 derivatives(const Vec3& gradient, double arc) const {
        const Vec3 d_azimuth{-range * std::cos(elevation) * std::sin(azimuth),
                             range * std::cos(elevation) * std::cos(azimuth), 0.0};
        const Vec3 d_elevation{-range * std::sin(elevation) * std::cos(azimuth),
                               -range * std::sin(elevation) * std::sin(azimuth), range * std::cos(elevation)};
        return {dot(gradient, direction()), dot(gradient, d_azimuth) / arc, dot(gradient, d_elevation) / arc};
    }
};

Polar polar_of(const Vec3& offset) {
    const double range = std::sqrt(dot(offset, offset));
    return {range, std::atan2(offset[1], offset[0]), range > 0.0 ? std::asin(offset[2] / range) : 0.0};
}

Vec3 array_centre(const Problem& problem) {
    Vec3 centre{};
    for (const auto& m : problem.mics)
        for (int axis = 0; axis < 3; ++axis)
            centre[axis] += m[axis] / static_cast<double>(problem.mics.size());
    return centre;
}

}  // namespace

Result<ImpedanceEstimate> estimate_surface_impedance(const ImpedanceJob& job,
                                                     const EstimateControl& control) {
    const Frame frame = TRY(surface_frame(job));
    const Problem problem = TRY(prepare(job, frame));
    const auto stopped = [&] { return control.stop_requested && control.stop_requested(); };
    if (stopped()) return fail("cancelled");

    std::vector<Path> paths;
    Vec3 source = initial_source(problem, paths);
    if (stopped()) return fail("cancelled");

    std::vector<BandFit> fits;
    const Complex* warm = nullptr;
    for (const Band& band : problem.bands) {
        paths_for(problem, source, band.k, paths);
        fits.push_back(solve_band(band, paths, warm));
        warm = &fits.back().beta;
    }

    // Adam on the source's place seen from the array: range, and azimuth and elevation as arcs at the first
    // range, so the job's learning rate is a step in metres on each. A small array fixes the direction to the
    // source far better than its range; in these coordinates Adam's own step size per coordinate keeps the
    // two apart, where on x, y and z the weak range would hide in a narrow diagonal valley.
    const Vec3 centre = array_centre(problem);
    Polar place = polar_of(minus(source, centre));
    const double arc = place.range;
    constexpr double kBeta1 = 0.9, kBeta2 = 0.999, kEpsilon = 1e-12;
    Vec3 first{}, second{}, best_source = source;
    double best_cost = 1e300;
    for (int epoch = 1; epoch <= job.epochs; ++epoch) {
        if (stopped()) return fail("cancelled");
        Vec3 gradient;
        const double cost = model_cost_and_gradient(problem, source, fits, gradient, paths);
        if (cost < best_cost) {
            best_cost = cost;
            best_source = source;
        }
        const Vec3 along = place.derivatives(gradient, arc);
        double* coordinates[] = {&place.range, &place.azimuth, &place.elevation};
        for (int axis = 0; axis < 3; ++axis) {
            first[axis] = kBeta1 * first[axis] + (1.0 - kBeta1) * along[axis];
            second[axis] = kBeta2 * second[axis] + (1.0 - kBeta2) * along[axis] * along[axis];
            const double m = first[axis] / (1.0 - std::pow(kBeta1, epoch));
            const double v = second[axis] / (1.0 - std::pow(kBeta2, epoch));
            const double step = job.learning_rate * m / (std::sqrt(v) + kEpsilon);
            *coordinates[axis] -= axis == 0 ? step : step / arc;
        }
        place.range = std::max(place.range, 1e-3);
        source = place.point(centre);
        source[2] = std::max(source[2], 1e-3);
        if (control.on_progress) control.on_progress(static_cast<double>(epoch) / job.epochs);
    }

    ImpedanceEstimate estimate;
    estimate.freq = job.frequencies;
    warm = nullptr;
    for (std::size_t f = 0; f < problem.bands.size(); ++f) {
        const Band& band = problem.bands[f];
        paths_for(problem, best_source, band.k, paths);
        BandFit fit = solve_band(band, paths, &fits[f].beta);
        if (warm) {
            const BandFit alternative = solve_band(band, paths, warm);
            if (alternative.cost < fit.cost) fit = alternative;
        }
        fits[f] = fit;
        warm = &fits[f].beta;
        // zeta = 1 / beta; a fit that lands exactly on the rigid floor reports a very large real impedance.
        const Complex zeta = std::abs(fit.beta) > 0.0 ? 1.0 / fit.beta : Complex{1e12, 0.0};
        estimate.zeta_real.push_back(zeta.real());
        estimate.zeta_imag.push_back(zeta.imag());
        estimate.absorption.push_back(4.0 * fit.beta.real() / std::norm(1.0 + fit.beta));
        estimate.residual.push_back(std::sqrt(std::max(fit.cost, 0.0)));
    }
    auto [centres, means] = third_octave_means(estimate.freq, estimate.absorption);
    estimate.third_octave_freq = std::move(centres);
    estimate.third_octave_absorption = std::move(means);
    estimate.absorption_uncertainty.assign(estimate.freq.size(), std::numeric_limits<double>::quiet_NaN());
    estimate.third_octave_uncertainty.assign(estimate.third_octave_freq.size(),
                                             std::numeric_limits<double>::quiet_NaN());
    estimate.source = frame.to_job(best_source);
    return estimate;
}

}  // namespace kelmo
