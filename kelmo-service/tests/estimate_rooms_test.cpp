// What the node's estimate reports in rooms made sound by sound: result files of the 4 x 4 array over porous
// layers in rooms with a diffuse tail, read as the node reads them (the room kept out) and estimated, each
// band held against the layer's own normal-incidence absorption (Miki's model on a rigid backing, not the
// estimate's formula). A band it reports must hold: within 0.1, and within its stated uncertainty as often as
// that says; a job that reports nothing fails with its reason.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "core_estimator.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/porous_absorber.hpp"
#include "room_field.hpp"

namespace kelmo::service {
namespace {

using namespace testing;

struct Setting {
    const char* name;
    double low, high;
    std::array<double, 2> heights_m;
};

double layer_absorption(const PorousLayer& layer, double centre) {
    double sum = 0.0;
    int n = 0;
    for (double f = std::ceil(centre / kThirdOctaveBandFactor / 10.0) * 10.0;
         f <= centre * kThirdOctaveBandFactor; f += 10.0, ++n)
        sum += normal_incidence_absorption(porous_layer_impedance(layer, f, kRoomSpeed));
    return sum / n;
}

double number(const json::Value& v) {
    return v.as_number()->as_double();
}

Job room_job() {
    Job job;
    job.id = 3;
    job.measurement_id = 3;
    job.epochs = 2500;
    job.freq_min = 125.0;
    job.freq_max = 4000.0;
    return job;
}

TEST(EstimateInRooms, ReportsOnlyBandsThatHoldTheLayersAbsorptionOverRoomsLayersAndSettings) {
    const PorousLayer layers[] = {{10000.0, 0.05}, {30000.0, 0.025}};
    const Setting settings[] = {{"20-5000 Hz, 20/200 mm", 20.0, 5000.0, {0.02, 0.2}},
                                {"80-4050 Hz, 20/50 mm", 80.0, 4050.0, {0.02, 0.05}}};
    const std::uint64_t seeds[] = {7, 23};
    const Point sources[] = {kRoomSource, {0.2, 0.15, 0.43}};
    int reported = 0, within = 0;
    for (const auto& source : sources)
        for (const auto& setting : settings)
            for (const auto& layer : layers)
                for (std::uint64_t seed : seeds) {
                    Room room;
                    room.floor_layer = layer;
                    room.tail_gain = 0.03;
                    room.seed = seed;
                    room.source = source;
                    room.heights_m = setting.heights_m;
                    const std::string file =
                        room_result_file(measure_room(room, setting.low, setting.high), "sweep");
                    const std::string what = fmt::format(
                        "source [{} {} {}], {}, {:g} kPa s/m2 {:g} mm, room {}", source[0], source[1],
                        source[2], setting.name, layer.flow_resistivity_pa_s_m2 / 1000.0,
                        layer.thickness_m * 1000.0, seed);
                    SCOPED_TRACE(what);
                    const auto outcome = estimate_surface_impedance_artifact(room_job(), {"", file}, {});
                    if (!outcome.artifact) {
                        // Nothing to report is an answer, with its reason, and the same next time.
                        EXPECT_TRUE(outcome.final);
                        EXPECT_FALSE(outcome.artifact.error().message().empty());
                        std::printf("%s: %s\n", what.c_str(), outcome.artifact.error().message().c_str());
                        continue;
                    }
                    const auto artifact = json::parse(*outcome.artifact);
                    ASSERT_TRUE(artifact);
                    const json::Value& bands = *artifact->find("absorption_est_1_3_oct");
                    const auto& freq = *bands.find("freq")->as_array();
                    const auto& values = *bands.find("values")->as_array();
                    const auto& uncertainty = *bands.find("uncertainty")->as_array();
                    std::string line;
                    for (std::size_t b = 0; b < freq.size(); ++b) {
                        const double error = number(values[b]) - layer_absorption(layer, number(freq[b]));
                        EXPECT_LE(std::abs(error), 0.1) << number(freq[b]) << " Hz";
                        ++reported;
                        if (std::abs(error) <= number(uncertainty[b])) ++within;
                        line += fmt::format(" {:g}:{:+.3f}/{:.3f}", number(freq[b]), error,
                                            number(uncertainty[b]));
                    }
                    std::printf("%s:%s\n", what.c_str(), line.c_str());
                }
    std::printf("%d bands reported, %d within their uncertainty\n", reported, within);
    EXPECT_GE(within, 0.9 * reported);
}

}  // namespace
}  // namespace kelmo::service

namespace kelmo::service {
namespace {

// A tail the same at every microphone, starting 2 ms after the direct sound and as strong as the floor's
// sound at the array: a field coherent over the array that the fit of every microphone alike would take for
// the floor's. Nothing it would rest on is reported, and the job fails with its reason, for good.
TEST(EstimateInRooms, ATailAlikeAtEveryMicrophoneLeavesNothingReportedAndTheJobFailsWithItsReason) {
    Room room;
    room.floor_layer = PorousLayer{30000.0, 0.025};
    room.tail_gain = 0.3;
    room.tail_alike = true;
    room.tail_onset = 2e-3;
    const std::string file = room_result_file(measure_room(room, 20.0, 5000.0), "sweep");
    const auto outcome = estimate_surface_impedance_artifact(room_job(), {"", file}, {});
    ASSERT_FALSE(outcome.artifact) << *outcome.artifact;
    EXPECT_TRUE(outcome.final);
    EXPECT_EQ(
        outcome.artifact.error().message(),
        "No band from 200 to 4000 Hz could be estimated reliably: the room's reflections or noise disturb "
        "the measurement too much. Measure again with the loudspeaker closer to the array or in a quieter, "
        "less reverberant place.");
}

}  // namespace
}  // namespace kelmo::service
