// Whole batches on the simulated rig in virtual time: result files, report, progress, failures and
// cancellation.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "kelmo/core/types.hpp"
#include "measurement_run_fixture.hpp"

using namespace kelmo::hw;
using kelmo::hw::testing::read_text;
using kelmo::hw::testing::RunnerRig;

namespace {

// One row of the expected progress table. Both indices are one-based and stay empty for events
// outside the capture loop; a move event has a position but no repeat. The two count fields have
// no column, because the comparison derives them from position_index.
struct ExpectedEvent {
    const char* phase;
    std::string message;
    // Rows in the capture loop write this as base plus span times the share done, so 1 of 4
    // captures gives 0.18 + 0.54 * 0.25 = 0.315, and the fourth reaches 0.72.
    double progress;
    std::optional<std::uint64_t> position_index;
    std::optional<std::uint64_t> repeat_index;
};

// The events of the two-height, two-repeat batch, in order.
void expect_two_by_two_progress(const std::vector<MeasurementProgressEvent>& events) {
    // Progress: the table of the batch, unscaled for a single planned file.
    const ExpectedEvent expected[] = {
        {"setup", "Preparing measurement settings", 0.02, {}, {}},
        {"stimulus", "Generating playback signal", 0.06, {}, {}},
        {"hardware", "Resolving input and playback devices", 0.09, {}, {}},
        {"motion", "Motion controller ready", 0.12, {}, {}},
        {"calibration", "Loading calibration cache", 0.13, {}, {}},
        {"motion", "Moving to position 1 of 2", 0.14, 1, {}},
        {"capture", "Capturing position 1 of 2, repeat 1 of 2", 0.18, 1, 1},
        {"capture", "Captured 1 of 4 capture(s)", 0.18 + 0.54 * 0.25, 1, 1},
        {"capture", "Capturing position 1 of 2, repeat 2 of 2", 0.18 + 0.54 * 0.25, 1, 2},
        {"capture", "Captured 2 of 4 capture(s)", 0.18 + 0.54 * 0.5, 1, 2},
        {"motion", "Moving to position 2 of 2", 0.14 + 0.58 * 0.5, 2, {}},
        {"capture", "Capturing position 2 of 2, repeat 1 of 2", 0.18 + 0.54 * 0.5, 2, 1},
        {"capture", "Captured 3 of 4 capture(s)", 0.18 + 0.54 * 0.75, 2, 1},
        {"capture", "Capturing position 2 of 2, repeat 2 of 2", 0.18 + 0.54 * 0.75, 2, 2},
        {"capture", "Captured 4 of 4 capture(s)", 0.72, 2, 2},
        {"processing", "Aligning captured signals", 0.78, {}, {}},
        {"processing", "Computing spectra and acoustic metrics", 0.89, {}, {}},
        {"processing", "Checking reference signal quality", 0.91, {}, {}},
        {"processing", "Computing room response summary", 0.93, {}, {}},
        {"saving", "Saving Air", 0.95, {}, {}},
        {"complete", "Measurement saved and ready to assign", 1.0, {}, {}},
    };
    // Must be fatal: the loop below indexes the expected rows by the number of received events, so
    // a surplus event would read past the table.
    ASSERT_EQ(events.size(), std::size(expected));
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        EXPECT_EQ(e.phase, expected[i].phase) << i;
        EXPECT_EQ(e.message, expected[i].message) << i;
        // The expected values are floating-point sums, so a tolerance of 1e-12 absorbs last-bit
        // differences without hiding a wrong step.
        EXPECT_NEAR(e.progress, expected[i].progress, 1e-12) << i;
        EXPECT_EQ(e.position_index, expected[i].position_index) << i;
        EXPECT_EQ(e.repeat_index, expected[i].repeat_index) << i;
        // Both counts go with the position, not with the repeat: "Moving to position 1 of 2" has
        // no repeat index but still has to carry a repeat count of 2.
        const bool counted = e.position_index.has_value();
        EXPECT_EQ(e.position_count, counted ? std::optional<std::uint64_t>(2) : std::nullopt) << i;
        EXPECT_EQ(e.repeat_count, counted ? std::optional<std::uint64_t>(2) : std::nullopt) << i;
    }
}

