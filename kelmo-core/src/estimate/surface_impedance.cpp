// The estimate's course: the source placed on the clean frequencies, then every frequency's admittance from
// its own starts at that source, its uncertainty, and the bands that can be reported.

#include "kelmo/core/estimate/surface_impedance.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "estimate/uncertainty.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/estimate/problem.hpp"
#include "kelmo/core/estimate/source_check.hpp"
#include "kelmo/core/estimate/source_fit.hpp"

namespace kelmo {
namespace {

using estimate::Complex;

// The shares of the work, as they are measured on a whole grid: the source's first place, its fit, and every
// frequency's own fit.
constexpr double kSearchShare = 0.04, kSourceShare = 0.14, kCheckShare = 0.12, kFrequencyShare = 0.7;
// The most frequencies that place the source.
constexpr std::size_t kSourceFrequencies = 32;
// A fit that has not settled in this many steps is sliding down a valley that leads away from the array
// (a tail drawing it off), and the check then judges where it got to; the steps are what a job's time goes
// to.
constexpr int kMostSourceIterations = 100;

// Progress over the phases of the estimate, and the stop.
class Progress {
  public:
    explicit Progress(const EstimateControl& control) : control_(control) {}

    // The checkpoint of a phase that starts at `begin` of the whole and takes `share` of it.
    estimate::Checkpoint phase(double begin, double share) {
        return
            [this, begin, share](double done) { return report(begin + share * std::clamp(done, 0.0, 1.0)); };
    }

    bool report(double done) {
        if (control_.stop_requested && control_.stop_requested()) return false;
        done = std::max(done, reported_);
        reported_ = done;
        if (control_.on_progress) control_.on_progress(done);
        return true;
    }

