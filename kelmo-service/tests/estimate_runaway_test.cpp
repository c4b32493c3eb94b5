// A runaway source and the check that catches it. The low loudspeaker of a hard room (1.13 m from the
// array at 16 degrees) over a porous layer, the floor's sound the exact field, and a reverberant tail of the
// kind a real room has: reflections from directions spread over the sphere, each heard at every microphone's
// own place, so that the tail is coherent over the array, running on for a whole second, so that the 10 Hz
// grid folds it onto the direct sound where no window can take it out. Seen from a small array, a source far
// out along the loudspeaker's direction differs from the true one only by the wavefronts' curvature, and
// such a tail explains itself better with that far source than the floor does: the fit of the pressures
// alone runs away. The test shows that first, on the estimate's own source search and fit, then what the
// whole estimate makes of the same result file: it may fit the source again near where it stands and report
// bands that hold, or withhold every band because the loudspeaker could not be placed, and say so. With the
// source taken as the pressures put it, the first room reported 2 to 3.15 kHz at about 0.005, each within
// 0.07, over a layer that absorbs 0.93 to 0.99 there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>

#include "core_estimator.hpp"
#include "job_input.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/estimate/problem.hpp"
#include "kelmo/core/estimate/source_check.hpp"
#include "kelmo/core/estimate/source_fit.hpp"
#include "kelmo/core/porous_absorber.hpp"
#include "room_field.hpp"