// Needs the clock reading taken before the run. The heights are 20 and 50 mm, while the stage is
// sent to targets 5 mm lower, which is why 15 and 45 appear here.
void expect_two_by_two_stage_moves(RunnerRig& r, kelmo::Clock::SteadyTime started) {
    // The stage went from the last target (45, no stored position) to 15 and back to 45: 6 s each way.
    EXPECT_EQ(r.stage.targets, (std::vector<double>{15.0, 45.0}));
    // A lower bound, because anything else that advances the virtual clock during the batch can
    // only add to the two travel waits.
    EXPECT_GE(r.rig.clock.now() - started, std::chrono::seconds(12));
    for (auto slice : r.clock.slices) EXPECT_LE(slice, std::chrono::milliseconds(100));
    // What is stored is the command target of the last move, 45, and not the measurement height of
    // 50 mm.
    EXPECT_EQ(load_last_position(r.output_root() / kLastPositionFileName, "KELMO_4X4"), 45.0);
    // The gain keeps the half percent that the log line "Set output volume to 62%" does not show.
    EXPECT_DOUBLE_EQ(r.rig.world.output_gain.load(), 0.625);
}

// The report of the batch's one saved file.
void expect_one_saved_file(const MeasurementRunReport& report, RunnerRig& r) {
    // These size checks are fatal because element 0 is read from both lists below. The calling
    // test stops on them too, since it goes on to use the saved path and the preview path.
    ASSERT_EQ(report.saved_files.size(), 1u);
    ASSERT_EQ(report.entries.size(), 1u);
    const auto& entry = report.entries[0];
    // The entry index is one-based. A batch of one file keeps the plain name "Air"; with a range
    // of several indices the name gets a suffix, as in the "Air_1" of the 500-file request.
    EXPECT_EQ((std::tuple{entry.index, entry.success, entry.display_name, entry.error}),
              (std::tuple{std::uint64_t{1}, true, std::string("Air"), std::optional<std::string>()}));
    EXPECT_EQ(entry.path, report.saved_files[0]);
    const std::filesystem::path saved = report.saved_files[0];
    EXPECT_EQ(saved.filename(), "Air.json");
    // Exactly one folder lies between "Air" and the result file. Its name is not compared, only
    // its place in the tree.
    EXPECT_EQ(saved.parent_path().parent_path(), r.output_root() / "Room2" / "Air");
    EXPECT_EQ(report.calibration.source_kind, "builtin_fallback");
    // The request spelled the profile in capitals, so this also shows that the report carries the
    // canonical lower-case name.
    EXPECT_EQ(report.calibration.profile, "4x4_18mic");
    // Fatal, as the log and preview checks that follow dereference this optional path.
    ASSERT_TRUE(report.inspection_file);
    EXPECT_EQ(entry.inspection_file, report.inspection_file);
}

