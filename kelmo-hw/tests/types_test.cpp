/*
 * Pins the JSON text of the measurement records, byte for byte, and checks that a run report
 * survives being written and read back. Two tests compare compact output with literal strings, so
 * a renamed key, a changed key order or a dropped null fails them. The third compares records
 * instead of text, through the type's own equality. The tests share no state, and each builds its
 * own record.
 */
#include "kelmo/hw/types.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace kelmo::hw;

TEST(ProgressEvent, CountersAreAlwaysWrittenAndNullWhenAbsent) {
    // The braces fill the event by position: phase, message, progress, then position index and
    // count, repeat index and count, where {} is an absent counter. The second case has a repeat
    // count of 2 with no repeat index, so each counter must become null on its own. The last has a
    // NaN progress, which JSON has no number for, and expects null.
    const std::pair<MeasurementProgressEvent, const char*> cases[] = {
        {{"setup", "Preparing measurement settings", 0.0, {}, {}, {}, {}},
         R"({"phase":"setup","message":"Preparing measurement settings","progress":0.0,)"
         R"("positionIndex":null,"positionCount":null,"repeatIndex":null,"repeatCount":null})"},
        {{"motion", "Moving to position 2 of 3", 0.25, 2, 3, {}, 2},
         R"({"phase":"motion","message":"Moving to position 2 of 3","progress":0.25,)"
         R"("positionIndex":2,"positionCount":3,"repeatIndex":null,"repeatCount":2})"},
        {{"capture", "Capturing position 1 of 1, repeat 1 of 1", 1.0, 1, 1, 1, 1},
         R"({"phase":"capture","message":"Capturing position 1 of 1, repeat 1 of 1","progress":1.0,)"
         R"("positionIndex":1,"positionCount":1,"repeatIndex":1,"repeatCount":1})"},
        {{"failed", "Measurement failed", std::numeric_limits<double>::quiet_NaN(), {}, {}, {}, {}},
         R"({"phase":"failed","message":"Measurement failed","progress":null,)"
         R"("positionIndex":null,"positionCount":null,"repeatIndex":null,"repeatCount":null})"},
    };
    for (const auto& [event, text] : cases) EXPECT_EQ(kelmo::json::write_compact(event), text) << text;
}

TEST(RunReport, KeysStandInDeclarationOrderWithNullsForAbsentMembers) {
    MeasurementRunReport report;
    // The log is filled first yet expected last in the text: declaration order decides, not the
    // order of assignment.
    report.log = {"setpos 15 then wait 3.0 s"};
    report.calibration = {"3x3_10mic",  "1710",    "kelmo_3x3_1710_plane_wave_sensitivity.json",
                          std::nullopt, "missing", std::nullopt,
                          false,        false,     "no calibration cache for profile=3x3_10mic, serial=1710"};
    report.entries.push_back({1, true, "C:\\out\\demo_1.json", "demo_1", std::nullopt, std::nullopt});
    report.entries.push_back({2, false, std::nullopt, "demo_2", std::nullopt, "measurement cancelled"});
    report.saved_files = {"C:\\out\\demo_1.json"};
    EXPECT_EQ(
        kelmo::json::write_compact(report),
        R"({"success":false,"savedFiles":["C:\\out\\demo_1.json"],"entries":[)"
        R"({"index":1,"success":true,"path":"C:\\out\\demo_1.json","displayName":"demo_1",)"
        R"("inspectionFile":null,"error":null},)"
        R"({"index":2,"success":false,"path":null,"displayName":"demo_2","inspectionFile":null,)"
        R"("error":"measurement cancelled"}],"inspectionFile":null,)"
        R"("calibration":{"profile":"3x3_10mic","serialSuffix":"1710",)"
        R"("assetName":"kelmo_3x3_1710_plane_wave_sensitivity.json","sourceFile":null,"sourceKind":"missing",)"
        R"("sourcePath":null,"ready":false,"productionSafe":false,)"
        R"("message":"no calibration cache for profile=3x3_10mic, serial=1710"},)"
        R"("log":["setpos 15 then wait 3.0 s"]})");
}

TEST(RunReport, ReadsBackAsAnEqualRecord) {
    MeasurementRunReport report;
    report.success = true;
    report.inspection_file = "/tmp/kelmo-measurement-inspection/a.json";
    report.calibration.source_kind = "external_cache";
    report.calibration.source_path = "/cal/a.json";
    report.entries.push_back({7, true, "/out/a.json", "a", report.inspection_file, std::nullopt});
    auto back = kelmo::json::read<MeasurementRunReport>(kelmo::json::write_compact(report));
    // Stops the test on a failed read, since the next line dereferences the result.
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, report);
}
