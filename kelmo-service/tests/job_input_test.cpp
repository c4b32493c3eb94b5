// What a job's estimate is given: a result file made here (a sweep played into a room with a wall, captured
// at the 10 Hz grid) against the body's picks, with what the artifact says about the room.

#include "job_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "room_field.hpp"
#include "synthetic_job.hpp"

namespace kelmo::service {
namespace {

using Complex = std::complex<double>;
using namespace testing;

// The job's own fields, without any data to fit: the body and the result file are handed to
// prepare_job separately. Passing nullopt makes a job that names no measurement.
Job job_of(std::optional<std::int64_t> measurement) {
    Job job;
    job.id = 7;
    job.measurement_id = measurement;
    job.epochs = 300;
    job.freq_min = 250.0;
    job.freq_max = 3500.0;
    return job;
}

TEST(JobInput, AResultFileIsFittedOnItsWholeGridWithTheRoomKeptOut) {
    Room room;
    room.wall = true;
    const RoomField field = measure_room(room);
    // The last argument is the question whether to stop; left empty here, it means the job is
    // never asked to.
    const auto prepared = prepare_job(job_of(4), {"", room_result_file(field, "sweep")}, {});
    ASSERT_TRUE(prepared) << prepared.error().message();
    const ImpedanceJob& input = prepared->input;
    // Every frequency the taper keeps, not 200 picks; the job's range bounds only what is reported.
    EXPECT_GT(input.frequencies.size(), 300u);
    EXPECT_EQ(input.report_min_hz, 250.0);
    EXPECT_EQ(input.report_max_hz, 3500.0);
    EXPECT_EQ(input.epochs, 300);
    ASSERT_EQ(input.disturbance.size(), input.frequencies.size());
    ASSERT_TRUE(input.lowest_resolved_hz);
    const auto& kept = *prepared->room.as_object();
    EXPECT_EQ(kept.at("kept_out"), json::Value(true));
    EXPECT_NEAR(kept.at("later_arrival_ms").as_number()->as_double(), 8.4, 0.3);
    const double fall_end_ms = kept.at("window_ms").find("fall_end")->as_number()->as_double();
    // The window has to hold two periods of the lowest resolved frequency: a fall that ends at 8
    // ms gives 2000 / 8 = 250 Hz. If the fitted grid starts higher than that, its first frequency
    // is the limit instead.
    EXPECT_NEAR(*input.lowest_resolved_hz, std::max(2e3 / fall_end_ms, input.frequencies.front()), 1e-9);
    // With the sweep divided out and the wall windowed away, the pressures are the direct and the floor's
    // sound.
    double error = 0.0, signal = 0.0;
    for (std::size_t j = 0; j < input.frequencies.size(); ++j) {
        // The fitted frequencies are a subset of the measured grid, so index j has to be mapped to
        // its place k in the field. The exact comparison relies on prepare_job passing the grid's
        // values on unchanged, without rounding or interpolation.
        std::size_t k = 0;
        while (field.f[k] != input.frequencies[j]) ++k;
        for (std::size_t i = 0; i < field.mics.size(); ++i) {
            error += std::norm(input.pressures[i][j] - field.direct_and_floor[i][k]);
            signal += std::norm(field.direct_and_floor[i][k]);
        }
    }
    // std::norm gives squared magnitudes, so the root of the ratio is a relative amplitude error:
    // a ratio of 0.0001 would be 1 %. The sums run over all microphones and frequencies together,
    // so loud values weigh more than quiet ones.
    EXPECT_LT(std::sqrt(error / signal), 0.01);
}

TEST(JobInput, AStopWhileTheRoomIsKeptOutStopsTheJob) {
    const RoomField field = measure_room(Room{});
    // The callback says no until it has been asked stop_at times and yes from then on. With 4 it
    // lets three questions pass, so the test also requires that prepare_job asks at least four
    // times. A stop must come out as Cancelled and not as a fallback to the picks.
    for (int stop_at : {1, 2, 4}) {
        int asked = 0;
        const auto prepared = prepare_job(job_of(4), {"", room_result_file(field, "sweep")},
                                          [&] { return ++asked >= stop_at; });
        ASSERT_FALSE(prepared) << stop_at;
        EXPECT_EQ(prepared.error().kind(), ErrorKind::Cancelled)
            << stop_at << ": " << prepared.error().message();
    }
}

TEST(JobInput, WithoutAFileToKeepTheRoomOutOfTheJobIsFittedOnPicksAndTheArtifactSaysWhy) {
    const RoomField field = measure_room({});
    const std::string body = synthetic_job_body({});
    struct Case {
        const char* what;
        JobSources sources;
        std::optional<std::int64_t> measurement;
        std::size_t frequencies;
        const char* reason;
    };
    // The failure carried in place of a file becomes the artifact's reason word for word, while a
    // file that can't be read gets a sentence around the parser's message. The first three cases
    // fit the six frequencies of the synthetic body.
    const Case cases[] = {
        {"a body and no measurement",
         {body, fail("The job names no measurement.")},
         std::nullopt,
         6,
         "The job names no measurement."},
        {"a body and a measurement without a file",
         {body, fail("The job's measurement has no synced result file.")},
         4,
         6,
         "The job's measurement has no synced result file."},
        {"a body and a file that is no result",
         {body, std::string(R"({"clientMeasurementId":"m-1"})")},
         4,
         6,
         "The job's result file could not be read as a measurement result: Dataset is missing frequencies."},
        // The job builder's 200 picks between freqMin and freqMax.
        {"a file that names no stimulus",
         {"", room_result_file(field, std::nullopt)},
         4,
         200,
         "The result file does not say which stimulus was played."},
    };
    for (const auto& c : cases) {
        const auto prepared = prepare_job(job_of(c.measurement), c.sources, {});
        ASSERT_TRUE(prepared) << c.what << ": " << prepared.error().message();
        EXPECT_EQ(prepared->input.frequencies.size(), c.frequencies) << c.what;
        EXPECT_EQ(prepared->input.report_min_hz, 250.0) << c.what;
        // Both stay unset because they come from windowing the room away, which did not happen
        // here; the reported range still follows the job.
        EXPECT_TRUE(prepared->input.disturbance.empty()) << c.what;
        EXPECT_FALSE(prepared->input.lowest_resolved_hz) << c.what;
        EXPECT_EQ(json::write_compact(prepared->room),
                  json::write_compact(json::Object{{"kept_out", false}, {"reason", c.reason}}))
            << c.what;
    }
}

TEST(JobInput, ABareJobWithoutAFileHasNothingToFit) {
    struct Case {
        const char* what;
        std::optional<std::int64_t> measurement;
        Result<std::string> file;
        const char* error;
    };
    // Nothing is left to fall back on, so what was only a reason in the test above is now the
    // error. The job without a measurement gets a text of its own instead of the source's failure;
    // the other two keep theirs.
    const Case cases[] = {
        {"no measurement", std::nullopt, fail("The job names no measurement."),
         "The job carries no data to analyse."},
        {"no synced file", 4, fail("The job's measurement has no synced result file."),
         "The job's measurement has no synced result file."},
        {"no result", 4, std::string("{}"),
         "The job's result file could not be read as a measurement result: Dataset is missing frequencies."},
    };
    for (const auto& c : cases) {
        const auto prepared = prepare_job(job_of(c.measurement), {"", c.file}, {});
        ASSERT_FALSE(prepared) << c.what;
        EXPECT_EQ(prepared.error().message(), c.error) << c.what;
    }
}

TEST(JobInput, AFileAtATemperatureNoAirHasFailsNamingItNotTheRoom) {
    const std::string file = room_result_file(measure_room({}), "sweep");
    // The file's temperature is in °C while the bounds are checked in K: 120 °C is 393.15 K, above
    // 373.15, and -300 °C would lie below absolute zero. The message repeats the number as the
    // file gave it, not the converted one.
    const std::pair<double, const char*> cases[] = {
        {-300.0, "`temperature` must lie between 173.15 and 373.15 K (-100 to 100 °C), not -300"},
        {1e300, "`temperature` must lie between 173.15 and 373.15 K (-100 to 100 °C), not 1e+300"},
        {120.0, "`temperature` must lie between 173.15 and 373.15 K (-100 to 100 °C), not 120"},
    };
    for (const auto& [temperature, error] : cases) {
        auto parsed = json::parse(file);
        ASSERT_TRUE(parsed);
        (*parsed->as_object())["temperature"] = temperature;
        // Apart from its temperature the file is one whose room could be kept out, so the failure
        // can only come from that value. It must end the job rather than become a reason in the
        // artifact.
        const auto prepared = prepare_job(job_of(4), {"", json::write_compact(*parsed)}, {});
        ASSERT_FALSE(prepared) << temperature;
        EXPECT_EQ(prepared.error().message(), error) << temperature;
    }
}

}  // namespace
}  // namespace kelmo::service
