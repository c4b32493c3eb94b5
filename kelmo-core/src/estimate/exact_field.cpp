/*
 * Computes the pressure, per unit amplitude, that a point source above a plane of given admittance
 * produces at each microphone: the direct path, the mirror image's path and an integral over
 * images at complex heights. prepare_field does the work that does not depend on the admittance,
 * and node_factors turns an admittance into one factor per integration node. The pressure and
 * derivative functions then only sum stored weights times factors. The factors must therefore come
 * from the same field and admittance as the sum, and the source derivatives need a field prepared
 * with derivatives on.
 */
#include "kelmo/core/estimate/exact_field.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace kelmo::estimate {
namespace {

struct Rule {
    std::array<double, kImageLineNodes> u{}, w{};  // Gauss-Legendre on [0, 1]
};

// Gauss-Legendre nodes and weights by Newton's method on the Legendre polynomial.
Rule gauss_legendre() {
    constexpr std::size_t n = kImageLineNodes;
    Rule rule;
    for (std::size_t i = 0; i < n; ++i) {
        // The usual cosine approximation to the i-th root, close enough for Newton's method to
        // settle on that root and not a neighbour.
        double x =
            std::cos(std::numbers::pi * (static_cast<double>(i) + 0.75) / (static_cast<double>(n) + 0.5));
        double derivative = 1.0;
        for (int step = 0; step < 100; ++step) {
            double p0 = 1.0, p1 = x;
            // The three-term recurrence leaves P_n(x) in p1 and P_(n-1)(x) in p0, which is what
            // the derivative formula below needs.
            for (std::size_t m = 2; m <= n; ++m) {
                const double p2 = ((2.0 * m - 1.0) * x * p1 - (m - 1.0) * p0) / static_cast<double>(m);
                p0 = p1;
                p1 = p2;
            }
            derivative = static_cast<double>(n) * (x * p1 - p0) / (x * x - 1.0);
            const double dx = p1 / derivative;
            x -= dx;
            if (std::abs(dx) < 1e-16) break;
        }
        // Maps [-1, 1] onto [0, 1] in reverse, so x = 0.6 becomes u = 0.2 and the nodes ascend as
        // the roots descend. The weight is the standard 2 / ((1 - x^2) P'^2), halved for the
        // shorter interval.
        rule.u[i] = 0.5 * (1.0 - x);
        rule.w[i] = 1.0 / ((1.0 - x * x) * derivative * derivative);
    }
    return rule;
}

const Rule& rule() {
    static const Rule instance = gauss_legendre();
    return instance;
}

}  // namespace

// Fills `out` for one wavenumber, source height and set of microphones, reusing its storage. k
// must be positive and no microphone may coincide with the source, since both k and the path
// lengths are divisors. Without `derivatives` the derivative arrays keep whatever an earlier call
// left in them.
void prepare_field(double k, double source_z, std::span<const Placement> placements, bool derivatives,
                   FieldAtFrequency& out) {
    using namespace std::complex_literals;
    constexpr std::size_t n = kImageLineNodes;
    const std::size_t mics = placements.size();
    out.k = k;
    out.nodes.resize(n);
    out.paths.resize(mics);
    out.weights.resize(mics * n);
    if (derivatives) {
        out.paths_drr.resize(mics);
        out.paths_dzs.resize(mics);
        out.weights_drr.resize(mics * n);
        out.weights_dzs.resize(mics * n);
    }
    // One scale for every microphone: the nearest image sets it.
    double nearest = INFINITY;
    for (const Placement& m : placements) nearest = std::min(nearest, std::hypot(m.r, m.z + source_z));
    // With k = 20, a nearest image at 0.1 gives a scale of 2, while one at 0.6 gives 12 and is cut
    // to 4. Every field at the upper limit gets identical nodes, which lets a caller reuse node
    // factors between frequencies.
    const double scale = std::clamp(k * nearest, 0.5, 4.0);
    const Rule& gauss = rule();
    std::array<double, n> q{}, dt{};
    for (std::size_t j = 0; j < n; ++j) {
        const double u = gauss.u[j], rest = 1.0 - u;
        // u / (1 - u) stretches the unit interval over the whole half-line, with u = 0.5 landing
        // on the scale itself. Gauss nodes lie strictly inside the interval, so `rest` is never
        // zero.
        out.nodes[j] = scale * u / rest;
        q[j] = out.nodes[j] / k;
        // In t = k q the line integral is -2 beta Int e^{-beta t} g(t / k) dt, dt = scale du / (1 - u)^2.
        dt[j] = gauss.w[j] * scale / (rest * rest);
    }
    for (std::size_t i = 0; i < mics; ++i) {
        const Placement& m = placements[i];
        // h is the height above the mirror image at -source_z, and d is the height difference to
        // the source itself.
        const double h = m.z + source_z, d = source_z - m.z, rr = m.r * m.r;
        const double r1 = std::sqrt(rr + d * d), r2 = std::sqrt(rr + h * h);
        const Complex e1 = std::polar(1.0 / r1, -k * r1), e2 = std::polar(1.0 / r2, -k * r2);
        out.paths[i] = e1 + e2;
        // d/dR of e^{-jkR}/R is -(jk + 1/R) e^{-jkR}/R; dR/d(r^2) = 1 / 2R, dR1/dzs = d / R1, dR2/dzs = h /
        // R2.
        if (derivatives) {
            const Complex s1 = -(1.0i * k + 1.0 / r1) * e1, s2 = -(1.0i * k + 1.0 / r2) * e2;
            out.paths_drr[i] = s1 / (2.0 * r1) + s2 / (2.0 * r2);
            out.paths_dzs[i] = s1 * (d / r1) + s2 * (h / r2);
        }
        Complex* w = &out.weights[i * n];
        for (std::size_t j = 0; j < n; ++j) {
            const Complex lift = h - 1.0i * q[j];
            // For positive h and q the radicand has a negative imaginary part, so the principal
            // root has a positive real and a negative imaginary part. The exponential below then
            // decays along the line instead of growing.
            const Complex rq = std::sqrt(rr + lift * lift);
            // 1 / rq written out: rq is never near zero or infinite here, which the library's division
            // guards.
            const Complex inverse = std::conj(rq) / std::norm(rq);
            const Complex turn = std::polar(std::exp(k * rq.imag()), -k * rq.real());
            w[j] = -2.0 * dt[j] * turn * inverse;
            if (derivatives) {
                // The weight's derivative with respect to rq; the next two lines apply the chain
                // rule with d(rq)/d(r^2) = 1 / (2 rq) and d(rq)/d(zs) = lift / rq.
                const Complex slope = -(1.0i * k + inverse) * w[j];
                out.weights_drr[i * n + j] = 0.5 * slope * inverse;
                out.weights_dzs[i * n + j] = slope * lift * inverse;
            }
        }
    }
}