  private:
    const EstimateControl& control_;
    double reported_ = 0.0;
};

struct FrequencyResult {
    estimate::AdmittanceFit fit;
    estimate::AbsorptionSpread spread;
    double absorption = 0.0;
};

double absorption_of(Complex beta) {
    return 4.0 * beta.real() / std::norm(1.0 + beta);
}

bool inside(double f, const ImpedanceJob& job) {
    return (!job.report_min_hz || f >= *job.report_min_hz) && (!job.report_max_hz || f <= *job.report_max_hz);
}

// A band is one the job asks for when its centre lies inside the job's bounds: bounds of 125 Hz to 4 kHz ask
// for the bands from 125 Hz to 4 kHz, and a band only grazed by them, as 5 kHz by a bound of 4.5 kHz, is no
// band of the job's. Its value would be the mean of the sliver the bounds leave, not the band's absorption.
bool band_asked(double centre, const ImpedanceJob& job) {
    return inside(centre, job);
}

bool in_some_band(double hz) {
    return std::any_of(
        std::begin(kNominalThirdOctaveCenters), std::end(kNominalThirdOctaveCenters), [hz](double centre) {
            return hz >= centre / kThirdOctaveBandFactor && hz <= centre * kThirdOctaveBandFactor;
        });
}

// Every frequency from its own starts at the source found: no answer of a neighbour decides its branch.
// Nullopt when stopped.
std::optional<std::vector<FrequencyResult>> fit_every_frequency(const estimate::Problem& problem,
                                                                const estimate::SourceFit& source,
                                                                std::span<const Point3> plausible,
                                                                const estimate::Checkpoint& checkpoint) {
    const auto placements = estimate::placements_for(problem, source.source);
    std::vector<std::vector<estimate::Placement>> elsewhere;
    for (const Point3& place : plausible) elsewhere.push_back(estimate::placements_for(problem, place));
    estimate::FieldAtFrequency field, other;
    estimate::FitScratch scratch;
    std::vector<FrequencyResult> results;
    const std::size_t count = problem.frequencies.size();
    for (std::size_t f = 0; f < count; ++f) {
        estimate::prepare_field(problem.k[f], source.source[2], placements, true, field);
        FrequencyResult result;
        const auto minima = estimate::fit_admittance_minima(field, problem.p[f], problem.energy[f],
                                                            estimate::branch_allowance(problem, f), scratch);
        result.fit = minima.best;
        result.spread = estimate::absorption_spread(problem, f, source.source, field, result.fit,
                                                    source.covariance, scratch);
        result.spread.branch = estimate::branch_spread(result.fit.beta, minima.rivals);
        result.absorption = absorption_of(result.fit.beta);
        // The same frequency with the source at each of its plausible places: what the source's own
        // uncertainty does to the absorption, however far from linear.
        for (std::size_t k = 0; k < plausible.size(); ++k) {
            estimate::prepare_field(problem.k[f], plausible[k][2], elsewhere[k], false, other);
            const auto there =
                estimate::refine_admittance(other, problem.p[f], problem.energy[f], result.fit.beta, scratch);
            result.spread.place_shifts.push_back(absorption_of(there.beta) - result.absorption);
        }
        results.push_back(result);
        if (!checkpoint(static_cast<double>(f + 1) / static_cast<double>(count))) return std::nullopt;
    }
    return results;
}

// The bands inside the report bounds into `estimate`, each reported or withheld as a whole. Per frequency,
// whether its band is reported.
std::vector<bool> add_bands(const ImpedanceJob& job, const estimate::Problem& problem,
                            const std::vector<FrequencyResult>& results, const estimate::SourceFit& source,
                            ImpedanceEstimate& estimate) {
    const std::size_t count = problem.frequencies.size();
    std::vector<bool> withheld(count, false), reported(count, false);
    for (double centre : kNominalThirdOctaveCenters) {
        if (!band_asked(centre, job)) continue;
        std::vector<estimate::AbsorptionSpread> members;
        std::vector<std::size_t> indices;
        double sum = 0.0;
        for (std::size_t f = 0; f < count; ++f) {
            const double hz = problem.frequencies[f];
            if (!inside(hz, job) || hz < centre / kThirdOctaveBandFactor ||
                hz > centre * kThirdOctaveBandFactor)
                continue;
            members.push_back(results[f].spread);
            indices.push_back(f);
            sum += results[f].absorption;
        }
        if (indices.empty()) continue;
        const double value = sum / static_cast<double>(indices.size());
        const double uncertainty =
            estimate::band_uncertainty(members, source.covariance, job.lowest_resolved_hz);
        if (auto band = estimate::withheld_band(centre, value, uncertainty, job.lowest_resolved_hz)) {
            for (std::size_t f : indices) withheld[f] = true;
            estimate.excluded.push_back(std::move(*band));
            continue;
        }
        for (std::size_t f : indices) reported[f] = true;
        estimate.third_octave_freq.push_back(centre);
        estimate.third_octave_absorption.push_back(value);
        estimate.third_octave_uncertainty.push_back(uncertainty);
    }
    for (std::size_t f = 0; f < count; ++f) reported[f] = reported[f] && !withheld[f];
    return reported;
}

// The frequencies of the reported bands into `estimate`.
void add_frequencies(const estimate::Problem& problem, const std::vector<FrequencyResult>& results,
                     const std::vector<bool>& reported, ImpedanceEstimate& estimate) {
    for (std::size_t f = 0; f < results.size(); ++f) {
        if (!reported[f]) continue;
        const FrequencyResult& result = results[f];
        // zeta = 1 / beta; a fit that lands exactly on the rigid floor reports a very large real impedance.
        const Complex zeta = std::abs(result.fit.beta) > 0.0 ? 1.0 / result.fit.beta : Complex{1e12, 0.0};
        estimate.freq.push_back(problem.frequencies[f]);
        estimate.zeta_real.push_back(zeta.real());
        estimate.zeta_imag.push_back(zeta.imag());
        estimate.absorption.push_back(result.absorption);
        estimate.absorption_uncertainty.push_back(estimate::expanded_uncertainty(result.spread));
        estimate.residual.push_back(std::sqrt(std::max(result.fit.cost, 0.0)));
    }
}

// Every band inside the report bounds withheld for one reason: the source the bands would rest on.
void withhold_every_band(const ImpedanceJob& job, const estimate::Problem& problem, const std::string& why,
                         ImpedanceEstimate& estimate) {
    for (double centre : kNominalThirdOctaveCenters) {
        if (!band_asked(centre, job)) continue;
        const bool held = std::any_of(problem.frequencies.begin(), problem.frequencies.end(), [&](double hz) {
            return inside(hz, job) && hz >= centre / kThirdOctaveBandFactor &&
                   hz <= centre * kThirdOctaveBandFactor;
        });
        if (held) estimate.excluded.push_back({centre, WithheldReason::Unplaced, NAN, NAN, why});
    }
}

// The source fitted and checked against the measurement's own evidence; when the evidence rules it out,
// fitted again from where the direct sound's arrival times put it, or from a place along their direction
// that explains the measurement better. Nullopt when stopped.
struct CheckedSource {
    estimate::SourceFit fit;
    estimate::SourceCheck check;
};
std::optional<CheckedSource> checked_source(const ImpedanceJob& job, const estimate::Problem& problem,
                                            std::span<const std::size_t> chosen, const Point3& start,
                                            Progress& progress) {
    const int most = std::min(job.epochs, kMostSourceIterations);
    const auto arrivals = estimate::place_from_arrivals(problem);
    const auto fit =
        estimate::fit_source(problem, chosen, start, most, progress.phase(kSearchShare, kSourceShare));
    if (!fit) return std::nullopt;
    const double check_begin = kSearchShare + kSourceShare;
    // A second fit is the exception: the first check takes most of the share.
    auto check = estimate::check_source(problem, chosen, *fit, arrivals,
                                        progress.phase(check_begin, 0.8 * kCheckShare));
    if (!check) return std::nullopt;
    if (!check->refused || !arrivals) return CheckedSource{*fit, std::move(*check)};
    const auto again =
        estimate::fit_source(problem, chosen, check->instead.value_or(arrivals->place), most,
                             progress.phase(check_begin + 0.8 * kCheckShare, 0.1 * kCheckShare));
    if (!again) return std::nullopt;
    auto second = estimate::check_source(problem, chosen, *again, arrivals,
                                         progress.phase(check_begin + 0.9 * kCheckShare, 0.1 * kCheckShare));
    if (!second) return std::nullopt;
    // The first refusal's words say what went wrong where a second fit could not mend it.
    if (second->refused) second->refused = check->refused;
    return CheckedSource{*again, std::move(*second)};
}

}  // namespace

Result<ImpedanceEstimate> estimate_surface_bands(const ImpedanceJob& job, const EstimateControl& control) {
    const estimate::Frame frame = TRY(estimate::surface_frame(job));
    const estimate::Problem problem = TRY(estimate::prepare_problem(job, frame));
    Progress progress(control);
    if (!progress.report(0.0)) return fail_cancelled();
    // Bounds that hold no band's frequency leave nothing to fit for.
    if (std::none_of(problem.frequencies.begin(), problem.frequencies.end(),
                     [&](double hz) { return inside(hz, job) && in_some_band(hz); })) {
        progress.report(1.0);
        return ImpedanceEstimate{};
    }

    const auto chosen = estimate::source_frequencies(problem, kSourceFrequencies);
    const auto start = estimate::initial_source(problem, chosen, progress.phase(0.0, kSearchShare));
    if (!start) return fail_cancelled();
    const auto checked = checked_source(job, problem, chosen, *start, progress);
    if (!checked) return fail_cancelled();
    const estimate::SourceFit* source = &checked->fit;
    ImpedanceEstimate estimate;
    estimate.source = frame.to_job(source->source);
    if (checked->check.refused) {
        withhold_every_band(job, problem, *checked->check.refused, estimate);
        progress.report(1.0);
        return estimate;
    }
    const auto results = fit_every_frequency(problem, *source, checked->check.plausible,
                                             progress.phase(1.0 - kFrequencyShare, kFrequencyShare));
    if (!results) return fail_cancelled();

    const auto reported = add_bands(job, problem, *results, *source, estimate);
    add_frequencies(problem, *results, reported, estimate);
    progress.report(1.0);
    return estimate;
}

std::optional<std::string> nothing_reported(const ImpedanceEstimate& estimate) {
    if (!estimate.third_octave_freq.empty()) return std::nullopt;
    return estimate::nothing_reported_text(estimate.excluded);
}

Result<ImpedanceEstimate> estimate_surface_impedance(const ImpedanceJob& job,
                                                     const EstimateControl& control) {
    ImpedanceEstimate estimate = TRY(estimate_surface_bands(job, control));
    if (auto why = nothing_reported(estimate)) return fail(std::move(*why));
    return estimate;
}

}  // namespace kelmo
