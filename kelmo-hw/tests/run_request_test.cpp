// The bounds of a batch request: each refused at its first value beyond what a rig can do, and passed at it.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "measurement/run_request.hpp"
#include "measurement_run_fixture.hpp"

using kelmo::hw::MeasurementRunRequest;
using kelmo::hw::detail::check_run_request;

namespace {

// Puts the Nyquist limit at 12000 Hz, the value the frequency cases below step around.
constexpr double kSampleRateHz = 24000.0;
// Serves as the upward direction for nextafter, which then gives the smallest double above a
// bound.
const double kInf = std::numeric_limits<double>::infinity();

// The runner fixture's request: two heights, two repeats, one result file.
MeasurementRunRequest request() {
    return kelmo::hw::testing::batch_config("out");
}

using Change = std::function<void(MeasurementRunRequest&)>;

// One limit seen from both sides. Each change is applied to a fresh request, so it alone decides
// the outcome.
struct Bound {
    Change at;      // the request at the bound: accepted
    Change beyond;  // its first value beyond: refused with `message`
    std::string message;
};

}  // namespace

TEST(CheckRunRequest, EachBoundHoldsAtItsValueAndRefusesTheFirstBeyond) {
    // Two heights times this many repeats does not fit in 64 bits. The case expects the message
    // about too many captures, not the one about 10 repeats, so the overflow is caught before the
    // plain limit is looked at.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Several cases lean on the fixture's other values. Its lowest frequency is 200 Hz, so a
    // maximum of 200 leaves an empty range, and its index range starts at 1, so an end of 500 is
    // exactly 499 above and makes 500 files.
    const Bound bounds[] = {
        {[](auto& r) { r.stimulus_duration_s = 0.1; },
         [](auto& r) { r.stimulus_duration_s = std::nextafter(0.1, 0.0); },
         "stimulus duration must be at least 0.1 s"},
        {[](auto& r) { r.stimulus_duration_s = 60.0; },
         [](auto& r) { r.stimulus_duration_s = std::nextafter(60.0, kInf); },
         "stimulusDurationS must be at most 60 s"},
        {[](auto& r) { r.post_recording_silence_s = 10.0; },
         [](auto& r) { r.post_recording_silence_s = std::nextafter(10.0, kInf); },
         "postRecordingSilenceS must be at most 10 s"},
        {[](auto& r) { r.frequency_min_hz = std::nextafter(0.0, 1.0); },
         [](auto& r) { r.frequency_min_hz = 0.0; }, "frequency range must satisfy 0 < min < max < Nyquist"},
        {[](auto& r) { r.frequency_max_hz = std::nextafter(12000.0, 0.0); },
         [](auto& r) { r.frequency_max_hz = 12000.0; },
         "frequency range must satisfy 0 < min < max < Nyquist"},
        {[](auto& r) { r.frequency_max_hz = std::nextafter(200.0, kInf); },
         [](auto& r) { r.frequency_max_hz = 200.0; }, "frequency range must satisfy 0 < min < max < Nyquist"},
        {[](auto& r) { r.measurement_z_mm = {20.0}; }, [](auto& r) { r.measurement_z_mm.clear(); },
         "measurement heights must not be empty"},
        {[](auto& r) { r.repeats_per_pos = 10; }, [&](auto& r) { r.repeats_per_pos = max; },
         "too many captures per measurement: 2 heights x 18446744073709551615 repeats"},
        {[](auto& r) { r.measurement_z_mm.assign(100, 20.0); },
         [](auto& r) { r.measurement_z_mm.assign(101, 20.0); },
         "measurementZMm must hold at most 100 heights, not 101"},
        {[](auto& r) {
             r.measurement_z_mm = {5.0, 50.0};
         },
         [](auto& r) {
             // The nearest double below 5 must be printed with enough digits to differ from 5, or
             // the message would seem to refuse an allowed height.
             r.measurement_z_mm = {std::nextafter(5.0, 0.0), 50.0};
         },
         "Measurement Z mm: each height must lie within the stage's travel of 5 to 1000 mm, not "
         "4.999999999999999"},
        {[](auto& r) {
             r.measurement_z_mm = {20.0, 1000.0};
         },
         [](auto& r) {
             // Here the height out of range is the last one, in the case before it the first, so
             // checking only one end of the list would not pass.
             r.measurement_z_mm = {20.0, std::nextafter(1000.0, kInf)};
         },
         "Measurement Z mm: each height must lie within the stage's travel of 5 to 1000 mm, not "
         "1000.0000000000001"},
        {[](auto& r) { r.repeats_per_pos = 10; }, [](auto& r) { r.repeats_per_pos = 11; },
         "repeatsPerPos must be at most 10"},
        {[](auto& r) { r.system_volume_percent = 0.0; },
         [](auto& r) { r.system_volume_percent = std::nextafter(0.0, -1.0); },
         "systemVolumePercent must lie within 0 to 100 %, not -5e-324"},
        {[](auto& r) { r.system_volume_percent = 100.0; },
         [](auto& r) { r.system_volume_percent = std::nextafter(100.0, kInf); },
         "systemVolumePercent must lie within 0 to 100 %, not 100.00000000000001"},
        {[](auto& r) { r.file_prefix = "Seat"; }, [](auto& r) { r.file_prefix = std::string("Se\0at", 5); },
         "filePrefix contains a NUL character"},
        {[](auto& r) { r.demo_index_start = 1; }, [](auto& r) { r.demo_index_start = 0; },
         "measurement index range must start at 1 or above"},
        {[](auto& r) { r.demo_index_end = 500; }, [](auto& r) { r.demo_index_end = 501; },
         "demoIndexEnd must be at most 499 above demoIndexStart (500 result files per run)"},
    };
    for (const auto& bound : bounds) {
        auto at = request();
        bound.at(at);
        const auto accepted = check_run_request(at, kSampleRateHz);
        // The streamed text is evaluated only if the expectation fails, so error() is not called
        // on an accepted request.
        EXPECT_TRUE(accepted) << bound.message << ": " << accepted.error().message();
        auto beyond = request();
        bound.beyond(beyond);
        const auto refused = check_run_request(beyond, kSampleRateHz);
        ASSERT_FALSE(refused) << bound.message;
        // Comparing the full text shows that the intended check refused the request and not
        // another one that happened to fail first.
        EXPECT_EQ(refused.error().message(), bound.message);
    }
}

