#include "kelmo/core/estimate/source_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "exact_field_jobs.hpp"

namespace kelmo {
namespace {

using estimate::Complex;

struct Prepared {
    ImpedanceJob job;
    estimate::Frame frame;
    estimate::Problem problem;
    Point3 source{};  // in the surface's frame
};

// The rig's own loudspeaker, low and far: 1.13 m from the array at 16 degrees.
Prepared low_source(double freq_min, double freq_max) {
    testing::ExactFieldSetup setup;
    setup.distance_m = 1.13;
    setup.elevation_deg = 16.0;
    setup.freq_min = freq_min;
    setup.freq_max = freq_max;
    setup.frequency_count = 1000;
    Prepared out{testing::exact_field_job(setup), {}, {}, {}};
    out.frame = estimate::surface_frame(out.job).value();
    out.problem = estimate::prepare_problem(out.job, out.frame).value();
    out.source = out.frame.to_local(testing::exact_field_source(setup));
    return out;
}

TEST(AdmittanceFit, EveryFrequencyFindsItsOwnBranchWhereOneStartCanLandOnAnother) {
    // A single descent from a mass-like start ends on another branch of the cost at several frequencies here;
    // the spread of starts finds the layer's admittance at every one of them.
    const Prepared p = low_source(300.0, 700.0);
    const auto placements = estimate::placements_for(p.problem, p.source);
    const double c = speed_of_sound_m_s(p.job.temperature);
    estimate::FieldAtFrequency field;
    estimate::FitScratch scratch;
    int trapped = 0;
    for (std::size_t f = 0; f < p.problem.frequencies.size(); ++f) {
        estimate::prepare_field(p.problem.k[f], p.source[2], placements, false, field);
        const Complex truth = 1.0 / porous_layer_impedance({}, p.problem.frequencies[f], c);
        const auto best = estimate::fit_admittance(field, p.problem.p[f], p.problem.energy[f], scratch);
        EXPECT_LT(std::abs(best.beta - truth), 1e-6 * std::abs(truth)) << p.problem.frequencies[f];
        const auto one =
            estimate::refine_admittance(field, p.problem.p[f], p.problem.energy[f], {1.0, 3.0}, scratch);
        if (std::abs(one.beta - truth) > 0.1 && one.cost > 1e-3) ++trapped;
    }
    EXPECT_GE(trapped, 5);
}

TEST(SourceFit, ConvergesFromAFewCentimetresOffAndTakesNoMoreIterationsThanAllowed) {
    const Prepared p = low_source(125.0, 4000.0);
    const auto chosen = estimate::source_frequencies(p.problem, 32);
    const Point3 start{p.source[0] + 0.06, p.source[1] - 0.04, p.source[2] + 0.05};
    const auto always = [](double) { return true; };
    const auto fit = estimate::fit_source(p.problem, chosen, start, 2500, always);
    ASSERT_TRUE(fit);
    EXPECT_LT(
        std::hypot(fit->source[0] - p.source[0], fit->source[1] - p.source[1], fit->source[2] - p.source[2]),
        1e-6);
    EXPECT_LT(fit->iterations, 30);
    const auto capped = estimate::fit_source(p.problem, chosen, start, 1, always);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->iterations, 1);
    EXPECT_GT(capped->cost, 1e3 * fit->cost);
    // Stopped from its checkpoint, it gives nothing.
    EXPECT_FALSE(
        estimate::fit_source(p.problem, chosen, start, 2500, [](double done) { return done < 0.5; }));
}

TEST(SourceFit, PlacesTheSourceWithTheFrequenciesTheRoomLeavesClean) {
    estimate::Problem problem;
    problem.mics.assign(4, Point3{});
    for (int f = 0; f < 20; ++f) {
        problem.frequencies.push_back(100.0 * (f + 1));
        problem.energy.push_back(4.0);  // an RMS of 1 at each microphone
        // Frequencies 2, 5 and 7 are disturbed beyond 6 dB below the pressures; 4 just within it.
        problem.disturbance.push_back(f == 2 || f == 5 || f == 7 ? 0.6 : f == 4 ? 0.5 : 0.01);
    }
    const std::vector<std::size_t> clean = {0, 1, 3, 4, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    EXPECT_EQ(estimate::source_frequencies(problem, 32), clean);
    EXPECT_EQ(estimate::source_frequencies(problem, 4), (std::vector<std::size_t>{0, 8, 13, 19}));
    // When fewer than eight are clean, the cleanest eight.
    problem.frequencies.resize(10);
    problem.energy.resize(10);
    problem.disturbance.resize(10);
    for (int f = 0; f < 10; ++f) problem.disturbance[f] = 0.6 + 0.01 * ((f * 7) % 10);
    EXPECT_EQ(estimate::source_frequencies(problem, 32), (std::vector<std::size_t>{0, 1, 2, 3, 5, 6, 8, 9}));
}

}  // namespace
}  // namespace kelmo
