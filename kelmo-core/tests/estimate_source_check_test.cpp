// The fitted loudspeaker held against the direct sound's arrival times: the exact field of a source above a
// porous layer, and the arrival times its geometry gives each microphone (each height shifted alike, as the
// floor's reflection shifts a low microphone's peak), with the timing scatter a peak search leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <span>

#include "exact_field_jobs.hpp"
#include "kelmo/core/air.hpp"
#include "kelmo/core/estimate/problem.hpp"
#include "kelmo/core/estimate/source_check.hpp"
#include "kelmo/core/estimate/source_fit.hpp"

namespace kelmo::testing {
namespace {

double distance(const Point3& a, const Point3& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The job's arrival times from where the source truly stands, with the playback's latency, a shift per
// height and a scatter of `jitter_s` per microphone.
void with_arrivals(ImpedanceJob& job, const Point3& source, double jitter_s) {
    const double c = speed_of_sound_m_s(job.temperature);
    std::mt19937_64 rng(5);
    std::normal_distribution<double> normal(0.0, jitter_s);
    const double lowest = job.microphones.front()[2];
    job.direct_arrival_s.clear();
    for (const Point3& m : job.microphones) {
        const double shift = std::abs(m[2] - lowest) < 1e-3 ? 12e-6 : 3e-6;
        job.direct_arrival_s.push_back(0.004 + distance(m, source) / c + shift + normal(rng));
    }
}

estimate::Problem problem_of(const ImpedanceJob& job) {
    const auto frame = estimate::surface_frame(job).value();
    return estimate::prepare_problem(job, frame).value();
}

Point3 array_centre(const estimate::Problem& problem) {
    Point3 centre{};
    for (const Point3& m : problem.mics)
        for (std::size_t i = 0; i < 3; ++i) centre[i] += m[i] / static_cast<double>(problem.mics.size());
    return centre;
}

// The angle between two places seen from the array's centre, in degrees.
double angle_deg(const estimate::Problem& problem, const Point3& a, const Point3& b) {
    const Point3 centre = array_centre(problem);
    double dot = 0.0;
    for (std::size_t i = 0; i < 3; ++i) dot += (a[i] - centre[i]) * (b[i] - centre[i]);
    return std::acos(std::clamp(dot / (distance(a, centre) * distance(b, centre)), -1.0, 1.0)) * 180.0 /
           std::numbers::pi;
}

// With each height's times free to shift, the times tell the direction; the range only by the wavefront's
// curvature over 75 mm, a few microseconds, which the fits of the data's parts judge instead, and a fit that
// ran out of any room.
TEST(SourceCheck, TheArrivalTimesFindTheLoudspeakersDirectionAndRuleOutAFitThatRanOffElsewhere) {
    struct Case {
        const char* what;
        std::vector<double> heights_m;
        double distance_m, elevation_deg;
    };
    const Case cases[] = {
        {"20 and 200 mm, 1.13 m at 16 degrees", {0.02, 0.2}, 1.13, 16.0},
        {"20 and 50 mm, 1.13 m at 16 degrees", {0.02, 0.05}, 1.13, 16.0},
        {"20 and 50 mm, 0.5 m at 60 degrees", {0.02, 0.05}, 0.5, 60.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExactFieldSetup setup;
        setup.heights_m = c.heights_m;
        setup.distance_m = c.distance_m;
        setup.elevation_deg = c.elevation_deg;
        setup.layer = {10000.0, 0.05};
        ImpedanceJob job = exact_field_job(setup);
        const Point3 truth = exact_field_source(setup);
        with_arrivals(job, truth, 5e-6);
        const auto problem = problem_of(job);
        const Point3 local = estimate::surface_frame(job).value().to_local(truth);
        const auto arrivals = estimate::place_from_arrivals(problem);
        ASSERT_TRUE(arrivals);
        EXPECT_LT(angle_deg(problem, arrivals->place, local), 5.0);
        EXPECT_LT(estimate::arrival_disagreement(problem, *arrivals, local), 25.0);
        // Off to the side, behind the array, straight above it, and out along the right direction to where
        // no room leaves a direct sound: each ruled out, in a user's words.
        const Point3 ruled_out[] = {{-local[1] * 3.0, local[0] * 3.0, 0.3},
                                    {-local[0], -local[1], local[2]},
                                    {0.0, 0.0, 1.5},
                                    {local[0] * 200.0, local[1] * 200.0, local[2] * 200.0}};
        for (const Point3& away : ruled_out) {
            estimate::SourceFit ran_away;
            ran_away.source = away;
            const auto check =
                estimate::check_source(problem, {}, ran_away, arrivals, [](double) { return true; });
            ASSERT_TRUE(check);
            ASSERT_TRUE(check->refused) << away[0] << " " << away[1] << " " << away[2];
            EXPECT_TRUE(check->refused->starts_with(
                "The loudspeaker's position could not be found from the measurement: "))
                << *check->refused;
        }
    }
}

// The mean squared distance of places from a point, and the trace of a covariance: a covariance's places
// stand at a mean squared distance of its trace.
double mean_square_distance(std::span<const Point3> places, const Point3& from) {
    double sum = 0.0;
    for (const Point3& place : places) sum += std::pow(distance(place, from), 2);
    return places.empty() ? 0.0 : sum / static_cast<double>(places.size());
}
double trace(const std::array<std::array<double, 3>, 3>& c) {
    return c[0][0] + c[1][1] + c[2][2];
}

// The source's plausible places are its fit's covariance's, centred on the fit; grown only where the low and
// the high half of the frequencies disagree with each other by more than their covariances say, as a wall's
// reflection, coherent over every frequency, makes them where a white noise does not. The low half alone
// places the source far more loosely than the whole: its place is no measure of the whole's error.
TEST(SourceCheck, ThePlausiblePlacesAreTheFitsCovarianceGrownByWhatTheHalvesShowOfIt) {
    struct Case {
        const char* what;
        double wall_gain;  // of a wall's image source 1.5 m beyond the loudspeaker; 1 is rigid
        double least_growth, most_growth;  // of the places' mean squared distance, over the fit's trace
    };
    const Case cases[] = {
        {"a white noise alone", 0.0, 1.0, 1.0},
        {"a rigid wall's reflection besides", 1.0, 2.0, 1e4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExactFieldSetup setup;
        setup.layer = {10000.0, 0.05};
        setup.freq_min = 500.0;
        ImpedanceJob job = exact_field_job(setup);
        const double speed = speed_of_sound_m_s(job.temperature);
        Point3 wall = exact_field_source(setup);
        wall[0] += 1.5;
        // A white disturbance a hundredth of the pressures' level gives the fit a covariance to hold.
        std::mt19937_64 rng(11);
        std::normal_distribution<double> normal(0.0, 1.0);
        for (std::size_t m = 0; m < job.microphones.size(); ++m)
            for (std::size_t f = 0; f < job.frequencies.size(); ++f) {
                auto& p = job.pressures[m][f];
                const double r = distance(job.microphones[m], wall);
                const double k = 2.0 * std::numbers::pi * job.frequencies[f] / speed;
                p += 0.01 * std::abs(p) * std::complex<double>(normal(rng), normal(rng)) +
                     c.wall_gain * std::polar(1.0 / r, -k * r);
            }
        const auto problem = problem_of(job);
        const auto chosen = estimate::source_frequencies(problem, 32);
        const Point3 truth = estimate::surface_frame(job).value().to_local(exact_field_source(setup));
        const auto fit = estimate::fit_source(problem, chosen, truth, 100, [](double) { return true; });
        ASSERT_TRUE(fit);
        ASSERT_GT(trace(fit->covariance), 0.0);
        const auto check =
            estimate::check_source(problem, chosen, *fit, std::nullopt, [](double) { return true; });
        ASSERT_TRUE(check);
        EXPECT_FALSE(check->refused);
        ASSERT_EQ(check->plausible.size(), 6u);
        Point3 mean{};
        for (const Point3& place : check->plausible)
            for (std::size_t a = 0; a < 3; ++a) mean[a] += place[a] / 6.0;
        EXPECT_LT(distance(mean, fit->source), 1e-9);
        const double growth = mean_square_distance(check->plausible, fit->source) / trace(fit->covariance);
        EXPECT_GE(growth, c.least_growth * (1.0 - 1e-6));
        EXPECT_LE(growth, c.most_growth * (1.0 + 1e-6));
    }
}

// The place `local` moved about the array's centre: its elevation raised by `up_deg`, its range times
// `scale`.
Point3 moved_place(const estimate::Problem& problem, const Point3& local, double up_deg, double scale) {
    const Point3 centre = array_centre(problem);
    const Point3 d{local[0] - centre[0], local[1] - centre[1], local[2] - centre[2]};
    const double range = std::hypot(d[0], d[1], d[2]), across = std::hypot(d[0], d[1]);
    const double elevation = std::atan2(d[2], across) + up_deg * std::numbers::pi / 180.0;
    return {centre[0] + scale * range * std::cos(elevation) * d[0] / across,
            centre[1] + scale * range * std::cos(elevation) * d[1] / across,
            centre[2] + scale * range * std::sin(elevation)};
}

// A loudspeaker a metre away, low, in a room's diffuse sound 14 dB below the pressures, its direct sound
// timed to 10 us: the times hardly tell its elevation, and a fit a few degrees off it stays within their
// freedom. The pressures above the frequency where the room's sound is no longer alike over the array tell
// it: the floor's field from there leaves far more of them unexplained than from anywhere along the
// direction the times give. A place off in range alone, which the pressures hardly tell either, is no reason
// to refuse; the best place along the times' direction is then a plausible place of the source's.
TEST(SourceCheck, AFitOffTheLoudspeakersElevationIsRuledOutByThePressuresItLeavesUnexplained) {
    ExactFieldSetup setup;
    setup.heights_m = {0.02, 0.2};
    setup.distance_m = 1.13;
    setup.elevation_deg = 16.0;
    setup.layer = {10000.0, 0.05};
    setup.freq_min = 200.0;
    setup.freq_max = 4500.0;
    const Point3 truth = exact_field_source(setup);
    ImpedanceJob job = with_diffuse_disturbance(exact_field_job(setup), 14.0, 3, true);
    with_arrivals(job, truth, 10e-6);
    const auto problem = problem_of(job);
    const Point3 local = estimate::surface_frame(job).value().to_local(truth);
    const auto arrivals = estimate::place_from_arrivals(problem);
    ASSERT_TRUE(arrivals);
    // What refuses a place: nothing, or its misfit beside the least along the times' direction.
    const char* const kNone = nullptr;
    const char* const kBesideTheTimes = "unexplained as along the direction the direct sound's arrival";
    struct Case {
        double up_deg, scale;
        const char* refused_by;
    };
    const Case cases[] = {
        {0.0, 1.0, kNone},           {0.0, 0.8, kNone},           {0.0, 1.3, kNone},
        {4.0, 1.0, kBesideTheTimes}, {8.0, 1.0, kBesideTheTimes}, {12.0, 0.8, kBesideTheTimes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "up " << c.up_deg << " degrees, range times " << c.scale);
        estimate::SourceFit fit;
        fit.source = moved_place(problem, local, c.up_deg, c.scale);
        // The times alone let every one of these places stand.
        EXPECT_LT(estimate::arrival_disagreement(problem, *arrivals, fit.source), 25.0);
        const auto check = estimate::check_source(problem, {}, fit, arrivals, [](double) { return true; });
        ASSERT_TRUE(check);
        ASSERT_EQ(check->refused.has_value(), c.refused_by != nullptr) << check->refused.value_or("");
        if (!c.refused_by) {
            // The best place along the times' direction, which the pressures cannot tell from this one, is a
            // plausible place of the source's.
            ASSERT_EQ(check->plausible.size(), 1u);
            EXPECT_LT(angle_deg(problem, check->plausible.front(), arrivals->place), 0.5);
        } else {
            EXPECT_TRUE(check->refused->starts_with(
                "The loudspeaker's position could not be found from the measurement: the fit of the floor's "
                "sound puts it "))
                << *check->refused;
            EXPECT_NE(check->refused->find(c.refused_by), std::string::npos) << *check->refused;
        }
    }
}

}  // namespace
}  // namespace kelmo::testing
