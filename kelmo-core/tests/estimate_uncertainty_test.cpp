#include "estimate/uncertainty.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "exact_field_jobs.hpp"
#include "kelmo/core/acoustics.hpp"

namespace kelmo {
namespace {

TEST(WithheldBands, FollowTheReportingRules) {
    struct Case {
        double centre, value, uncertainty;
        std::optional<double> lowest;
        std::optional<WithheldReason> reason;
    };
    const Case cases[] = {
        {1000.0, 0.5, 0.05, std::nullopt, std::nullopt},
        {1000.0, 0.5, 0.09, std::nullopt, std::nullopt},  // at the bound
        {1000.0, 0.5, 0.1, std::nullopt, WithheldReason::Uncertain},
        {1000.0, 0.5, NAN, std::nullopt, WithheldReason::Uncertain},
        {1000.0, 1.04, 0.05, std::nullopt, std::nullopt},  // above one by less than its uncertainty
        {1000.0, 1.2, 0.05, std::nullopt, WithheldReason::OutOfRange},
        {1000.0, -0.2, 0.08, std::nullopt, WithheldReason::OutOfRange},
        {1000.0, -0.05, 0.08, std::nullopt, std::nullopt},
        // A band whose lower edge lies below the lowest resolved frequency, whatever its value.
        {630.0, 0.5, 0.01, 600.0, WithheldReason::Unresolved},
        {800.0, 0.5, 0.01, 600.0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto band = estimate::withheld_band(c.centre, c.value, c.uncertainty, c.lowest);
        ASSERT_EQ(band.has_value(), c.reason.has_value())
            << c.centre << " " << c.value << " " << c.uncertainty;
        if (band) {
            EXPECT_EQ(band->reason, *c.reason) << c.centre << " " << c.value << " " << c.uncertainty;
        }
    }
    EXPECT_EQ(
        estimate::withheld_band(125.0, 0.4, 0.23, std::nullopt)->text,
        "The 125 Hz band's absorption is uncertain by \u00b10.23, more than the \u00b10.09 a reported band "
        "may be.");
}

testing::ExactFieldSetup setup_of(double distance, double elevation) {
    testing::ExactFieldSetup setup;
    setup.distance_m = distance;
    setup.elevation_deg = elevation;
    setup.frequency_count = 1000;
    return setup;
}

TEST(EstimateUncertainty, TheRoomsDeclaredDisturbanceCoversWhatItDoesToTheAbsorption) {
    // A diffuse disturbance 20 dB below the pressures, like the room's tail a window leaves: coherent over a
    // small array at low frequencies, where it hides in the fit and its misfit barely shows it. Declared, as
    // the node declares it, every reported band lies within its uncertainty; without it, the misfit alone
    // would claim the low bands far better known than they are.
    const auto setup = setup_of(1.0, 30.0);
    const ImpedanceJob clean = testing::exact_field_job(setup);
    const auto [centres, truth] = testing::true_band_absorption(clean, setup.layer);
    const auto declared =
        estimate_surface_impedance(testing::with_diffuse_disturbance(clean, 20.0, 5, true), {});
    const auto hidden =
        estimate_surface_impedance(testing::with_diffuse_disturbance(clean, 20.0, 5, false), {});
    ASSERT_TRUE(declared) << declared.error().message();
    ASSERT_TRUE(hidden) << hidden.error().message();
    ASSERT_GE(declared->third_octave_freq.size(), 6u);
    for (std::size_t b = 0; b < declared->third_octave_freq.size(); ++b) {
        const double centre = declared->third_octave_freq[b];
        const auto at =
            static_cast<std::size_t>(std::find(centres.begin(), centres.end(), centre) - centres.begin());
        const double error = std::abs(declared->third_octave_absorption[b] - truth[at]);
        EXPECT_LE(error, declared->third_octave_uncertainty[b]) << centre << " Hz";
        std::printf("%g Hz: error %.3f, uncertainty %.3f\n", centre, error,
                    declared->third_octave_uncertainty[b]);
    }
    const auto uncertainty_at = [](const ImpedanceEstimate& e, double centre) {
        const auto at = std::find(e.third_octave_freq.begin(), e.third_octave_freq.end(), centre);
        if (at != e.third_octave_freq.end())
            return e.third_octave_uncertainty[static_cast<std::size_t>(at - e.third_octave_freq.begin())];
        for (const auto& band : e.excluded)
            if (band.centre_hz == centre) return band.uncertainty;
        return std::numeric_limits<double>::quiet_NaN();
    };
    for (double centre : {250.0, 400.0, 630.0}) {
        EXPECT_GT(uncertainty_at(*declared, centre), 2.0 * uncertainty_at(*hidden, centre)) << centre;
        std::printf("%g Hz: uncertainty %.3f declared, %.3f from the misfit alone\n", centre,
                    uncertainty_at(*declared, centre), uncertainty_at(*hidden, centre));
    }
    // And the misfit alone is wrong: somewhere it reports a band further off than it claims.
    int overstated = 0;
    for (std::size_t b = 0; b < hidden->third_octave_freq.size(); ++b) {
        const auto at = static_cast<std::size_t>(
            std::find(centres.begin(), centres.end(), hidden->third_octave_freq[b]) - centres.begin());
        if (std::abs(hidden->third_octave_absorption[b] - truth[at]) > hidden->third_octave_uncertainty[b])
            ++overstated;
    }
    EXPECT_GE(overstated, 1);
}

TEST(EstimateUncertainty, WhatAWindowLeavesOfTheTailIsCoveredBandByBand) {
    // The tail's part under a 7.2 ms window, 15 dB below the pressures, the window's lowest resolved
    // frequency (278 Hz) declared: each reported band lies within its uncertainty, and the high bands, whose
    // width holds several independent pieces of that disturbance, are reported.
    const auto setup = setup_of(0.6, 45.0);
    const ImpedanceJob clean = testing::exact_field_job(setup);
    const auto [centres, truth] = testing::true_band_absorption(clean, setup.layer);
    for (std::uint64_t seed : {3, 4}) {
        const auto estimate =
            estimate_surface_impedance(testing::with_windowed_tail(clean, 15.0, 7.2e-3, seed), {});
        ASSERT_TRUE(estimate) << estimate.error().message();
        for (std::size_t b = 0; b < estimate->third_octave_freq.size(); ++b) {
            const double centre = estimate->third_octave_freq[b];
            const auto at =
                static_cast<std::size_t>(std::find(centres.begin(), centres.end(), centre) - centres.begin());
            const double error = std::abs(estimate->third_octave_absorption[b] - truth[at]);
            EXPECT_LE(error, estimate->third_octave_uncertainty[b]) << centre << " Hz, seed " << seed;
            std::printf("seed %d, %g Hz: error %.3f, uncertainty %.3f\n", static_cast<int>(seed), centre,
                        error, estimate->third_octave_uncertainty[b]);
        }
        EXPECT_EQ(estimate->third_octave_freq.back(), 4000.0);
        EXPECT_LE(estimate->third_octave_freq.front(), 1600.0);
    }
}

TEST(EstimateUncertainty, AnotherAdmittanceTheDisturbanceCouldHaveMadeTheBestIsWithheld) {
    // A 30 kPa s/m2, 25 mm layer whose 400 Hz band the room moved towards another admittance: there the
    // pressures lie past the middle between the layer's field and that of zeta = 0.45 - 0.24j, and the job
    // declares the disturbance's size, as the node declares the tail it measured. The fit lands near the
    // other admittance, where the linearisation sees a narrow valley (it claimed 0.95 +- 0.06 against the
    // layer's 0.16); the layer's own lies within the disturbance of it, so the band is withheld, while every
    // clean band is still reported.
    testing::ExactFieldSetup setup;
    setup.layer = {30000.0, 0.025};
    ImpedanceJob job = testing::exact_field_job(setup);
    testing::ExactFieldSetup other = setup;
    other.impedance = [](double, double) { return std::complex<double>(0.45, -0.24); };
    const ImpedanceJob moved = testing::exact_field_job(other);
    const auto [centres, truth] = testing::true_band_absorption(job, setup.layer);
    constexpr double kTowards = 0.6;
    const double low = 400.0 / kThirdOctaveBandFactor, high = 400.0 * kThirdOctaveBandFactor;
    job.disturbance.assign(job.frequencies.size(), 0.0);
    for (std::size_t f = 0; f < job.frequencies.size(); ++f) {
        if (job.frequencies[f] < low || job.frequencies[f] > high) continue;
        // The other admittance's field at its best amplitude for the layer's pressures, and the data moved
        // past the middle towards it.
        std::complex<double> mp;
        double mm = 0.0;
        for (std::size_t i = 0; i < job.pressures.size(); ++i) {
            mp += std::conj(moved.pressures[i][f]) * job.pressures[i][f];
            mm += std::norm(moved.pressures[i][f]);
        }
        double difference = 0.0;
        for (std::size_t i = 0; i < job.pressures.size(); ++i) {
            const auto towards = kTowards * (mp / mm * moved.pressures[i][f] - job.pressures[i][f]);
            difference += std::norm(towards);
            job.pressures[i][f] += towards;
        }
        job.disturbance[f] = std::sqrt(difference / static_cast<double>(job.pressures.size()));
    }
    const auto estimate = estimate_surface_impedance(job, {});
    ASSERT_TRUE(estimate) << estimate.error().message();
    for (std::size_t b = 0; b < estimate->third_octave_freq.size(); ++b) {
        const double centre = estimate->third_octave_freq[b];
        const auto at =
            static_cast<std::size_t>(std::find(centres.begin(), centres.end(), centre) - centres.begin());
        std::printf("%g Hz: %.3f +- %.3f, truth %.3f\n", centre, estimate->third_octave_absorption[b],
                    estimate->third_octave_uncertainty[b], truth[at]);
        EXPECT_NE(centre, 400.0);
    }
    for (const auto& band : estimate->excluded)
        std::printf("%g Hz withheld: %.3f +- %.3f\n", band.centre_hz, band.value, band.uncertainty);
    ASSERT_EQ(estimate->excluded.size(), 1u);
    EXPECT_EQ(estimate->excluded[0].centre_hz, 400.0);
    EXPECT_EQ(estimate->excluded[0].reason, WithheldReason::Uncertain);
}

TEST(EstimateUncertainty, WithheldBandsLeaveTheArtifactAndNothingLeftFailsInAUsersWords) {
    const auto setup = setup_of(0.6, 60.0);
    ImpedanceJob job = testing::exact_field_job(setup);
    job.lowest_resolved_hz = 600.0;
    job.report_min_hz = 200.0;
    job.report_max_hz = 3000.0;
    const auto estimate = estimate_surface_impedance(job, {});
    ASSERT_TRUE(estimate) << estimate.error().message();
    // Reported from 800 Hz (the 630 Hz band reaches down to 561 Hz) up to 2500 Hz: the 3150 Hz band, whose
    // centre lies above the bounds, is no band of the job's; below, each band named with its reason, and none
    // of its frequencies kept.
    EXPECT_EQ(estimate->third_octave_freq.front(), 800.0);
    EXPECT_EQ(estimate->third_octave_freq.back(), 2500.0);
    std::vector<double> withheld;
    for (const auto& band : estimate->excluded) {
        EXPECT_EQ(band.reason, WithheldReason::Unresolved) << band.centre_hz;
        withheld.push_back(band.centre_hz);
    }
    EXPECT_EQ(withheld, (std::vector<double>{200.0, 250.0, 315.0, 400.0, 500.0, 630.0}));
    EXPECT_GE(estimate->freq.front(), 800.0 / kThirdOctaveBandFactor);
    EXPECT_LE(estimate->freq.back(), 3000.0);
    EXPECT_EQ(estimate->freq.size(), estimate->absorption_uncertainty.size());

    // A room that drowns the floor's sound leaves nothing to report.
    const auto drowned = estimate_surface_impedance(testing::with_diffuse_disturbance(job, 0.0, 9, true), {});
    ASSERT_FALSE(drowned);
    EXPECT_EQ(
        drowned.error().message(),
        "No band from 200 to 2500 Hz could be estimated reliably: the room's reflections or noise disturb "
        "the measurement too much. Measure again with the loudspeaker closer to the array or in a quieter, "
        "less reverberant place.");
}

}  // namespace
}  // namespace kelmo
