// The estimate held against the world's physics: job bodies made with the exact field of a point source above
// porous layers (exact_field_jobs.hpp), and each layer's own normal-incidence absorption as the truth.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "exact_field_jobs.hpp"

namespace kelmo {
namespace {

using testing::ExactFieldSetup;

struct Scored {
    double worst = 0.0;        // the largest band error from 250 Hz to 4 kHz
    double worst_ratio = 0.0;  // the largest band error over its uncertainty
    int reported = 0;          // bands from 250 Hz to 4 kHz reported
};

Scored score(const ImpedanceEstimate& estimate, const ImpedanceJob& job, const PorousLayer& layer) {
    const auto [centres, truth] = testing::true_band_absorption(job, layer);
    Scored out;
    for (std::size_t b = 0; b < estimate.third_octave_freq.size(); ++b) {
        const double centre = estimate.third_octave_freq[b];
        if (centre < 250.0 || centre > 4000.0) continue;
        const auto at = std::find(centres.begin(), centres.end(), centre) - centres.begin();
        const double error =
            std::abs(estimate.third_octave_absorption[b] - truth[static_cast<std::size_t>(at)]);
        out.worst = std::max(out.worst, error);
        out.worst_ratio = std::max(out.worst_ratio, error / estimate.third_octave_uncertainty[b]);
        ++out.reported;
    }
    return out;
}

TEST(EstimateAccuracy, ExactFieldJobsGiveEachLayersAbsorptionWithinWhatTheNoiseAllows) {
    // Both arrays at 20 and 50 mm, sources from 0.3 to 1.0 m at 20 to 90 degrees, five layers of 5 to
    // 100 kPa s/m2 and one over an air gap, every frequency of the result file's 10 Hz grid from 125 Hz to
    // 4 kHz. Noise-free every band from 250 Hz to 4 kHz is reported within 0.02; at 40 dB SNR every band is
    // still reported, within 0.08; at 20 dB the low bands are withheld and no reported band is off by 0.1.
    struct Case {
        const char* profile;
        double distance, elevation;
        PorousLayer layer;
    };
    const Case cases[] = {
        {"4x4_18mic", 0.3, 90.0, {5000.0, 0.1}},    {"3x3_10mic", 1.0, 20.0, {10000.0, 0.05}},
        {"4x4_18mic", 1.0, 20.0, {20000.0, 0.04}},  {"3x3_10mic", 0.3, 20.0, {50000.0, 0.025}},
        {"4x4_18mic", 0.6, 45.0, {100000.0, 0.02}}, {"3x3_10mic", 1.0, 90.0, {15000.0, 0.03, 0.05}},
    };
    struct Level {
        double snr_db;  // none: noise-free
        double within;
        bool every_band;
    };
    const Level levels[] = {{INFINITY, 0.02, true}, {40.0, 0.08, true}, {20.0, 0.1, false}};
    struct Outcome {
        Scored scored[3];
        std::string failure;
    };
    std::vector<Outcome> outcomes(std::size(cases));
    // One thread per case: each owns its outcome and is joined below.
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < std::size(cases); ++c)
        threads.emplace_back([&, c] {
            ExactFieldSetup setup;
            setup.profile = cases[c].profile;
            setup.distance_m = cases[c].distance;
            setup.elevation_deg = cases[c].elevation;
            setup.layer = cases[c].layer;
            setup.frequency_count = 1000;
            const ImpedanceJob clean = testing::exact_field_job(setup);
            for (std::size_t l = 0; l < std::size(levels); ++l) {
                const ImpedanceJob noisy = std::isinf(levels[l].snr_db)
                                               ? clean
                                               : testing::with_noise(clean, levels[l].snr_db, 17 + c);
                const auto job = read_impedance_job(impedance_job_body(noisy));
                const auto estimate =
                    job ? estimate_surface_impedance(*job, {}) : std::unexpected(job.error());
                if (!estimate) {
                    outcomes[c].failure = estimate.error().message();
                    return;
                }
                outcomes[c].scored[l] = score(*estimate, *job, setup.layer);
            }
        });
    for (auto& thread : threads) thread.join();
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        const Case& k = cases[c];
        SCOPED_TRACE(fmt::format("{}, source {} m at {} degrees, {} Pa s/m2, {} m", k.profile, k.distance,
                                 k.elevation, k.layer.flow_resistivity_pa_s_m2, k.layer.thickness_m));
        ASSERT_EQ(outcomes[c].failure, "");
        for (std::size_t l = 0; l < std::size(levels); ++l) {
            const Scored& s = outcomes[c].scored[l];
            EXPECT_LE(s.worst, levels[l].within) << levels[l].snr_db << " dB";
            if (levels[l].every_band) {
                EXPECT_EQ(s.reported, 13) << levels[l].snr_db << " dB";
            }
            std::printf(
                "%s %.1f m at %.0f deg, %.0f Pa s/m2: SNR %.0f dB, largest band error %.4f (%.2f of its "
                "uncertainty), %d of 13 bands reported\n",
                k.profile, k.distance, k.elevation, k.layer.flow_resistivity_pa_s_m2, levels[l].snr_db,
                s.worst, s.worst_ratio, s.reported);
        }
    }
}

}  // namespace
}  // namespace kelmo

namespace kelmo {
namespace {

// Microphones placed 1 mm from where the job says they stand, in a direction of their own: the error of a
// real array's drawing. The low bands, where 1 mm moves the floor's reflection least against the wavelength
// but the fit separates the surface from the source least well, are reported only where they hold.
TEST(EstimateAccuracy, MicrophonesAMillimetreOffLeaveNoReportedBandOffByMoreThanATenth) {
    ExactFieldSetup setup;
    setup.freq_min = 100.0;
    setup.layer = {10000.0, 0.05};
    ImpedanceJob job = testing::exact_field_job(setup);
    std::mt19937_64 rng(13);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (auto& m : job.microphones) {
        const Point3 d{normal(rng), normal(rng), normal(rng)};
        const double length = std::hypot(d[0], d[1], d[2]);
        for (std::size_t a = 0; a < 3; ++a) m[a] += 1e-3 * d[a] / length;
    }
    const auto estimate = estimate_surface_bands(job, {});
    ASSERT_TRUE(estimate) << estimate.error().message();
    const auto [centres, truth] = testing::true_band_absorption(job, setup.layer);
    ASSERT_FALSE(estimate->third_octave_freq.empty());
    for (std::size_t b = 0; b < estimate->third_octave_freq.size(); ++b) {
        const double centre = estimate->third_octave_freq[b];
        const auto at =
            static_cast<std::size_t>(std::find(centres.begin(), centres.end(), centre) - centres.begin());
        ASSERT_LT(at, truth.size());
        EXPECT_NEAR(estimate->third_octave_absorption[b], truth[at], 0.1) << centre << " Hz";
    }
}

}  // namespace
}  // namespace kelmo
