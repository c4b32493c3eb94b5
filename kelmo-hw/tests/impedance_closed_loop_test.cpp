// The whole road of an impedance estimate: the runner measures on the simulated rig over a floor of known
// material and writes its result file, the job builder's rules make the job body, the estimator estimates,
// and the estimate is held against the material's own model. The rig's floor sends back the exact field of
// its loudspeaker (the wavenumber integral), which the estimate evaluates its own way: where the rig's
// loudspeaker stands by default, and low, 1.13 m from the array at 16 degrees, where the plane-wave factor
// is furthest from the truth.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "job_body_rules.hpp"
#include "kelmo/core/estimate/surface_impedance.hpp"
#include "kelmo/core/porous_absorber.hpp"
#include "measurement_run_fixture.hpp"

namespace kelmo::hw::testing {
namespace {

struct Measured {
    json::Value result;
    ImpedanceEstimate estimate;
};

// The result file of one batch of the 4 x 4 array at 20 and 50 mm over `room`'s floor.
json::Value measure(const SimRoom& room) {
    RunnerRig r;
    r.rig.host->config().room = room;
    auto config = r.config();
    // No calibration folder: the run corrects with the built-in calibration of the rig's own array, the
    // default a user gets.
    config.repeats_per_pos = 1;
    config.frequency_min_hz = 100.0;
    config.frequency_max_hz = 5000.0;
    config.stimulus_duration_s = 1.0;
    auto report = r.run(config);
    EXPECT_TRUE(report && report->success);
    if (!report || report->saved_files.empty()) return {};
    auto result = json::parse(read_text(report->saved_files.front()));
    EXPECT_TRUE(result);
    return result ? std::move(*result) : json::Value();
}

// The job the interface would send for a result file, read as the compute node reads it.
Result<ImpedanceJob> job_for(const json::Value& result, const std::function<void(json::Object&)>& edit = {}) {
    json::Value body = job_body_from_result(result, "closed-loop.json", {});
    if (edit) edit(*body.as_object());
    return read_impedance_job(json::write_compact(body));
}

Measured measure_and_estimate(const SimRoom& room) {
    json::Value result = measure(room);
    if (result.is_null()) return {};
    auto job = job_for(result);
    EXPECT_TRUE(job) << job.error().message();
    if (!job) return {};
    auto estimate = estimate_surface_impedance(*job, {});
    EXPECT_TRUE(estimate) << estimate.error().message();
    if (!estimate) return {};
    return {std::move(result), std::move(*estimate)};
}

// The floor's own normal-incidence absorption, averaged over the same bands and frequencies.
std::vector<double> model_band_absorption(const SimRoom& room, const ImpedanceEstimate& estimate) {
    std::vector<double> alpha;
    for (double f : estimate.freq) {
        switch (room.floor) {
            case SimFloor::Reflecting:
                alpha.push_back(1.0 - room.floor_reflection * room.floor_reflection);
                break;
            case SimFloor::Rigid:
                alpha.push_back(0.0);
                break;
            case SimFloor::Absorber:
                alpha.push_back(normal_incidence_absorption(
                    porous_layer_impedance(room.absorber, f, room.speed_of_sound_m_s)));
                break;
        }
    }
    return third_octave_means(estimate.freq, alpha).second;
}

// Where the loudspeaker stands in the job's centred coordinates.
std::array<double, 3> speaker_in_job(const SimRoom& room, const json::Value& result) {
    std::vector<std::array<double, 3>> coordinates;
    for (const auto& p : *result.find("coordinates")->as_array()) {
        const auto& axes = *p.as_array();
        coordinates.push_back({axes[0].as_number()->as_double(), axes[1].as_number()->as_double(),
                               axes[2].as_number()->as_double()});
    }
    const auto move = job_geometry_move(coordinates);
    return {move.apply(room.speaker_x_m, 0), move.apply(room.speaker_y_m, 1),
            move.apply(room.speaker_z_m, 2)};
}

TEST(ImpedanceClosedLoop, AFreeFieldOverAKnownFloorGivesItsAbsorptionAndTheLoudspeakersPlace) {
    struct Case {
        const char* floor;
        SimFloor kind;
        SimPoint loudspeaker;
    };
    const SimRoom defaults;
    const SimPoint low{0.9, 0.6, 0.35};
    const Case cases[] = {
        {"absorber, 10 kPa s/m2, 50 mm, the loudspeaker low", SimFloor::Absorber, low},
        {"rigid, the loudspeaker low", SimFloor::Rigid, low},
        {"absorber, 10 kPa s/m2, 50 mm, the loudspeaker where it stands by default",
         SimFloor::Absorber,
         {defaults.speaker_x_m, defaults.speaker_y_m, defaults.speaker_z_m}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.floor);
        SimRoom room;
        room.speaker_x_m = c.loudspeaker.x_m;
        room.speaker_y_m = c.loudspeaker.y_m;
        room.speaker_z_m = c.loudspeaker.z_m;
        room.floor = c.kind;
        room.absorber = {10000.0, 0.05};
        room.tail_gain = 0.0;
        const Measured measured = measure_and_estimate(room);
        const ImpedanceEstimate& estimate = measured.estimate;
        ASSERT_FALSE(estimate.freq.empty());
        const auto expected = model_band_absorption(room, estimate);
        ASSERT_EQ(expected.size(), estimate.third_octave_freq.size());
        int checked = 0;
        double worst = 0.0;
        for (std::size_t b = 0; b < expected.size(); ++b) {
            const double centre = estimate.third_octave_freq[b];
            if (centre < 250.0 || centre > 4000.0) continue;
            ++checked;
            EXPECT_NEAR(estimate.third_octave_absorption[b], expected[b], 0.02) << centre << " Hz";
            EXPECT_LE(estimate.third_octave_uncertainty[b], kMaxReportedUncertainty) << centre << " Hz";
            worst = std::max(worst, std::abs(estimate.third_octave_absorption[b] - expected[b]));
        }
        EXPECT_EQ(checked, 13);
        const auto speaker = speaker_in_job(room, measured.result);
        const auto& source = estimate.source;
        const double miss =
            std::hypot(source[0] - speaker[0], source[1] - speaker[1], source[2] - speaker[2]);
        EXPECT_LT(miss, 0.01) << source[0] << " " << source[1] << " " << source[2];
        std::printf("free field, %s: largest band error %.4f, source %.4f m from the loudspeaker\n", c.floor,
                    worst, miss);
    }
}

TEST(ImpedanceClosedLoop, AJobWithoutUsablePressuresFailsWithAClearError) {
    SimRoom room;
    room.tail_gain = 0.0;
    const json::Value result = measure(room);
    ASSERT_FALSE(result.is_null());
    const auto every_pressure = [](json::Object& body, const json::Value& value) {
        for (auto& row : *body["pressures"].as_array())
            for (auto& part : *row.as_array())
                for (auto& p : *part.as_array()) p = value;
    };
    struct Case {
        const char* name;
        std::function<void(json::Object&)> edit;
        const char* error;
    };
    const Case cases[] = {
        {"all zero", [&](json::Object& body) { every_pressure(body, 0.0); }, "the pressures are all zero"},
        // The file and the body write a NaN as null.
        {"NaN",
         [](json::Object& body) {
             (*(*(*body["pressures"].as_array())[4].as_array())[1].as_array())[7] = nullptr;
         },
         "`pressures[4][1][7]` must be a finite number"},
        {"one microphone",
         [](json::Object& body) {
             body["coordinates"].as_array()->resize(1);
             body["pressures"].as_array()->resize(1);
         },
         "the estimate needs at least 3 microphone positions, the job has 1"},
    };
    for (const auto& c : cases) {
        auto job = job_for(result, c.edit);
        const auto estimate = job ? estimate_surface_impedance(*job, {}) : std::unexpected(job.error());
        ASSERT_FALSE(estimate) << c.name;
        EXPECT_EQ(estimate.error().message(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace kelmo::hw::testing
