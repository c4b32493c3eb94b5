/*
 * Propagates measurement errors through a linearised admittance fit into an uncertainty for the
 * absorption, and uses such an uncertainty to decide whether a band is reported. absorption_spread
 * works at one frequency and leaves branch and place_shifts at their defaults for the caller to
 * fill. expanded_uncertainty merges the parts for one frequency, while band_uncertainty starts
 * again from the unmerged parts, because they average differently across frequencies.
 * withheld_band judges the outcome, and nothing_reported_text sums up the refusals.
 */
#include "estimate/uncertainty.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "kelmo/core/acoustics.hpp"

namespace kelmo::estimate {

namespace {

// d(alpha)/d(Re beta) and d(alpha)/d(Im beta) of alpha = 4x / ((1 + x)^2 + y^2), beta = x + jy.
std::array<double, 2> absorption_gradient(Complex beta) {
    // At beta = 1 both parts are zero, because absorption peaks at 1 there: small admittance
    // errors then give no first-order spread.
    const double x = beta.real(), y = beta.imag();
    const double d = (1.0 + x) * (1.0 + x) + y * y;
    return {4.0 * (1.0 - x * x + y * y) / (d * d), -8.0 * x * y / (d * d)};
}

double quadratic(const std::array<double, 3>& g, const SourceCovariance& covariance) {
    double sum = 0.0;
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b) sum += g[a] * covariance[a][b] * g[b];
    // Rounding can take a vanishing sum slightly below zero, and the callers take a square root. A
    // NaN passes through std::max in this argument order and is not hidden as 0.
    return std::max(sum, 0.0);
}

}  // namespace

AbsorptionSpread absorption_spread(const Problem& problem, std::size_t f, const Point3& source,
                                   const FieldAtFrequency& field, const AdmittanceFit& fit,
                                   const SourceCovariance& covariance, FitScratch& scratch) {
    const std::span<const Complex> p = problem.p[f];
    const std::size_t count = p.size();
    scratch.size_for(count);
    node_factors(field, fit.beta, scratch.factors);
    field_pressures(field, fit.beta, scratch.factors, scratch.model, scratch.slope);
    double n11 = 0.0, n22 = 0.0, misfit = 0.0;
    Complex n12;
    for (std::size_t i = 0; i < count; ++i) {
        // g and h are the Jacobian's two columns, for the amplitude fit.a and for the admittance;
        // n11, n22 and n12 build J^H J from them.
        const Complex g = scratch.model[i], h = fit.a * scratch.slope[i];
        n11 += std::norm(g);
        n22 += std::norm(h);
        n12 += std::conj(g) * h;
        misfit += std::norm(p[i] - fit.a * g);
    }
    const double det = n11 * n22 - std::norm(n12);
    // The determinant reaches zero when the columns are parallel, so amplitude and admittance
    // cannot be separated; the negated test catches NaN too. With two microphones or fewer, the
    // unsigned divisor count - 2 below would be zero or wrap round.
    if (!(det > 0.0) || count <= 2) return {problem.frequencies[f], INFINITY, INFINITY, INFINITY, {}};
    // The admittance's row of (J^H J)^-1 J^H: u_i = (-conj(n12) conj(g_i) + n11 conj(h_i)) / det.
    std::vector<Complex> u(count);
    double white = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        u[i] =
            (-std::conj(n12) * std::conj(scratch.model[i]) + n11 * std::conj(fit.a * scratch.slope[i])) / det;
        white += std::norm(u[i]);
    }
    const double disturbance_rms = problem.disturbance[f];
    double diffuse = 0.0;
    if (disturbance_rms > 0.0)
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t j = 0; j < count; ++j) {
                const auto& a = problem.mics[i];
                const auto& b = problem.mics[j];
                const double kd = field.k * std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
                // The pairs with i == j have kd = 0, where sin(kd) / kd would be 0 / 0; its limit
                // is 1.
                const double coherence = kd < 1e-9 ? 1.0 : std::sin(kd) / kd;
                // Pairs (i, j) and (j, i) contribute complex conjugates, so the imaginary parts
                // cancel and the real part suffices.
                diffuse += coherence * std::real(u[i] * std::conj(u[j]));
            }
    // d(alpha) = Re(c d(beta)) with c = a_x - j a_y, and for a circular disturbance
    // Var(Re(c d(beta))) = |c|^2 E|d(beta)|^2 / 2.
    const auto [a_x, a_y] = absorption_gradient(fit.beta);
    const double c2 = a_x * a_x + a_y * a_y;
    const double misfit_variance = misfit / static_cast<double>(count - 2);
    AbsorptionSpread spread{problem.frequencies[f],
                            std::sqrt(0.5 * c2 * misfit_variance * white),
                            std::sqrt(0.5 * c2 * disturbance_rms * disturbance_rms * std::max(diffuse, 0.0)),
                            0.0,
                            {}};

    // The source's part: d(beta) = -H^-1 C d(source) in (Re beta, Im beta).
    const Linearised linear = linearise(problem, f, source, field, fit.beta, scratch);
    const double hdet = linear.h[0][0] * linear.h[1][1] - linear.h[0][1] * linear.h[1][0];
    if (hdet > 0.0)
        for (std::size_t c = 0; c < 3; ++c) {
            const double re = -(linear.h[1][1] * linear.c[0][c] - linear.h[0][1] * linear.c[1][c]) / hdet;
            const double im = -(-linear.h[1][0] * linear.c[0][c] + linear.h[0][0] * linear.c[1][c]) / hdet;
            // The signed gradient is kept beside its spread because band_uncertainty averages it
            // over frequencies before applying the covariance.
            spread.source_gradient[c] = a_x * re + a_y * im;
        }
    spread.source = std::sqrt(quadratic(spread.source_gradient, covariance));
    return spread;
}

