/*
 * Checks the surface impedance estimate on synthetic sound fields, and the JSON that carries jobs
 * in and results out. The estimator tests build a job with grid_job, which leaves the pressures
 * empty, then fill them with exact_pressures from a chosen source and impedance; that order
 * matters because the second step reads the job's frequencies, microphones, temperature and
 * surface. Those tests look at repeatability, progress, cancellation and the wording of refusals.
 * The remaining tests exercise the job reader and writer, the result artifact, and the
 * third-octave, porous-layer and sound-speed helpers on hand-made values.
 */
#include "kelmo/core/estimate/surface_impedance.hpp"
#include "kelmo/core/air.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "kelmo/core/point_source_field.hpp"
#include "kelmo/core/porous_absorber.hpp"

namespace {

using kelmo::ImpedanceJob;
using Complex = std::complex<double>;
using Vec3 = std::array<double, 3>;

// A 4 x 4 grid of 0.1 m pitch at two heights above the plane z = 0, in centred coordinates like the job
// builder's: the surface lies 0.15 m below the array's centre.
ImpedanceJob grid_job(const std::vector<double>& frequencies) {
    ImpedanceJob job;
    job.frequencies = frequencies;
    // The nesting fixes the microphone index as 16 * height + 4 * ix + iy, 32 in all. Index 3 is
    // (-0.15, 0.15, -0.05) and index 20 is (-0.05, -0.15, 0.05). Later tests name microphones by
    // index in expected messages, so reordering these loops changes which positions they touch.
    for (double z : {-0.05, 0.05})
        for (int ix = 0; ix < 4; ++ix)
            for (int iy = 0; iy < 4; ++iy) job.microphones.push_back({-0.15 + 0.1 * ix, -0.15 + 0.1 * iy, z});
    job.surface_vertices = {
        {-0.15, -0.15, -0.15}, {0.15, -0.15, -0.15}, {0.15, 0.15, -0.15}, {-0.15, 0.15, -0.15}};
    // Kelvin, equal to 17.6 °C.
    job.temperature = 290.75;
    return job;
}

// The exact field of a source above a plane of constant impedance, from the wavenumber integral.
void exact_pressures(ImpedanceJob& job, const Vec3& source, Complex zeta) {
    const double c = kelmo::speed_of_sound_m_s(job.temperature);
    // Reading one vertex is enough only because grid_job puts all four at the same height; a
    // tilted surface would need a real point-to-plane distance.
    const double floor_z = job.surface_vertices.front()[2];
    // Starts one empty row per microphone and drops earlier pressures, so the function can be run
    // again on the same job. The loops then append one value per frequency, giving
    // pressures[microphone][frequency].
    job.pressures.assign(job.microphones.size(), {});
    for (double f : job.frequencies) {
        const double k = 2.0 * std::numbers::pi * f / c;
        for (std::size_t i = 0; i < job.microphones.size(); ++i) {
            const Vec3& m = job.microphones[i];
            // Horizontal distance, then the heights of microphone and source above the plane
            // rather than above the array's centre. With the floor at -0.15, a microphone at z =
            // -0.05 has height 0.1 and a source at z = 0.3 has height 0.45.
            const kelmo::FieldGeometry at{std::hypot(m[0] - source[0], m[1] - source[1]), m[2] - floor_z,
                                          source[2] - floor_z};
            // The field function takes the inverse of the impedance, so zeta must not be zero; 2 +
            // 0i goes in as 0.5. The factor 0.02 scales every pressure alike and leaves the ratios
            // between microphones unchanged.
            job.pressures[i].push_back(0.02 * kelmo::point_source_pressure(at, k, 1.0 / zeta));
        }
    }
}

TEST(SurfaceImpedanceEstimate, GivesTheSameArtifactEveryTime) {
    ImpedanceJob job = grid_job({250.0, 400.0, 630.0, 1000.0, 1600.0, 2000.0});
    exact_pressures(job, {-0.7, 0.4, 0.3}, {1.5, -1.2});
    const auto first = kelmo::estimate_surface_impedance(job, {});
    const auto second = kelmo::estimate_surface_impedance(job, {});
    ASSERT_TRUE(first && second);
    // Comparing the serialised text covers every value the artifact carries at once, down to the
    // digits written.
    EXPECT_EQ(kelmo::json::write_compact(kelmo::impedance_artifact(*first)),
              kelmo::json::write_compact(kelmo::impedance_artifact(*second)));
}

TEST(SurfaceImpedanceEstimate, ReportsItsProgressAsItGoesAndStopsAtAnyCheck) {
    ImpedanceJob job =
        grid_job(std::vector<double>{250.0, 315.0, 400.0, 500.0, 630.0, 800.0, 1000.0, 1250.0});
    exact_pressures(job, {0.5, 0.5, 0.3}, {2.0, 0.0});
    std::vector<double> shares;
    int checks = 0;
    // The counter never falls below zero, so this callback never cancels; it only counts how often
    // the estimator asks. That total picks the stopping points further down.
    const kelmo::EstimateControl watching{[&] { return ++checks < 0; },
                                          [&](double done) { shares.push_back(done); }};
    ASSERT_TRUE(kelmo::estimate_surface_impedance(job, watching));
    // Many small steps from 0 to 1, never back, none of them a leap.
    ASSERT_GT(shares.size(), 20u);
    // The size assertion above must come first, since front and back on an empty vector are
    // undefined.
    EXPECT_EQ(shares.front(), 0.0);
    EXPECT_EQ(shares.back(), 1.0);
    for (std::size_t i = 1; i < shares.size(); ++i) {
        EXPECT_GE(shares[i], shares[i - 1]) << i;
        // Bounds the jump between neighbouring reports, so a long stage that reports only at its
        // end would fail here.
        EXPECT_LE(shares[i] - shares[i - 1], 0.15) << i;
    }
    // Every check can stop it.
    for (int stop_at : {1, 2, 5, checks / 2, checks - 1}) {
        int seen = 0;
        // Answers true from call number stop_at onward. The progress callback is left empty, so
        // the estimator has to run without one.
        const kelmo::EstimateControl stopping{[&] { return ++seen >= stop_at; }, {}};
        const auto stopped = kelmo::estimate_surface_impedance(job, stopping);
        ASSERT_FALSE(stopped) << stop_at;
        EXPECT_EQ(stopped.error().kind(), kelmo::ErrorKind::Cancelled) << stop_at;
        EXPECT_EQ(stopped.error().message(), "cancelled") << stop_at;
        // Equality shows that the estimator asks no further once it has been told to stop. An
        // extra check during unwinding would make seen one larger.
        EXPECT_EQ(seen, stop_at);
    }
}

TEST(SurfaceImpedanceEstimate, RefusesJobsItCannotEstimate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case damages a valid job in one way and gives the full message expected for it.
    struct Case {
        const char* name;
        std::function<void(ImpedanceJob&)> spoil;
        const char* error;
    };
    const Case cases[] = {
        {"all zero",
         [](ImpedanceJob& j) {
             for (auto& row : j.pressures)
                 for (auto& p : row) p = 0.0;
         },
         "the pressures are all zero"},
        {"one silent frequency",
         [](ImpedanceJob& j) {
             // Column 1 is 500 Hz, the second of the three frequencies set in the loop below; the
             // other two keep their sound, so the message must single out this one.
             for (auto& row : j.pressures) row[1] = 0.0;
         },
         "the pressures at 500 Hz are all zero"},
        {"NaN",
         [&](ImpedanceJob& j) {
             // Row 3, column 2: microphone 3 at the third frequency, 1000 Hz, both counted from
             // zero except in the words of this sentence.
             j.pressures[3][2] = {nan, 0.0};
         },
         "the pressure of microphone 3 at 1000 Hz is not a finite number"},
        {"one microphone",
         [](ImpedanceJob& j) {
             // Positions and pressure rows shrink together, so the two counts still agree and too
             // few positions is the only fault.
             j.microphones.resize(1);
             j.pressures.resize(1);
         },
         "the estimate needs at least 3 microphone positions, the job has 1"},
        {"collinear surface",
         [](ImpedanceJob& j) {
             // Three distinct points on one line: the edges from the first are parallel, their
             // cross product is zero, and no normal can be found.
             j.surface_vertices = {{0, 0, -0.15}, {1, 0, -0.15}, {2, 0, -0.15}};
         },
         "the surface vertices span no plane"},
        {"microphone below", [](ImpedanceJob& j) { j.microphones[5][2] = -0.2; },
         "microphone 5 is not above the surface"},
        {"below any air's cold", [](ImpedanceJob& j) { j.temperature = -300.0; },
         "`temperature` must lie between 173.15 and 373.15 K (-100 to 100 °C), not -300"},
        {"far above any air's heat", [](ImpedanceJob& j) { j.temperature = 1e300; },
         "`temperature` must lie between 173.15 and 373.15 K (-100 to 100 °C), not 1e+300"},
        {"not a number", [&](ImpedanceJob& j) { j.temperature = nan; },
         "`temperature` must lie between 173.15 and 373.15 K (-100 to 100 °C), not nan"},
        {"every microphone at one point",
         [](ImpedanceJob& j) {
             // The shared point lies above the surface, so the height rule still holds. All pairs
             // coincide, and the message names the first one, 0 and 1.
             for (auto& m : j.microphones) m = {0.0, 0.0, 0.1};
         },
         "microphones 0 and 1 stand at the same position"},
        {"two microphones at one point", [](ImpedanceJob& j) { j.microphones[20] = j.microphones[3]; },
         "microphones 3 and 20 stand at the same position"},
    };
    for (const auto& c : cases) {
        ImpedanceJob job = grid_job({250.0, 500.0, 1000.0});
        exact_pressures(job, {0.5, 0.5, 0.3}, {2.0, 0.0});
        // Spoiling comes after the pressures are computed. Doing it earlier would feed NaN or
        // absurd temperatures into the field calculation, and exact_pressures would overwrite the
        // zeros and NaN planted in the pressures.
        c.spoil(job);
        const auto estimate = kelmo::estimate_surface_impedance(job, {});
        ASSERT_FALSE(estimate) << c.name;
        EXPECT_EQ(estimate.error().message(), c.error) << c.name;
    }
}

TEST(ImpedanceJobReading, ReadsTheJobBuildersBody) {
    // Coordinates are nested as microphone, axis, frequency, with each position repeated for every
    // frequency. Pressures are nested as microphone, real or imaginary part, frequency.
    const auto job = kelmo::read_impedance_job(R"({"jobName":"a-full-band","epochs":40,"learningRate":0.002,
        "freqMin":100,"freqMax":null,
        "frequencies":[100,200],"coordinates":[[[0.1,0.1],[0.2,0.2],[0.3,0.3]],[[-0.1,-0.1],[0,0],[0.3,0.3]],
        [[0,0],[0.5,0.5],[0.3,0.3]]],"pressures":[[[1,2],[3,4]],[[5,6],[7,8]],[[9,10],[11,12]]],
        "temperature":290.75,"surfaceVertices":[[0,0,0],[1,0,0],[1,1,0]],"maxAttempts":3})");
    ASSERT_TRUE(job) << job.error().message();
    EXPECT_EQ(job->frequencies, (std::vector<double>{100, 200}));
    EXPECT_EQ(job->microphones[1], (Vec3{-0.1, 0.0, 0.3}));
    // Microphone 2 holds real parts [9,10] and imaginary parts [11,12]; taking the second
    // frequency from each gives 10 + 12i.
    EXPECT_EQ(job->pressures[2][1], Complex(10, 12));
    EXPECT_EQ(job->surface_vertices[2], (Vec3{1, 1, 0}));
    EXPECT_EQ(job->temperature, 290.75);
    EXPECT_EQ(job->epochs, 40);
    EXPECT_EQ(job->learning_rate, 0.002);
    EXPECT_EQ(job->max_attempts, 3);
    EXPECT_EQ(job->report_min_hz, 100.0);
    // A null limit reads as no limit, not as zero.
    EXPECT_EQ(job->report_max_hz, std::nullopt);
}

