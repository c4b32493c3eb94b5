// What a batch leaves beside its result files: the run log written as it goes, its line in the hardware log,
// and no run folder when it saved nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kelmo/core/json.hpp"
#include "measurement_run_fixture.hpp"

using namespace kelmo::hw;
using kelmo::hw::testing::read_text;
using kelmo::hw::testing::RunnerRig;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

fs::path archive_of(const RunnerRig& r) {
    return r.output_root() / "Room2" / "Air";
}

}  // namespace

TEST(MeasurementRecord, ABatchThatSavesNoResultFileRemovesTheFoldersItMade) {
    struct Case {
        const char* what;
        bool captures_drop_out;
        bool archive_existed;  // with a file of someone else's in it
        bool folder_kept;
    };
    const Case cases[] = {
        {"every capture drops out, fresh output root", true, false, false},
        {"every capture drops out, the archive folder was there", true, true, false},
        {"the batch saves its file", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunnerRig r;
        if (c.archive_existed) {
            fs::create_directories(archive_of(r));
            std::ofstream(archive_of(r) / "notes.txt") << "kept";
        }
        if (c.captures_drop_out) r.array_device().faults.dropouts = {{0.7, 0.9}};
        auto config = r.config();
        config.measurement_z_mm = {20.0};
        config.repeats_per_pos = 1;
        auto report = r.run(config);
        ASSERT_TRUE(report) << report.error().message();
        EXPECT_EQ(report->success, !c.captures_drop_out);

        std::string run_dir;
        for (const auto& line : report->log)
            if (line.starts_with("Run output dir: ")) run_dir = line.substr(16);
        ASSERT_FALSE(run_dir.empty());
        EXPECT_EQ(fs::exists(run_dir), c.folder_kept);
        // Folders that were there before stay, with what they hold; the output root keeps the last position.
        EXPECT_EQ(fs::exists(archive_of(r)), c.folder_kept || c.archive_existed);
        EXPECT_EQ(fs::exists(archive_of(r) / "notes.txt"), c.archive_existed);
        EXPECT_TRUE(fs::exists(r.output_root() / kLastPositionFileName));

        ASSERT_EQ(r.hardware_log.size(), 1u);
        const std::string& line = r.hardware_log[0];
        EXPECT_TRUE(line.starts_with("Measurement batch started ")) << line;
        const std::string outcome = c.captures_drop_out ? ": failed, 0 of 1 result file(s) saved; folder "
                                                        : ": complete, 1 of 1 result file(s) saved; folder ";
        EXPECT_NE(line.find(outcome + run_dir), std::string::npos) << line;
        EXPECT_EQ(line.ends_with(" (removed: no result file)"), !c.folder_kept) << line;
    }
}

TEST(MeasurementRecord, ABatchThatFailsBeforeItsFolderLeavesOnlyItsHardwareLogLine) {
    RunnerRig r;
    auto config = r.config();
    config.serial_suffix = "0000";
    auto report = r.run(config);
    ASSERT_FALSE(report);
    EXPECT_FALSE(fs::exists(r.output_root() / "Room2"));
    ASSERT_EQ(r.hardware_log.size(), 1u);
    EXPECT_TRUE(r.hardware_log[0].ends_with(": error: " + report.error().message() + "; no run folder"))
        << r.hardware_log[0];
}

TEST(MeasurementRecord, TheRunLogHoldsTheRequestCalibrationPhasesLogAndResultsAsTheRunGoes) {
    RunnerRig r;
    // What the log holds while the second height is being captured.
    std::vector<std::string> midway;
    r.on_event = [&](const MeasurementProgressEvent& e) {
        if (e.message != "Capturing position 2 of 2, repeat 1 of 2") return;
        for (const auto& entry : fs::directory_iterator(archive_of(r)))
            midway = lines_of(read_text(entry.path() / "run-log.txt"));
    };
    auto report = r.run(r.config());
    ASSERT_TRUE(report) << report.error().message();
    ASSERT_TRUE(report->success) << report->log.back();
    const fs::path run_dir = fs::path(report->saved_files.at(0)).parent_path();
    const auto lines = lines_of(read_text(run_dir / "run-log.txt"));
    ASSERT_FALSE(lines.empty());

    // The request, every member, as JSON after "Request: ".
    EXPECT_TRUE(lines[0].starts_with("Run started ")) << lines[0];
    ASSERT_EQ(lines.at(1), "Request: {");
    const auto end = std::find(lines.begin() + 1, lines.end(), "}");
    ASSERT_NE(end, lines.end());
    std::string request_text = "{";
    for (auto it = lines.begin() + 2; it <= end; ++it) request_text += *it;
    auto request = kelmo::json::read<MeasurementRunRequest>(request_text);
    ASSERT_TRUE(request) << request.error().message();
    EXPECT_EQ(*request, r.config());

    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Calibration status: " + kelmo::json::write_compact(report->calibration)),
              lines.end());

    // Every log line of the report, in its order as the lines came: the preview's line, which the report
    // puts where the preview was started, comes when the preview was written.
    const auto without_preview = [](std::vector<std::string> v) {
        std::erase_if(v, [](const std::string& l) { return l.starts_with("Inspection preview: "); });
        return v;
    };
    std::vector<std::string> report_lines;
    for (const auto& line : lines)
        if (std::find(report->log.begin(), report->log.end(), line) != report->log.end())
            report_lines.push_back(line);
    EXPECT_EQ(without_preview(report_lines), without_preview(report->log));
    EXPECT_EQ(report_lines.size(), report->log.size());
    std::size_t events = 0;
    for (const auto& e : r.events) {
        const std::string tail = " [" + e.phase + "] " + e.message;
        events +=
            std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(tail); });
    }
    EXPECT_EQ(events, r.events.size());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Result 1 Air: saved " + report->saved_files[0]),
              lines.end());
    EXPECT_TRUE(lines.back().starts_with("Run ended ")) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(": complete, 1 of 1 result file(s) saved")) << lines.back();

    // Midway the log already held the request and the first height's captures, and not yet the end.
    ASSERT_FALSE(midway.empty());
    EXPECT_EQ(midway.at(1), "Request: {");
    EXPECT_NE(std::find(midway.begin(), midway.end(), "Capture position 1 repeat 2 for Air"), midway.end());
    EXPECT_FALSE(midway.back().starts_with("Run ended "));
}
