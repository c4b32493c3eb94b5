// The wavenumber integral of a point source above a locally reacting plane.
//
// The rigid plane's image is taken out in closed form, V - 1 = -2 k beta / (mu + k beta), and what is left
// is integrated in two pieces that carry the square-root point kappa = k in their substitution:
//     kappa = k sin(phi), 0 <= phi <= pi/2:  (kappa / mu) dkappa = k sin(phi) dphi,   mu = k cos(phi)
//     kappa = k cosh(psi), psi >= 0:         (kappa / mu) dkappa = j k cosh(psi) dpsi, mu = -j k sinh(psi)
// so that
//     p - e^{-jkR1}/R1 - e^{-jkR2}/R2
//       = -j k Int_0^{pi/2} sin(phi) J0(k r sin(phi)) (-2 beta / (cos(phi) + beta)) e^{-jk h cos(phi)} dphi
//         + k Int_0^inf cosh(psi) J0(k r cosh(psi)) (-2 beta / (beta - j sinh(psi))) e^{-k h sinh(psi)} dpsi
// with h = z + zs. Both integrands are smooth; the second carries the surface wave of a nearly reactive
// plane as a narrow peak near sinh(psi) = Im beta, which the adaptive Gauss-Kronrod rule below finds.

#include "kelmo/core/point_source_field.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace kelmo {
namespace {

using Complex = std::complex<double>;
using Integrand = std::function<Complex(double)>;

// The 15-point Kronrod rule and its embedded 7-point Gauss rule on [-1, 1] (abscissae of the positive half,
// the centre last).
constexpr std::array<double, 8> kKronrodNodes = {
    0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
    0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
    0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
    0.207784955007898467600689403773245, 0.000000000000000000000000000000000};
constexpr std::array<double, 8> kKronrodWeights = {
    0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
    0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
    0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
    0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
// Weights of the Gauss nodes, which are the Kronrod nodes 1, 3 and 5 and the centre.
constexpr std::array<double, 4> kGaussWeights = {
    0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
    0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

struct Piece {
    Complex kronrod, gauss;
};

Piece gauss_kronrod(const Integrand& f, double a, double b) {
    const double centre = 0.5 * (a + b), half = 0.5 * (b - a);
    const Complex middle = f(centre);
    Complex kronrod = kKronrodWeights[7] * middle, gauss = kGaussWeights[3] * middle;
    for (std::size_t i = 0; i < 7; ++i) {
        const double dx = half * kKronrodNodes[i];
        const Complex pair = f(centre - dx) + f(centre + dx);
        kronrod += kKronrodWeights[i] * pair;
        if (i % 2 == 1) gauss += kGaussWeights[i / 2] * pair;
    }
    return {kronrod * half, gauss * half};
}

struct Interval {
    double a = 0.0, b = 0.0;
    Complex value;
    double error = 0.0;
    bool operator<(const Interval& other) const { return error < other.error; }
};

Interval measured(const Integrand& f, double a, double b) {
    const Piece piece = gauss_kronrod(f, a, b);
    return {a, b, piece.kronrod, std::abs(piece.kronrod - piece.gauss)};
}

// The integral over [a, b], first cut into `pieces` equal parts (so that no part starts out holding many
// oscillations); then the part with the largest error is halved until the errors sum to `tolerance`. The
// Kronrod sum's own error is far below the Gauss sum's, which the difference measures.
Complex integrate(const Integrand& f, double a, double b, int pieces, double tolerance) {
    constexpr std::size_t kMostParts = 4000;
    std::vector<Interval> heap;
    double error = 0.0;
    const double step = (b - a) / pieces;
    for (int i = 0; i < pieces; ++i) {
        heap.push_back(measured(f, a + i * step, i + 1 == pieces ? b : a + (i + 1) * step));
        error += heap.back().error;
    }
    std::make_heap(heap.begin(), heap.end());
    while (error > tolerance && heap.size() < kMostParts) {
        std::pop_heap(heap.begin(), heap.end());
        const Interval worst = heap.back();
        heap.pop_back();
        const double middle = 0.5 * (worst.a + worst.b);
        for (const Interval& half : {measured(f, worst.a, middle), measured(f, middle, worst.b)}) {
            heap.push_back(half);
            std::push_heap(heap.begin(), heap.end());
            error += half.error;
        }
        error -= worst.error;
    }
    Complex sum;
    for (const Interval& part : heap) sum += part.value;
    return sum;
}

// A 15-point piece integrates a full turn of the integrand's phase far below the tolerance.
int pieces_for(double phase_span) {
    return std::clamp(static_cast<int>(std::ceil(phase_span / (2.0 * std::numbers::pi))), 1, 4096);
}

}  // namespace

std::complex<double> point_source_reflected_pressure(const FieldGeometry& at, double k,
                                                     std::complex<double> beta) {
    using namespace std::complex_literals;
    const double h = at.z + at.zs;
    const double r2 = std::hypot(at.r, h);
    const Complex image = std::polar(1.0 / r2, -k * r2);
    if (beta == 0.0) return image;
    // The pieces' Kronrod and Gauss sums agree to this, far below the image's size.
    const double tolerance = 1e-8 / r2;

    const Integrand propagating = [&](double phi) {
        const double s = std::sin(phi), c = std::cos(phi);
        return s * ::j0(k * at.r * s) * (-2.0 * beta / (c + beta)) * std::polar(1.0, -k * h * c);
    };
    const Complex below =
        integrate(propagating, 0.0, std::numbers::pi / 2.0, pieces_for(k * (at.r + h)), tolerance / k);

    // Past sinh(psi) = 40 / (k h) the evanescent waves have died away by e^-40.
    const double top = std::asinh(40.0 / std::max(k * h, 1e-9));
    const Integrand evanescent = [&](double psi) {
        const double sh = std::sinh(psi), ch = std::cosh(psi);
        return ch * ::j0(k * at.r * ch) * (-2.0 * beta / (beta - 1.0i * sh)) * std::exp(-k * h * sh);
    };
    // The surface wave's peak, where there is one, starts a piece of its own.
    const double peak = beta.imag() > 0.0 ? std::asinh(beta.imag()) : 0.0;
    const auto span = [&](double a, double b) { return k * at.r * (std::cosh(b) - std::cosh(a)) + (b - a); };
    Complex above;
    if (peak > 0.0 && peak < top) {
        above = integrate(evanescent, 0.0, peak, pieces_for(span(0.0, peak)), tolerance / k) +
                integrate(evanescent, peak, top, pieces_for(span(peak, top)), tolerance / k);
    } else {
        above = integrate(evanescent, 0.0, top, pieces_for(span(0.0, top)), tolerance / k);
    }
    return image - 1.0i * k * below + k * above;
}

std::complex<double> point_source_pressure(const FieldGeometry& at, double k, std::complex<double> beta) {
    const double r1 = std::hypot(at.r, at.z - at.zs);
    return std::polar(1.0 / r1, -k * r1) + point_source_reflected_pressure(at, k, beta);
}

}  // namespace kelmo