// Checks the opening of the log as an exact block and later lines by presence alone, so lines may
// be added further down without breaking the test.
void expect_two_by_two_log(const MeasurementRunReport& report, RunnerRig& r) {
    // The target line is derived from the height line by subtracting 5 mm: 20.0 becomes 15.0 and
    // 50.0 becomes 45.0.
    const std::vector<std::string> first_lines = {
        "Profile: 4x4_18mic",
        "Serial suffix: 1607",
        "Stimulus: sweep, 200-4000 Hz, duration 0.50 s, post-recording silence 0.60 s",
        "Measurement Z mm: [20.0, 50.0]",
        "Command setpos targets mm: [15.0, 45.0]",
        "Output root: " + r.output_root().string(),
        "Measurement count: 1",
    };
    ASSERT_GT(report.log.size(), first_lines.size());
    // The 7 has to match the number of strings in first_lines; a line added there needs this
    // number raised as well. The size check above keeps the iterator within the log.
    EXPECT_EQ(std::vector<std::string>(report.log.begin(), report.log.begin() + 7), first_lines);
    // Compares whole lines, so a changed unit, number format or punctuation mark fails the lookup.
    const auto has_line = [&](const std::string& line) {
        return std::find(report.log.begin(), report.log.end(), line) != report.log.end();
    };
    EXPECT_TRUE(has_line("Reusing connected KELMO_4X4 on /dev/pts/7"));
    EXPECT_TRUE(has_line("Set output volume to 62% for Headphones (Realtek(R) Audio)"));
    EXPECT_TRUE(has_line(
        "Calibration: Infineon18_423855W260301Y51607_plane_wave_sensitivity.mat (builtin_fallback)"));
    // The wait belongs to the 30 mm leg from the assumed start at 45 down to 15.
    EXPECT_TRUE(has_line("setpos 15 then wait 6.0 s"));
    EXPECT_TRUE(has_line("Starting physical measurement 1 of 1: Air"));
    EXPECT_TRUE(has_line("Capture position 2 repeat 2 for Air"));
    // Matched by its beginning, which leaves the text after the method name open.
    EXPECT_TRUE(std::any_of(report.log.begin(), report.log.end(), [](const std::string& l) {
        return l.starts_with("Air room acoustics: regularized_sweep_deconvolution");
    }));
    EXPECT_TRUE(has_line("Inspection preview: " + *report.inspection_file));
    // Exactly two such lines are expected from a batch of four captures, so this is not a line per
    // capture.
    EXPECT_EQ(std::count_if(
                  report.log.begin(), report.log.end(),
                  [](const std::string& l) { return l.find("residual reference lag") != std::string::npos; }),
              2);
}

void expect_result_file(const std::filesystem::path& saved) {
    // The result file is pretty JSON without a final line feed, filled as promised.
    const std::string text = read_text(saved);
    EXPECT_NE(text.back(), '\n');
    auto value = kelmo::json::parse(text);
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ(*value->find("schemaVersion")->as_string(), "1.0");
    // Exact equality is fine here because 290.75 has an exact binary representation and loses
    // nothing on its way through the JSON text.
    EXPECT_EQ(value->find("temperature")->as_number()->as_double(), 290.75);
    const auto* measurement = value->find("metadata")->find("measurement");
    EXPECT_EQ(*measurement->find("profile")->as_string(), "4x4_18mic");
    EXPECT_EQ(*measurement->find("stimulusType")->as_string(), "sweep");
    // Two heights share 32 coordinates, which is 16 per height. Repeats add none: four captures
    // still end in 32 entries, and the pressures below must have the same number of rows.
    EXPECT_EQ(value->find("coordinates")->as_array()->size(), 32u);
    // The number of frequencies is not fixed by the test. It must be above zero and then serves as
    // the required length of the impedance list.
    const auto frequencies = value->find("frequencies")->as_array()->size();
    EXPECT_GT(frequencies, 0u);
    EXPECT_EQ(value->find("impedance")->find("real")->as_array()->size(), frequencies);
    EXPECT_EQ(value->find("pressures")->find("real")->as_array()->size(), 32u);
    EXPECT_EQ(value->find("surfaceVertices")->as_array()->size(), 4u);
}

void expect_preview_of_two_captures(const MeasurementRunReport& report) {
    // The preview holds the first two captures of all 18 channels.
    auto preview = kelmo::json::read<MeasurementInspectionPreview>(read_text(*report.inspection_file));
    ASSERT_TRUE(preview) << preview.error().message();
    // total_runs counts the captures made, 2 heights times 2 repeats, although just two of them
    // are stored in the preview.
    EXPECT_EQ(preview->total_runs, 4u);
    ASSERT_EQ(preview->runs.size(), 2u);
    // The second stored run belongs to the second height. In capture order position 2 begins with
    // the third capture, so this list is not a plain prefix of the four.
    EXPECT_EQ(preview->runs[1].position_index, 2u);
    EXPECT_EQ(preview->runs[0].channels.size(), 18u);
}

}  // namespace