TEST(ImpedanceJobReading, ReadsBackTheBodyItWritesBitForBit) {
    // 1000 / 3 has no short decimal form, so the exact comparisons below fail if the writer prints
    // too few digits.
    ImpedanceJob job = grid_job({250.0, 1000.0 / 3.0});
    exact_pressures(job, {0.5, -0.25, 0.4}, {1.5, -0.7});
    job.epochs = 70;
    job.report_min_hz = 200.0;
    const auto back = kelmo::read_impedance_job(kelmo::impedance_job_body(job));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->frequencies, job.frequencies);
    EXPECT_EQ(back->microphones, job.microphones);
    EXPECT_EQ(back->surface_vertices, job.surface_vertices);
    EXPECT_EQ(back->pressures, job.pressures);
    EXPECT_EQ(back->epochs, 70);
    EXPECT_EQ(back->report_min_hz, 200.0);
    EXPECT_EQ(back->report_max_hz, std::nullopt);
}

TEST(ImpedanceJobReading, NamesTheMemberAtFault) {
    // One microphone and one frequency, without the outer braces, so that each case can append its
    // own members and close the object.
    const std::string base =
        R"("frequencies":[100],"coordinates":[[[0],[0],[0.3]]],"surfaceVertices":[[0,0,0]])";
    const std::pair<std::string, std::string> cases[] = {
        {"[1]", "the job body must be a JSON object"},
        {R"({"coordinates":[],"pressures":[],"surfaceVertices":[]})", "the job has no `frequencies`"},
        {"{" + base + "}", "the job has no `pressures`"},
        {"{" + base + R"(,"pressures":[[[null],[0]]]})", "`pressures[0][0][0]` must be a finite number"},
        {"{" + base + R"(,"pressures":[[[1,2],[0]]]})", "`pressures[0][0]` must hold 1 values, it holds 2"},
        {"{" + base + R"(,"pressures":[]})", "`pressures` must hold one row per microphone (1), it holds 0"},
        {"{" + base + R"(,"pressures":[[[1],[0]]],"epochs":2.5})",
         "`epochs` must be a whole number of at least 1"},
        {"{" + base + R"(,"pressures":[[[1],[0]]],"learningRate":0})", "`learningRate` must be above 0"},
        {R"({"frequencies":[100,200],"coordinates":[[[0,1],[0,0],[0.3,0.3]]]})",
         "`coordinates[0][0]` must repeat one position for every frequency"},
        {R"({"frequencies":[0]})", "`frequencies[0]` must be above 0 Hz"},
    };
    // Some bodies lack several members, so the expected text also fixes the order of checking: the
    // one with uneven coordinates has no pressures either, yet the coordinates must be reported.
    for (const auto& [body, error] : cases) {
        const auto job = kelmo::read_impedance_job(body);
        ASSERT_FALSE(job) << body;
        EXPECT_EQ(job.error().message(), error) << body;
    }
}

