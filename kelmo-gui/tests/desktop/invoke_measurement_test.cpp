// The built executable's one-command mode runs a whole batch on the simulated rig in virtual time, with a
// private home and data folders: the report on standard output, every event as one JSON line on standard
// error, the result files on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "invoke_test_support.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/hw/measurement.hpp"
#include "kelmo/hw/types.hpp"
#include "measurement_test_support.hpp"
#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::invoke;
using testing::read_text_if_present;
using testing::TempDir;
using testing::unplaced;

// Splits on '\n' and drops it. A final newline adds no empty entry, since the loop ends once start
// reaches the size, but blank lines inside the text are kept: "a\n\nb\n" gives "a", "" and "b".
// Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

TEST(InvokeMeasurement, AWholeBatchRunsOnTheSimulatedRigFromTheCommandLine) {
    TempDir dir;
    // Two result files of one height on the 3x3 array.
    hw::MeasurementRunRequest request = testing::simulated_rig_request(dir / "out");
    request.profile = "3x3_10mic";
    request.serial_suffix = "1710";
    request.measurement_z_mm = {30.0};
    request.archive_dir = "Hall";
    // The space matters: the checks below expect it as an underscore in both the file paths and
    // the display names ("Seat_4").
    request.file_prefix = "Seat 4";
    request.demo_index_end = 2;
    const std::string args = testing::start_args(request);

    const auto run = invoke(dir, {"start_measurement_command", args, "--events"});
    // Stops here on a failed run, printing its standard error, since the report below could not be
    // read from its output.
    ASSERT_EQ(run.status, 0) << run.err;

    auto report = json::read<hw::MeasurementRunReport>(run.out);
    ASSERT_TRUE(report.has_value()) << run.out;
    EXPECT_TRUE(report->success) << run.out;
    ASSERT_EQ(report->saved_files.size(), 2u);
    for (const auto& file : report->saved_files) {
        EXPECT_TRUE(file.starts_with((dir / "out" / "Hall" / "Seat_4").string())) << file;
        const auto text = read_text_if_present(file);
        ASSERT_TRUE(text.has_value()) << file;
        EXPECT_NE(text->find("\"3x3_10mic\""), std::string::npos);
    }
    ASSERT_EQ(report->entries.size(), 2u);
    EXPECT_EQ(report->entries[0].display_name, "Seat_4_1");
    EXPECT_EQ(report->entries[1].display_name, "Seat_4_2");

    // Progress events: one JSON line each, in run order, the batch counter on each plan's messages.
    std::vector<hw::MeasurementProgressEvent> events;
    // The envelope is matched as literal text, so the key order and the lack of spaces in the
    // event line are part of what this test fixes. Lines with another start are skipped.
    const std::string prefix = "{\"event\":\"measurement-progress\",\"payload\":";
    for (const auto& line : lines_of(run.err)) {
        if (!line.starts_with(prefix)) continue;
        ASSERT_TRUE(line.ends_with("}")) << line;
        // Cuts the payload object out of its envelope: the prefix goes from the front and one
        // character, the outer closing brace checked just above, from the end. The view points
        // into line, which outlives the call.
        auto event = json::read<hw::MeasurementProgressEvent>(
            std::string_view(line).substr(prefix.size(), line.size() - prefix.size() - 1));
        ASSERT_TRUE(event.has_value()) << line;
        events.push_back(*event);
    }
    // Also guards front() and back() below, which must not be called on an empty vector.
    ASSERT_GE(events.size(), 8u) << run.err;
    EXPECT_EQ(events.front(), unplaced("setup", "Preparing measurement settings", 0.02));
    EXPECT_EQ(events.back(), unplaced("complete", "Measurement saved and ready to assign", 1.0));
    const auto saving_second = std::find_if(events.begin(), events.end(), [](const auto& e) {
        return e.message == "Measurement 2 of 2: Saving Seat_4_2";
    });
    // Must stop the test when no message matches, because the next line dereferences the iterator.
    ASSERT_NE(saving_second, events.end());
    EXPECT_NEAR(saving_second->progress, 0.96, 1e-12);
}

TEST(InvokeMeasurement, ARefusedStartExitsOneWithItsTextOnStandardError) {
    TempDir dir;
    const auto run = invoke(dir, {"start_measurement_command", "{\"request\":{\"profile\":\"4x4_18mic\"}}"});
    // Exactly 1 tells a refusal from invoke's -1 for a process that did not exit normally and from
    // 127 for a failed exec.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Searched for rather than compared whole, so other text may surround it; the closing newline
    // still pins where the message ends.
    EXPECT_NE(run.err.find("invalid args `request` for command `start_measurement_command`: missing field "
                           "`serialSuffix`\n"),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace kelmo::gui