// A beta with a non-negative real part keeps each factor's magnitude at or below 1; a negative one
// would make the factors grow with the node.
void node_factors(const FieldAtFrequency& field, Complex beta, std::span<Complex> factors) {
    for (std::size_t j = 0; j < field.nodes.size(); ++j) factors[j] = std::exp(-beta * field.nodes[j]);
}

void field_pressures(const FieldAtFrequency& field, Complex beta, std::span<const Complex> factors,
                     std::span<Complex> pressure, std::span<Complex> slope) {
    const std::size_t n = field.nodes.size();
    for (std::size_t i = 0; i < field.microphones(); ++i) {
        const Complex* w = &field.weights[i * n];
        double sr = 0.0, si = 0.0;
        if (slope.empty()) {
            for (std::size_t j = 0; j < n; ++j) {
                sr += w[j].real() * factors[j].real() - w[j].imag() * factors[j].imag();
                si += w[j].real() * factors[j].imag() + w[j].imag() * factors[j].real();
            }
            // At beta = 0 only the two paths remain, the rigid plane where source and mirror image
            // add in full.
            pressure[i] = field.paths[i] + beta * Complex{sr, si};
            continue;
        }
        // The line's sum and, for the slope, its derivative: d/dbeta of beta S(beta) = S - beta sum(w t f).
        double tr = 0.0, ti = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const double a = w[j].real() * factors[j].real() - w[j].imag() * factors[j].imag();
            const double b = w[j].real() * factors[j].imag() + w[j].imag() * factors[j].real();
            sr += a;
            si += b;
            tr += a * field.nodes[j];
            ti += b * field.nodes[j];
        }
        const Complex line{sr, si};
        pressure[i] = field.paths[i] + beta * line;
        slope[i] = line - beta * Complex{tr, ti};
    }
}

// Differentiates the pressure at fixed beta by the squared horizontal distance and by the source
// height. Using r^2 lets a caller get the x derivative as d_rr times 2 (sx - mx), with no division
// by r when a microphone is straight below the source.
void field_source_derivatives(const FieldAtFrequency& field, Complex beta, std::span<const Complex> factors,
                              std::span<Complex> d_rr, std::span<Complex> d_zs) {
    const std::size_t n = field.nodes.size();
    for (std::size_t i = 0; i < field.microphones(); ++i) {
        Complex line_rr, line_zs;
        for (std::size_t j = 0; j < n; ++j) {
            line_rr += field.weights_drr[i * n + j] * factors[j];
            line_zs += field.weights_dzs[i * n + j] * factors[j];
        }
        d_rr[i] = field.paths_drr[i] + beta * line_rr;
        d_zs[i] = field.paths_dzs[i] + beta * line_zs;
    }
}

}  // namespace kelmo::estimate