namespace kelmo::service {
namespace {

using namespace testing;

constexpr std::string_view kUnplaced = "The loudspeaker's position could not be found from the measurement: ";

struct Tail {
    double gain;     // of its first reflections, relative to the direct sound at 1 m
    double decay_s;  // the time it takes to fall 60 dB
    std::uint64_t seed;
};

double distance(const Point3& a, const Point3& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The tail's reflections added to the field: one in every 0.5 ms from 8 ms after the direct sound, at a
// random time in its slot, with a random sign and direction, each a plane wave over the array.
void add_reverberant_tail(RoomField& field, const Point& source, const Tail& tail) {
    std::mt19937_64 random(tail.seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const Point centre{0.0, 0.0, 0.5 * (field.mics.front()[2] + field.mics.back()[2])};
    const double direct = kRoomLatency + distance(source, centre) / kRoomSpeed;
    for (double slot = 8e-3; slot < 1.0; slot += 0.5e-3) {
        const double after = slot + 0.5e-3 * uniform(random);
        const double sign = uniform(random) < 0.5 ? -1.0 : 1.0;
        const double z = 2.0 * uniform(random) - 1.0, azimuth = 2.0 * std::numbers::pi * uniform(random);
        const double across = std::sqrt(1.0 - z * z);
        const Point u{across * std::cos(azimuth), across * std::sin(azimuth), z};
        const double gain = sign * tail.gain * std::pow(10.0, -3.0 * after / tail.decay_s);
        for (std::size_t i = 0; i < field.mics.size(); ++i) {
            const Point& m = field.mics[i];
            const double at = direct + after - (u[0] * m[0] + u[1] * m[1] + u[2] * m[2]) / kRoomSpeed;
            for (std::size_t j = 0; j < field.f.size(); ++j)
                field.whole[i][j] += gain * std::polar(1.0, -2.0 * std::numbers::pi * field.f[j] * at);
        }
    }
}

// A job of the form's bounds; the rest as a job without settings has them.
Job runaway_job() {
    Job job;
    job.freq_min = 125.0;
    job.freq_max = 4000.0;
    return job;
}

// The layer's own absorption over a band, from the frequencies of the job's 10 Hz grid inside it.
double band_truth(const PorousLayer& layer, const std::vector<double>& frequencies, double centre) {
    double sum = 0.0;
    int count = 0;
    for (double f : frequencies)
        if (f >= centre / kThirdOctaveBandFactor && f <= centre * kThirdOctaveBandFactor) {
            sum += normal_incidence_absorption(porous_layer_impedance(layer, f, kRoomSpeed));
            ++count;
        }
    return sum / count;
}

TEST(EstimateRunaway, ATailThatDrawsThePressureFitFarAwayIsCaughtBeforeAnyBandRestsOnIt) {
    struct Case {
        const char* what;
        Tail tail;
        std::array<double, 2> heights_m;
    };
    const Case cases[] = {
        {"a 1 s tail, 20 and 200 mm, room 4", {0.12, 1.0, 4}, {0.02, 0.2}},
        {"a louder 1 s tail, 20 and 200 mm, room 6", {0.18, 1.0, 6}, {0.02, 0.2}},
        {"a 1 s tail, 20 and 200 mm, room 9", {0.12, 1.0, 9}, {0.02, 0.2}},
        {"a 2 s tail, 20 and 50 mm, room 8", {0.12, 2.0, 8}, {0.02, 0.05}},
    };
    const PorousLayer layer{30000.0, 0.025};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Room room;
        room.floor_layer = layer;
        room.heights_m = c.heights_m;
        RoomField field = measure_room(room, 20.0, 5000.0);
        add_reverberant_tail(field, room.source, c.tail);
        const std::string file = room_result_file(field, "sweep");
        const auto prepared = prepare_job(runaway_job(), {"", file}, [] { return false; });
        ASSERT_TRUE(prepared) << prepared.error().message();
        const auto frame = estimate::surface_frame(prepared->input).value();
        const auto problem = estimate::prepare_problem(prepared->input, frame).value();
        Point3 centre{};
        for (const Point3& m : problem.mics)
            for (std::size_t a = 0; a < 3; ++a) centre[a] += m[a] / static_cast<double>(problem.mics.size());

        // The pressures alone: the source search and its fit, with as many iterations as the estimate
        // allows, run away; the check refuses what they found, in a user's words.
        const auto go_on = [](double) { return true; };
        const auto chosen = estimate::source_frequencies(problem, 32);
        const auto start = estimate::initial_source(problem, chosen, go_on);
        ASSERT_TRUE(start);
        const auto unchecked = estimate::fit_source(problem, chosen, *start, 100, go_on);
        ASSERT_TRUE(unchecked);
        const double ran_to = distance(unchecked->source, centre);
        EXPECT_GT(ran_to, 10.0) << "the fit did not run away";
        const auto check = estimate::check_source(problem, chosen, *unchecked,
                                                  estimate::place_from_arrivals(problem), go_on);
        ASSERT_TRUE(check);
        ASSERT_TRUE(check->refused) << "the check let a source " << ran_to << " m away through";
        EXPECT_TRUE(check->refused->starts_with(kUnplaced)) << *check->refused;

        // The whole estimate on the same file.
        const auto bands = estimate_surface_bands(prepared->input, {});
        ASSERT_TRUE(bands) << bands.error().message();
        const double placed = distance(frame.to_local(bands->source), frame.to_local(room.source));
        const auto why = nothing_reported(*bands);
        std::printf(
            "%s: the pressures alone put the source %.0f m from the array; the estimate %.2f m from "
            "the loudspeaker, %zu bands reported%s%s\n",
            c.what, ran_to, placed, bands->third_octave_freq.size(), why ? ": " : "",
            why ? why->c_str() : "");
        ASSERT_FALSE(bands->excluded.empty());
        const bool unplaced =
            std::all_of(bands->excluded.begin(), bands->excluded.end(), [](const WithheldBand& band) {
                return band.reason == WithheldReason::Unplaced && band.text.starts_with(kUnplaced);
            });
        if (unplaced) {
            // Nothing rests on a source the measurement cannot place, and the job says why.
            EXPECT_TRUE(bands->third_octave_freq.empty());
            ASSERT_TRUE(why);
            EXPECT_TRUE(why->starts_with(kUnplaced)) << *why;
            continue;
        }
        // Fitted again from where the arrival times put it: every band it reports holds and rests on a source
        // near the loudspeaker (within a quarter of its distance); a job that reports none fails with its
        // reason, and no result carries its source.
        if (!bands->third_octave_freq.empty()) {
            EXPECT_LT(placed, 0.3);
        }
        for (std::size_t b = 0; b < bands->third_octave_freq.size(); ++b) {
            const double hz = bands->third_octave_freq[b];
            const double error =
                bands->third_octave_absorption[b] - band_truth(layer, prepared->input.frequencies, hz);
            EXPECT_LE(std::abs(error), std::min(bands->third_octave_uncertainty[b], 0.1)) << hz << " Hz";
        }
        if (bands->third_octave_freq.empty()) {
            EXPECT_TRUE(why && !why->empty());
        }
    }
}

}  // namespace
}  // namespace kelmo::service