double branch_allowance(const Problem& problem, std::size_t f) {
    const double rms = problem.disturbance[f];
    if (!(rms > 0.0) || !(problem.energy[f] > 0.0)) return 0.0;
    // What a disturbance lowers the best's cost by below the truth's: its part along the model's two complex
    // unknowns, 2 rms^2 on average, taken at the coverage; never more than the disturbance's whole energy.
    const double share = std::min(kCoverage * kCoverage * 2.0, static_cast<double>(problem.p[f].size()));
    // With eight microphones the share is 8, since 2.5^2 * 2 = 12.5 exceeds it; an RMS of 0.1 and
    // an energy of 4 then allow 8 * 0.01 / 4 = 0.02.
    return share * rms * rms / problem.energy[f];
}

double branch_spread(Complex best, std::span<const AdmittanceFit> rivals) {
    // For a best of 1 and a rival of 3 the absorptions are 1 and 12 / 16 = 0.75, a spread of 0.25.
    // No rivals give 0.
    const auto absorption = [](Complex beta) { return 4.0 * beta.real() / std::norm(1.0 + beta); };
    double spread = 0.0;
    for (const AdmittanceFit& rival : rivals)
        spread = std::max(spread, std::abs(absorption(rival.beta) - absorption(best)));
    return spread;
}

double expanded_uncertainty(const AbsorptionSpread& spread) {
    double places = 0.0;
    for (double shift : spread.place_shifts) places += shift * shift;
    if (!spread.place_shifts.empty()) places /= static_cast<double>(spread.place_shifts.size());
    // Both terms describe the same error of the source's place, one linearised and one from trial
    // places, so the larger variance is taken; their sum would count it twice.
    const double source = std::max(spread.source * spread.source, places);
    // The branch stays outside the coverage factor: misfit 0.03 and disturbance 0.04 give 2.5 *
    // 0.05 = 0.125, and a branch of 0.3 raises that to 0.325.
    return std::hypot(kCoverage * std::sqrt(spread.misfit * spread.misfit +
                                            spread.disturbance * spread.disturbance + source),
                      spread.branch);
}

