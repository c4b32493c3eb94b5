// The impedance estimate's artifact and its one-third-octave bands.

#include <cmath>

#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/estimate/surface_impedance.hpp"

namespace kelmo {
namespace {

// Keeps length and order, so arrays made from parallel vectors still match index by index.
json::Value numbers(const std::vector<double>& values) {
    json::Array array;
    array.reserve(values.size());
    for (double v : values) array.emplace_back(v);
    return array;
}

}  // namespace

std::string_view withheld_reason_name(WithheldReason reason) {
    switch (reason) {
        case WithheldReason::Unresolved:
            return "unresolved";
        case WithheldReason::Uncertain:
            return "uncertain";
        case WithheldReason::OutOfRange:
            return "out_of_range";
        case WithheldReason::Unplaced:
            return "unplaced";
    }
    // Reached only by a value outside the four enumerators, which is then reported as uncertain.
    return "uncertain";
}

// Averages the values whose frequencies fall in each nominal one-third-octave band. The two
// returned vectors run in parallel, centre by centre, and can be shorter than the nominal list, so
// a caller must pair them by index and not assume a fixed band position.
std::pair<std::vector<double>, std::vector<double>> third_octave_means(const std::vector<double>& freq,
                                                                       const std::vector<double>& values) {
    std::vector<double> centres, means;
    for (double centre : kNominalThirdOctaveCenters) {
        double sum = 0.0;
        int count = 0;
        for (std::size_t k = 0; k < freq.size() && k < values.size(); ++k) {
            // Both band edges are inclusive. A non-finite value is skipped so that it cannot spoil
            // the whole mean: 0.2, NaN and 0.4 in one band give a sum of 0.6 over a count of 2,
            // hence 0.3.
            if (freq[k] < centre / kThirdOctaveBandFactor || freq[k] > centre * kThirdOctaveBandFactor ||
                !std::isfinite(values[k]))
                continue;
            sum += values[k];
            ++count;
        }
        // A band without a usable value is left out, which also avoids dividing zero by zero.
        if (count == 0) continue;
        centres.push_back(centre);
        means.push_back(sum / count);
    }
    return {centres, means};
}

// Lays the estimate out as a JSON object. The one-third-octave figures are copied from the
// estimate as they stand, not averaged again from the narrow-band ones, so they must be filled in
// before this call.
json::Value impedance_artifact(const ImpedanceEstimate& estimate) {
    json::Object artifact;
    artifact["freq"] = numbers(estimate.freq);
    artifact["impedance_est"] =
        json::Object{{"real", numbers(estimate.zeta_real)}, {"imag", numbers(estimate.zeta_imag)}};
    artifact["absorption_est"] = numbers(estimate.absorption);
    artifact["absorption_uncertainty"] = numbers(estimate.absorption_uncertainty);
    artifact["absorption_est_1_3_oct"] =
        json::Object{{"freq", numbers(estimate.third_octave_freq)},
                     {"values", numbers(estimate.third_octave_absorption)},
                     {"uncertainty", numbers(estimate.third_octave_uncertainty)}};
    json::Array excluded;
    for (const WithheldBand& band : estimate.excluded)
        excluded.emplace_back(json::Object{{"freq", band.centre_hz},
                                           {"reason", std::string(withheld_reason_name(band.reason))},
                                           {"text", band.text}});
    artifact["excluded"] = std::move(excluded);
    artifact["residual"] = numbers(estimate.residual);
    artifact["source_position"] = numbers({estimate.source.begin(), estimate.source.end()});
    return artifact;
}

}  // namespace kelmo
