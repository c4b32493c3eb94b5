// The fitted loudspeaker held against the direct sound's arrival times: the exact field of a source above a
// porous layer, and the arrival times its geometry gives each microphone (each height shifted alike, as the
// floor's reflection shifts a low microphone's peak), with the timing scatter a peak search leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "exact_field_jobs.hpp"
#include "kelmo/core/air.hpp"
#include "kelmo/core/estimate/problem.hpp"
#include "kelmo/core/estimate/source_check.hpp"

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

// The angle between two places seen from the array's centre, in degrees.
double angle_deg(const estimate::Problem& problem, const Point3& a, const Point3& b) {
    Point3 centre{};
    for (const Point3& m : problem.mics)
        for (std::size_t i = 0; i < 3; ++i) centre[i] += m[i] / static_cast<double>(problem.mics.size());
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

}  // namespace
}  // namespace kelmo::testing
