/*
 * Turns an estimation job into the checked numbers the fits work on. surface_frame builds an
 * orthonormal frame on the surface with its normal towards the microphones; prepare_problem takes
 * that frame, moves the microphones into it and regroups the pressures by frequency.
 * placements_for then restates the microphones as seen from a trial source, once per source tried.
 * Input that cannot be used comes back as a failed Result with a message, so the fits can divide
 * by the energies and the speed of sound without checking them again.
 */
#include "kelmo/core/estimate/problem.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelmo/core/air.hpp"

namespace kelmo::estimate {
namespace {

Point3 minus(const Point3& a, const Point3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const Point3& a, const Point3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Point3 cross(const Point3& a, const Point3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Point3 scaled(const Point3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}

// Two positions closer than this are one: the array's own spacing is tens of millimetres, and a fit of one
// place read twice cannot tell the source's direction from its distance.
constexpr double kSamePositionM = 1e-4;

// Compares each pair once, on squared distances to spare the root. A NaN distance would compare
// false and pass, so the coordinates must be known to be finite first.
Result<void> check_distinct_positions(const std::vector<Point3>& microphones) {
    for (std::size_t i = 0; i < microphones.size(); ++i)
        for (std::size_t j = i + 1; j < microphones.size(); ++j) {
            const Point3 d = minus(microphones[i], microphones[j]);
            if (dot(d, d) < kSamePositionM * kSamePositionM)
                return fail(fmt::format("microphones {} and {} stand at the same position", i, j));
        }
    return {};
}

}  // namespace

// Plain projections suffice because the axes are orthonormal; the third coordinate is the signed
// height above the surface.
Point3 Frame::to_local(const Point3& p) const {
    const Point3 d = minus(p, origin);
    return {dot(d, u), dot(d, v), dot(d, n)};
}

// Inverse of to_local: the same axes, weighted by the local coordinates and added to the origin.
Point3 Frame::to_job(const Point3& p) const {
    Point3 out = origin;
    for (int axis = 0; axis < 3; ++axis) out[axis] += p[0] * u[axis] + p[1] * v[axis] + p[2] * n[axis];
    return out;
}

Result<Frame> surface_frame(const ImpedanceJob& job) {
    const auto& vertices = job.surface_vertices;
    if (vertices.size() < 3)
        return fail(fmt::format("the surface needs at least 3 vertices, the job has {}", vertices.size()));
    Frame frame;
    for (const auto& p : vertices)
        for (int axis = 0; axis < 3; ++axis)
            frame.origin[axis] += p[axis] / static_cast<double>(vertices.size());
    // Newell's normal of the polygon, then the first edge as the first in-plane axis.
    Point3 normal{};
    double extent = 0.0;
    // Each edge and the vertex mean span a triangle, and the cross products sum to a normal twice
    // the polygon's area long. A unit square gives four times 0.5, so length 2, with an extent of
    // 0.707.
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const Point3 a = minus(vertices[i], frame.origin);
        const Point3 b = minus(vertices[(i + 1) % vertices.size()], frame.origin);
        const Point3 c = cross(a, b);
        for (int axis = 0; axis < 3; ++axis) normal[axis] += c[axis];
        extent = std::max(extent, std::sqrt(dot(a, a)));
    }
    const double length = std::sqrt(dot(normal, normal));
    // Measured against the squared extent, so the test does not depend on the surface's size.
    // Vertices on one line give a zero normal; the negated comparisons also refuse NaN.
    if (!(length > 1e-9 * extent * extent) || !(extent > 0.0))
        return fail("the surface vertices span no plane");
    frame.n = scaled(normal, 1.0 / length);
    // The vertices may run either way round, so the microphones decide which side is up. Only the
    // sum's sign counts, hence no division.
    double mean_height = 0.0;
    for (const auto& m : job.microphones) mean_height += dot(minus(m, frame.origin), frame.n);
    if (mean_height < 0.0) frame.n = scaled(frame.n, -1.0);
    const Point3 edge = minus(vertices[1], vertices[0]);
    Point3 u = minus(edge, scaled(frame.n, dot(edge, frame.n)));
    // A repeated first vertex leaves no edge to follow, so a job axis stands in. With n[0] at
    // 0.95, n[1] is at most 0.31, so the y axis keeps a long in-plane part.
    if (dot(u, u) < 1e-24) u = std::abs(frame.n[0]) < 0.9 ? Point3{1, 0, 0} : Point3{0, 1, 0};
    // The substitute axis still has to be laid into the plane; for a real edge this only trims
    // rounding.
    u = minus(u, scaled(frame.n, dot(u, frame.n)));
    frame.u = scaled(u, 1.0 / std::sqrt(dot(u, u)));
    // This order makes u, v, n right-handed, and v needs no scaling as n and u are perpendicular
    // unit vectors.
    frame.v = cross(frame.n, frame.u);
    return frame;
}

Result<Problem> prepare_problem(const ImpedanceJob& job, const Frame& frame) {
    if (job.microphones.size() < 3)
        return fail(fmt::format("the estimate needs at least 3 microphone positions, the job has {}",
                                job.microphones.size()));
    if (job.pressures.size() != job.microphones.size())
        return fail(fmt::format("the job has {} pressure rows for {} microphone positions",
                                job.pressures.size(), job.microphones.size()));
    if (job.frequencies.empty()) return fail("the job has no frequencies");
    if (!job.disturbance.empty() && job.disturbance.size() != job.frequencies.size())
        return fail(fmt::format("the job has {} disturbance levels for {} frequencies",
                                job.disturbance.size(), job.frequencies.size()));
    const double c = TRY(checked_speed_of_sound(job.temperature));
    Problem problem;
    for (std::size_t i = 0; i < job.microphones.size(); ++i) {
        const Point3 local = frame.to_local(job.microphones[i]);
        if (!std::all_of(local.begin(), local.end(), [](double v) { return std::isfinite(v); }))
            return fail(fmt::format("microphone {} has a coordinate that is not a finite number", i));
        // With a frame from surface_frame the mean height is not negative, so this refuses a
        // microphone on the surface or on the opposite side from the rest.
        if (!(local[2] > 1e-6)) return fail(fmt::format("microphone {} is not above the surface", i));
        problem.mics.push_back(local);
    }
    TRY(check_distinct_positions(job.microphones));
    problem.speed_of_sound = c;
    // Arrival times are optional: left empty, place_from_arrivals returns nothing and the source
    // is checked without them.
    if (!job.direct_arrival_s.empty()) {
        if (job.direct_arrival_s.size() != job.microphones.size())
            return fail(fmt::format("the job has {} arrival times for {} microphone positions",
                                    job.direct_arrival_s.size(), job.microphones.size()));
        if (!std::all_of(job.direct_arrival_s.begin(), job.direct_arrival_s.end(),
                         [](double t) { return std::isfinite(t); }))
            return fail("the job has an arrival time that is not a finite number");
        problem.arrival_s = job.direct_arrival_s;
    }
    for (std::size_t f = 0; f < job.frequencies.size(); ++f) {
        const double hz = job.frequencies[f];
        if (!(std::isfinite(hz) && hz > 0.0)) return fail(fmt::format("frequency {} is not above 0 Hz", f));
        std::vector<std::complex<double>> row;
        double energy = 0.0;
        for (std::size_t i = 0; i < job.pressures.size(); ++i) {
            // Must precede the read of value f below, which a short row would not hold.
            if (job.pressures[i].size() != job.frequencies.size())
                return fail(fmt::format("the pressures of microphone {} hold {} values for {} frequencies", i,
                                        job.pressures[i].size(), job.frequencies.size()));
            // The job stores one row per microphone; the problem wants one per frequency, in
            // microphone order.
            const std::complex<double> p = job.pressures[i][f];
            if (!std::isfinite(p.real()) || !std::isfinite(p.imag()))
                return fail(
                    fmt::format("the pressure of microphone {} at {} Hz is not a finite number", i, hz));
            row.push_back(p);
            energy += std::norm(p);
        }
        // No declared levels means a disturbance of 0 at every frequency, and judging_frequencies
        // then picks none.
        const double disturbance = job.disturbance.empty() ? 0.0 : job.disturbance[f];
        if (!(std::isfinite(disturbance) && disturbance >= 0.0))
            return fail(fmt::format("the disturbance level at {} Hz is not a number of at least 0", hz));
        problem.frequencies.push_back(hz);
        // Wavenumber in radians per metre: 343 Hz at 343 m/s gives 6.28.
        problem.k.push_back(2.0 * std::numbers::pi * hz / c);
        problem.p.push_back(std::move(row));
        problem.energy.push_back(energy);
        problem.disturbance.push_back(disturbance);
    }
    // The fits divide by the energy, so a silent frequency cannot stay. The wholly silent job is
    // tested first to get its own message instead of one naming the first frequency.
    const auto silent = [](double energy) { return !(energy > 0.0); };
    if (std::all_of(problem.energy.begin(), problem.energy.end(), silent))
        return fail("the pressures are all zero");
    for (std::size_t f = 0; f < problem.energy.size(); ++f)
        if (silent(problem.energy[f]))
            return fail(fmt::format("the pressures at {} Hz are all zero", problem.frequencies[f]));
    return problem;
}

// Keeps the order of the microphones, which the pressure rows share. The source's height is left
// out and goes to prepare_field separately: a microphone at (0.3, 0.4, 0.05) under a source at (0,
// 0, 1) gives 0.5 and 0.05.
std::vector<Placement> placements_for(const Problem& problem, const Point3& source) {
    std::vector<Placement> out;
    out.reserve(problem.mics.size());
    for (const Point3& m : problem.mics)
        out.push_back({std::hypot(m[0] - source[0], m[1] - source[1]), m[2]});
    return out;
}

}  // namespace kelmo::estimate

namespace kelmo {

Result<double> checked_speed_of_sound(double temperature) {
    // Air as a room holds it; the written value's unit follows speed_of_sound_m_s's rule.
    const double celsius = temperature > 150.0 ? temperature - 273.15 : temperature;
    if (!(celsius >= kColdestAirC && celsius <= kHottestAirC))
        return fail(fmt::format("`temperature` must lie between {:g} and {:g} K ({:g} to {:g} °C), not {}",
                                kColdestAirC + 273.15, kHottestAirC + 273.15, kColdestAirC, kHottestAirC,
                                temperature));
    // Hands on the value as written, not the converted one, since the callee applies the unit rule
    // itself.
    return speed_of_sound_m_s(temperature);
}

}  // namespace kelmo