TEST(ImpedanceArtifact, CarriesWhatTheResultScreensRead) {
    kelmo::ImpedanceEstimate estimate;
    estimate.freq = {250.0, 260.0};
    estimate.zeta_real = {2.0, 3.0};
    estimate.zeta_imag = {-1.0, 0.0};
    estimate.absorption = {0.5, 0.75};
    estimate.residual = {0.01, 0.02};
    estimate.third_octave_freq = {250.0};
    estimate.third_octave_absorption = {0.625};
    estimate.source = {0.5, 0.25, 0.125};
    estimate.absorption_uncertainty = {0.03, 0.04};
    estimate.third_octave_uncertainty = {0.035};
    // The two numbers in each entry, NaN or finite, do not appear in the expected JSON; only
    // frequency, reason and text do.
    estimate.excluded = {{125.0, kelmo::WithheldReason::Unresolved, NAN, NAN, "too low"},
                         {4000.0, kelmo::WithheldReason::OutOfRange, 1.3, 0.05, "above one"}};
    // The comparison is on exact text, so it also pins the alphabetical order of the keys and the
    // trailing .0 on whole numbers.
    EXPECT_EQ(kelmo::json::write_compact(kelmo::impedance_artifact(estimate)),
              R"({"absorption_est":[0.5,0.75],)"
              R"("absorption_est_1_3_oct":{"freq":[250.0],"uncertainty":[0.035],"values":[0.625]},)"
              R"("absorption_uncertainty":[0.03,0.04],)"
              R"("excluded":[{"freq":125.0,"reason":"unresolved","text":"too low"},)"
              R"({"freq":4000.0,"reason":"out_of_range","text":"above one"}],)"
              R"("freq":[250.0,260.0],"impedance_est":{"imag":[-1.0,0.0],"real":[2.0,3.0]},)"
              R"("residual":[0.01,0.02],"source_position":[0.5,0.25,0.125]})");
}

