// The impedance estimate's artifact and the small acoustic helpers around it.

#include <cmath>

#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/surface_impedance.hpp"

namespace kelmo {
namespace {

json::Value numbers(const std::vector<double>& values) {
    json::Array array;
    array.reserve(values.size());
    for (double v : values) array.emplace_back(v);
    return array;
}

}  // namespace

double speed_of_sound_m_s(double temperature) {
    // Temperatures above 150 are absolute (the result file's 290.75 is 17.6 degrees Celsius).
    const double celsius = temperature > 150.0 ? temperature - 273.15 : temperature;
    // At 20 degrees Celsius this is 331.3 * sqrt(1.0732), about 343.2 m/s. A value at or below 150
    // is taken as Celsius as it stands, and one below -273.15 gives NaN.
    return 331.3 * std::sqrt(1.0 + celsius / 273.15);
}

double normal_incidence_absorption(std::complex<double> zeta) {
    // One minus the squared magnitude of the reflection factor: a zeta of 1 reflects nothing and
    // gives 1, and a zeta of 3 gives 1 - (2/4)^2 = 0.75.
    return 1.0 - std::norm((zeta - 1.0) / (zeta + 1.0));
}

std::pair<std::vector<double>, std::vector<double>> third_octave_means(const std::vector<double>& freq,
                                                                       const std::vector<double>& values) {
    std::vector<double> centres, means;
    for (double centre : kNominalThirdOctaveCenters) {
        double sum = 0.0;
        int count = 0;
        for (std::size_t k = 0; k < freq.size() && k < values.size(); ++k) {
            // Both band edges are inclusive. A value that is not finite is left out, since one NaN
            // would spoil the mean of its whole band.
            if (freq[k] < centre / kThirdOctaveBandFactor || freq[k] > centre * kThirdOctaveBandFactor ||
                !std::isfinite(values[k]))
                continue;
            sum += values[k];
            ++count;
        }
        // A band without a usable value is dropped from both lists, so they stay parallel but may
        // be shorter than the nominal centres.
        if (count == 0) continue;
        centres.push_back(centre);
        means.push_back(sum / count);
    }
    return {centres, means};
}

json::Value impedance_artifact(const ImpedanceEstimate& estimate) {
    json::Object artifact;
    artifact["freq"] = numbers(estimate.freq);
    artifact["impedance_est"] =
        json::Object{{"real", numbers(estimate.zeta_real)}, {"imag", numbers(estimate.zeta_imag)}};
    artifact["absorption_est"] = numbers(estimate.absorption);
    artifact["absorption_est_1_3_oct"] = json::Object{{"freq", numbers(estimate.third_octave_freq)},
                                                      {"values", numbers(estimate.third_octave_absorption)}};
    artifact["residual"] = numbers(estimate.residual);
    // The braces build a vector from the iterator range, as iterators do not convert to double.
    artifact["source_position"] = numbers({estimate.source.begin(), estimate.source.end()});
    return artifact;
}

}  // namespace kelmo