double band_uncertainty(std::span<const AbsorptionSpread> members, const SourceCovariance& covariance,
                        std::optional<double> lowest_resolved_hz) {
    if (members.empty()) return INFINITY;
    // Two periods of the lowest resolved frequency fit in the window.
    const double window_s = lowest_resolved_hz && *lowest_resolved_hz > 0.0 ? 2.0 / *lowest_resolved_hz : 0.0;
    double independent = 0.0, shared = 0.0, branch = 0.0;
    std::array<double, 3> gradient{};
    for (const AbsorptionSpread& m : members) {
        independent += m.misfit * m.misfit;
        branch += m.branch;
        for (std::size_t a = 0; a < 3; ++a) gradient[a] += m.source_gradient[a];
        for (const AbsorptionSpread& other : members) {
            const double apart = std::abs(m.frequency_hz - other.frequency_hz);
            // With a lowest resolved frequency of 100 Hz the window is 0.02 s: members 25 Hz apart
            // correlate by 0.5, those 50 Hz or more apart not at all. The inner loop also meets m
            // itself, at correlation 1.
            const double correlation = window_s > 0.0 ? std::max(0.0, 1.0 - apart * window_s) : 1.0;
            shared += correlation * m.disturbance * other.disturbance;
        }
    }
    const double n = static_cast<double>(members.size());
    // Averaging signed gradients first lets frequencies that a source error pushes opposite ways
    // cancel, which adding their variances would miss.
    for (double& g : gradient) g /= n;
    // The band's mean moved with the source to each of its plausible places: the linearised part holds near
    // the fitted place only.
    const std::size_t places = members.front().place_shifts.size();
    double moved = 0.0;
    for (std::size_t k = 0; k < places; ++k) {
        double mean = 0.0;
        // Index k must mean the same place in each member, as the shifts are averaged across
        // frequencies before squaring; a member with a shorter list adds zero.
        for (const AbsorptionSpread& m : members) mean += k < m.place_shifts.size() ? m.place_shifts[k] : 0.0;
        mean /= n;
        moved += mean * mean / static_cast<double>(places);
    }
    const double source = std::max(quadratic(gradient, covariance), moved);
    return std::hypot(kCoverage * std::sqrt((independent + shared) / (n * n) + source), branch / n);
}

std::optional<WithheldBand> withheld_band(double centre_hz, double value, double uncertainty,
                                          std::optional<double> lowest_resolved_hz) {
    if (lowest_resolved_hz && centre_hz / kThirdOctaveBandFactor < *lowest_resolved_hz)
        return WithheldBand{centre_hz, WithheldReason::Unresolved, value, uncertainty,
                            fmt::format("The {:g} Hz band lies below {:.0f} Hz, the lowest frequency this "
                                        "measurement can keep apart from the room's reflections.",
                                        centre_hz, *lowest_resolved_hz)};
    // Written as a negated <= so that a NaN uncertainty is withheld as well.
    if (!(uncertainty <= kMaxReportedUncertainty))
        return WithheldBand{
            centre_hz, WithheldReason::Uncertain, value, uncertainty,
            fmt::format("The {:g} Hz band's absorption is uncertain by \u00b1{:.2f}, more than "
                        "the \u00b1{:.2f} a reported band may be.",
                        centre_hz, uncertainty, kMaxReportedUncertainty)};
    // A small excursion is accepted as error: with an uncertainty of 0.1 a value of 1.08 passes
    // and 1.12 is withheld.
    if (value < -uncertainty || value > 1.0 + uncertainty)
        return WithheldBand{
            centre_hz, WithheldReason::OutOfRange, value, uncertainty,
            fmt::format("The {:g} Hz band's absorption {:.2f} lies outside 0 to 1 by more than "
                        "its uncertainty of \u00b1{:.2f}.",
                        centre_hz, value, uncertainty)};
    return std::nullopt;
}

std::string nothing_reported_text(std::span<const WithheldBand> withheld) {
    if (withheld.empty()) return "The measurement holds no frequency inside the analysis range.";
    // Without the loudspeaker's place no band can rest on anything: its reason is the whole answer.
    for (const WithheldBand& band : withheld)
        if (band.reason == WithheldReason::Unplaced) return band.text;
    const bool unresolved = std::all_of(withheld.begin(), withheld.end(), [](const WithheldBand& band) {
        return band.reason == WithheldReason::Unresolved;
    });
    // The text reads from low to high only if the bands arrive in ascending order.
    const std::string range =
        fmt::format("from {:g} to {:g} Hz", withheld.front().centre_hz, withheld.back().centre_hz);
    if (unresolved)
        return fmt::format(
            "No band {} can be estimated: they all lie below what this measurement can keep apart "
            "from the room's reflections.",
            range);
    return fmt::format(
        "No band {} could be estimated reliably: the room's reflections or noise disturb the "
        "measurement too much. Measure again with the loudspeaker closer to the array or in a "
        "quieter, less reverberant place.",
        range);
}

}  // namespace kelmo::estimate