// Runs one batch and hands its outcome to the helpers above. The events, the stage log and the
// clock are read from the rig, the rest from the returned report and the files it names.
TEST(MeasurementRun, ATwoHeightTwoRepeatBatchWritesItsResultFileReportAndPreview) {
    RunnerRig r;
    auto config = r.config();
    config.profile =
        "4X4_18MIC";  // the profile lookup accepts any letter case; the calibration then must too
    // Has to be read before the run, since the elapsed virtual time is measured from here.
    const auto started = r.rig.clock.now();
    auto report = r.run(config);
    ASSERT_TRUE(report) << report.error().message();
    // Separate from the check above because a batch that fails midway still returns a report, with
    // success false and the cause in its last log line.
    ASSERT_TRUE(report->success) << report->log.back();

    expect_two_by_two_progress(r.events);
    expect_two_by_two_stage_moves(r, started);
    // A fatal assertion leaves only the helper it stands in. This wrapper ends the test as well,
    // before saved_files[0] and inspection_file are used below.
    ASSERT_NO_FATAL_FAILURE(expect_one_saved_file(*report, r));
    expect_two_by_two_log(*report, r);
    expect_result_file(report->saved_files[0]);
    expect_preview_of_two_captures(*report);
}

namespace {

using RequestChange = std::function<void(MeasurementRunRequest&)>;

// The rig's request with `change` applied is refused with `text` before the stage moves or a folder is made.
void expect_refused_before_any_move_or_file(RunnerRig& r, const RequestChange& change,
                                            const std::string& text) {
    // Starts from a request the rig accepts, so the single change is the sole reason for a
    // refusal.
    auto config = r.config();
    change(config);
    auto report = r.run(config);
    // Refusal is an error result, not a report with success false. On failure this leaves the
    // helper, and the caller's loop goes on with the next case.
    ASSERT_FALSE(report) << text;
    EXPECT_EQ(report.error().message(), text);
    EXPECT_TRUE(r.stage.targets.empty()) << text;
    EXPECT_FALSE(std::filesystem::exists(r.output_root() / "Room2")) << text;
}

}  // namespace

TEST(MeasurementRun, SettingsErrorsFailBeforeAnyMoveOrFile) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The repeat case multiplies 2 heights by the largest 64-bit number, which would overflow; the
    // message therefore prints the factors. It also shows the order of checks, because this count
    // gets the overflow message and not the limit of 10 repeats.
    const std::pair<RequestChange, std::string> cases[] = {
        {[](auto& c) { c.stimulus_duration_s = 0.0999; }, "stimulus duration must be at least 0.1 s"},
        {[](auto& c) { c.frequency_max_hz = 12000.0; },
         "frequency range must satisfy 0 < min < max < Nyquist"},
        {[](auto& c) { c.measurement_z_mm.clear(); }, "measurement heights must not be empty"},
        {[&](auto& c) { c.repeats_per_pos = max; },
         "too many captures per measurement: 2 heights x 18446744073709551615 repeats"},
        {[](auto& c) { c.demo_index_start = 0; }, "measurement index range must start at 1 or above"},
        {[](auto& c) { c.profile = "5x5"; }, "unsupported measurement profile: 5x5"},
        {[](auto& c) { c.serial_suffix = "9999"; },
         "no calibration cache for profile=4x4_18mic, serial=9999"},
    };
    for (const auto& [change, text] : cases) {
        // A new rig for each case, so recorded targets and folders cannot leak from one case into
        // the next.
        RunnerRig r;
        expect_refused_before_any_move_or_file(r, change, text);
    }
}