TEST(ThirdOctaveMeans, AverageInsideEachBandBothEndsIncluded) {
    // The sixth root of two, half a third-octave band as a ratio: a band reaches from its centre
    // divided by r to its centre times r.
    const double r = 1.122462048309373;
    const auto [centres, means] =
        kelmo::third_octave_means({1000.0 / r, 1000.0, 1000.0 * r, 4000.0}, {0.2, 0.4, 0.9, 1.0});
    // 1000 / r is also the top of the 800 Hz band and 1000 r the bottom of the 1250 Hz band.
    EXPECT_EQ(centres, (std::vector<double>{800.0, 1000.0, 1250.0, 4000.0}));
    // The 1000 Hz band takes in both its edges: (0.2 + 0.4 + 0.9) / 3 = 0.5. Bands without any
    // frequency, such as those between 1250 and 4000 Hz, get no entry, which is why 4000 Hz sits
    // at index 3.
    EXPECT_NEAR(means[1], 0.5, 1e-15);
    EXPECT_EQ(means[3], 1.0);
}

TEST(PorousLayerImpedance, IsPassiveAndStiffAtLowFrequencies) {
    const kelmo::PorousLayer layer{10000.0, 0.05};
    // A thin layer on a rigid wall acts as a spring at low frequencies (large negative reactance) and absorbs
    // most near its quarter-wave resonance.
    const Complex low = kelmo::porous_layer_impedance(layer, 100.0, 343.0);
    // A positive real part means the layer takes energy out of the sound; a negative one would
    // reflect more than arrives.
    EXPECT_GT(low.real(), 0.0);
    EXPECT_LT(low.imag(), -5.0);
    for (double f : {250.0, 500.0, 1000.0, 2000.0, 4000.0})
        EXPECT_GT(kelmo::porous_layer_impedance(layer, f, 343.0).real(), 0.0) << f;
    EXPECT_GT(kelmo::normal_incidence_absorption(kelmo::porous_layer_impedance(layer, 1500.0, 343.0)), 0.8);
    // The large reactance mismatches the layer to the air, so most of the sound is reflected even
    // though the real part is positive.
    EXPECT_LT(kelmo::normal_incidence_absorption(low), 0.2);
}

TEST(SpeedOfSound, ReadsHighTemperaturesAsKelvin) {
    // 20 is taken as Celsius and 293.15 as kelvin. They are the same temperature, so both must
    // give the same speed.
    EXPECT_NEAR(kelmo::speed_of_sound_m_s(20.0), 343.2, 0.05);
    EXPECT_NEAR(kelmo::speed_of_sound_m_s(293.15), 343.2, 0.05);
    EXPECT_NEAR(kelmo::speed_of_sound_m_s(0.0), 331.3, 1e-12);
}

}  // namespace