TEST(CheckRunRequest, GivesTheStageTargetsAndTheCapturesOfOneResultFile) {
    auto r = request();
    r.measurement_z_mm = {20.0, 50.0, 80.0};
    r.repeats_per_pos = 0;  // no repeat asked: one capture at each height
    r.demo_index_end = 3;
    auto checked = check_run_request(r, kSampleRateHz);
    ASSERT_TRUE(checked) << checked.error().message();
    // Targets are the heights less 5 mm: 20 becomes 15, 50 becomes 45 and 80 becomes 75. The
    // lowest height allowed, 5 mm, thus corresponds to a stage position of 0.
    EXPECT_EQ(checked->targets, (std::vector<double>{15.0, 45.0, 75.0}));
    EXPECT_EQ(checked->repeats, 1u);
    // Counts the captures of one result file: 3 heights x 1 repeat. The three files of index 1 to
    // 3 show up only in the number of plans.
    EXPECT_EQ(checked->total, 3u);
    EXPECT_EQ(checked->plans.size(), 3u);
    r.repeats_per_pos = 4;
    checked = check_run_request(r, kSampleRateHz);
    ASSERT_TRUE(checked) << checked.error().message();
    // 3 heights x 4 repeats; over all three files it would be 36.
    EXPECT_EQ(checked->total, 12u);
}