TEST(MeasurementRun, RequestsBeyondWhatARigCanDoAreRefusedBeforeAnyMoveOrFile) {
    // Comparisons with NaN are false, so a plain "greater than the limit" test would let it
    // through. The NaN cases below make sure that heights, volume and silence are rejected
    // regardless.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The NUL cases pass an explicit length, since building the string from the bare literal would
    // stop at the NUL and leave a harmless "Room2". Ten characters cover the five letters, the NUL
    // and "/etc".
    const std::pair<RequestChange, std::string> cases[] = {
        {[](auto& c) { c.demo_index_end = std::numeric_limits<std::uint64_t>::max(); },
         "demoIndexEnd must be at most 499 above demoIndexStart (500 result files per run)"},
        {[](auto& c) {
             // Both ends of the range count, so 7 to 507 is 501 files: the difference of 500 is
             // one above the permitted 499.
             c.demo_index_start = 7;
             c.demo_index_end = 507;
         },
         "demoIndexEnd must be at most 499 above demoIndexStart (500 result files per run)"},
        {[](auto& c) { c.measurement_z_mm.assign(60000, 20.0); },
         "measurementZMm must hold at most 100 heights, not 60000"},
        {[](auto& c) {
             // The first height is valid, which makes the case depend on the check reaching the
             // second one.
             c.measurement_z_mm = {20.0, 1000.5};
         },
         "Measurement Z mm: each height must lie within the stage's travel of 5 to 1000 mm, not 1000.5"},
        {[](auto& c) { c.measurement_z_mm = {4.9}; },
         "Measurement Z mm: each height must lie within the stage's travel of 5 to 1000 mm, not 4.9"},
        {[&](auto& c) {
             c.measurement_z_mm = {20.0, inf};
         },
         "Measurement Z mm: each height must lie within the stage's travel of 5 to 1000 mm, not inf"},
        {[&](auto& c) { c.measurement_z_mm = {nan}; },
         "Measurement Z mm: each height must lie within the stage's travel of 5 to 1000 mm, not NaN"},
        {[](auto& c) { c.repeats_per_pos = 11; }, "repeatsPerPos must be at most 10"},
        {[](auto& c) { c.system_volume_percent = -5; },
         "systemVolumePercent must lie within 0 to 100 %, not -5"},
        {[](auto& c) { c.system_volume_percent = 250; },
         "systemVolumePercent must lie within 0 to 100 %, not 250"},
        {[](auto& c) { c.system_volume_percent = 1e308; },
         "systemVolumePercent must lie within 0 to 100 %, not 1e+308"},
        {[&](auto& c) { c.system_volume_percent = nan; },
         "systemVolumePercent must lie within 0 to 100 %, not nan"},
        {[](auto& c) { c.stimulus_duration_s = 1.8e19; }, "stimulusDurationS must be at most 60 s"},
        {[](auto& c) { c.stimulus_duration_s = 60.001; }, "stimulusDurationS must be at most 60 s"},
        {[](auto& c) { c.post_recording_silence_s = 10.5; }, "postRecordingSilenceS must be at most 10 s"},
        {[&](auto& c) { c.post_recording_silence_s = nan; }, "postRecordingSilenceS must be at most 10 s"},
        {[](auto& c) { c.archive_dir = std::string("Room2\0/etc", 10); },
         "archiveDir contains a NUL character"},
        {[](auto& c) { c.output_root += std::string(1, '\0'); }, "outputRoot contains a NUL character"},
        {[](auto& c) { c.calibration_cache_dir = std::string("cal\0x", 5); },
         "calibrationCacheDir contains a NUL character"},
    };
    for (const auto& [change, text] : cases) {
        RunnerRig r;
        expect_refused_before_any_move_or_file(r, change, text);
        // Refused while the settings are read: the output volume was never touched.
        EXPECT_FALSE(std::any_of(r.events.begin(), r.events.end(), [](const MeasurementProgressEvent& e) {
            return e.phase == "hardware";
        })) << text;
    }

    // The bounds themselves are within what a rig can do: a request at every bound gets to its first move
    // (where it is stopped, to spare the 500 result files).
    RunnerRig r;
    // The first index stays as the rig sets it; 500 as the last one makes the 500 files that the
    // limit allows.
    auto config = r.config();
    config.demo_index_end = 500;
    config.measurement_z_mm = {5.0, 1000.0};
    config.repeats_per_pos = 10;
    config.stimulus_duration_s = 60.0;
    config.post_recording_silence_s = 10.0;
    // Must be installed before the run. "Motion controller ready" is a motion event too, so the
    // position index is needed to pick out the first real move.
    r.on_event = [&](const MeasurementProgressEvent& e) {
        if (e.phase == "motion" && e.position_index) r.cancel->store(true);
    };
    auto report = r.run(config);
    // Cancelling is not an error result: the run returns a report whose last log line names the
    // file and the reason.
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->log.back(), "Air_1 failed: measurement cancelled");
    // The lowest height, 5 mm, becomes target 0. That first target is still recorded, and the
    // cancelled run never sends the one for 1000 mm.
    EXPECT_EQ(r.stage.targets, (std::vector<double>{0.0}));
}
