// Batches of several result files on the simulated rig in virtual time: a failed item among saved ones,
// cancellation at each point, an external calibration, result files read back typed, the run on the stage
// the application's stage manager connects, and travel waits that cannot be slept.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "kelmo/core/numeric.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/types.hpp"
#include "kelmo/hw/calibration_cache.hpp"
#include "kelmo/hw/file_text.hpp"
#include "kelmo/hw/motion_manager.hpp"
#include "kelmo/hw/rig.hpp"
#include "measurement_run_fixture.hpp"
#include "sim_stage.hpp"

using namespace kelmo::hw;
using kelmo::hw::testing::batch_config;
using kelmo::hw::testing::flat_calibration;
using kelmo::hw::testing::kRigAsset;
using kelmo::hw::testing::read_text;
using kelmo::hw::testing::RunnerRig;
using kelmo::hw::testing::ScratchDir;
namespace fs = std::filesystem;

namespace {

bool has_line(const MeasurementRunReport& report, const std::string& line) {
    return std::find(report.log.begin(), report.log.end(), line) != report.log.end();
}

bool has_event(const std::vector<MeasurementProgressEvent>& events, const std::string& message) {
    return std::any_of(events.begin(), events.end(),
                       [&](const MeasurementProgressEvent& e) { return e.message == message; });
}

// The run folder of a batch (output root / Room2 / Air / stamp), while it exists.
fs::path run_folder(const RunnerRig& r) {
    const fs::path archive = r.output_root() / "Room2" / "Air";
    if (!fs::exists(archive)) return {};
    for (const auto& entry : fs::directory_iterator(archive)) return entry.path();
    return {};
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void expect_end_event(const RunnerRig& r, const std::string& phase, const std::string& message) {
    ASSERT_FALSE(r.events.empty());
    const auto& last = r.events.back();
    EXPECT_EQ((std::tuple{last.phase, last.message, last.progress, last.position_index}),
              (std::tuple{phase, message, 1.0, std::optional<std::uint64_t>()}));
}

// A calibration text of the stored form: `channels` microphones, the same complex sensitivity for every
// one of them at 20 Hz and at 10 kHz.
// A one-height, one-repeat batch whose calibration cache folder holds `text` under the asset name of the
// rig's array.
MeasurementRunRequest with_calibration_file(const RunnerRig& r, const fs::path& folder,
                                            const std::string& text) {
    fs::create_directories(folder);
    std::ofstream(folder / kRigAsset) << text;
    auto config = r.config();
    config.calibration_cache_dir = folder.string();
    config.measurement_z_mm = {20.0};
    config.repeats_per_pos = 1;
    return config;
}

}  // namespace

TEST(MeasurementBatch, ADropoutInPlanTwoOfThreeFailsThatItemAloneAndTheBatchEndsWithFailedItems) {
    RunnerRig r;
    auto config = r.config();
    config.demo_index_end = 3;
    config.measurement_z_mm = {20.0};
    config.repeats_per_pos = 1;
    // Every capture of the second planned file reads zero on all channels in the middle of the stimulus.
    r.on_event = [&](const MeasurementProgressEvent& e) {
        if (e.phase != "motion" || !e.position_index) return;
        auto& dropouts = r.array_device().faults.dropouts;
        dropouts.clear();
        if (e.message.starts_with("Measurement 2 of 3: ")) dropouts = {{0.7, 0.9}};
    };
    auto report = r.run(config);
    ASSERT_TRUE(report) << report.error().message();

    ASSERT_EQ(report->entries.size(), 3u);
    std::vector<bool> outcomes;
    for (const auto& e : report->entries) outcomes.push_back(e.success);
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false, true}));
    const auto& failed = report->entries[1];
    EXPECT_EQ((std::tuple{failed.index, failed.display_name, failed.path, failed.inspection_file}),
              (std::tuple{std::uint64_t{2}, std::string("Air_2"), std::optional<std::string>(),
                          std::optional<std::string>()}));
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.error->starts_with("dropout suspected: active frames below ")) << *failed.error;
    EXPECT_TRUE(failed.error->ends_with(" counts RMS")) << *failed.error;
    EXPECT_TRUE(has_line(*report, "Air_2 failed: " + *failed.error));
    EXPECT_TRUE(has_line(*report, "Starting physical measurement 3 of 3: Air_3"));

    // The two saved files share the run folder; the failed item left no result file.
    EXPECT_FALSE(report->success);
    EXPECT_EQ(report->saved_files,
              (std::vector<std::string>{*report->entries[0].path, *report->entries[2].path}));
    EXPECT_EQ(files_in(run_folder(r)), (std::vector<std::string>{"Air_1.json", "Air_3.json", "run-log.txt"}));
    EXPECT_EQ(report->inspection_file, report->entries[0].inspection_file);
    EXPECT_TRUE(report->entries[2].inspection_file);
    const auto id = [](const std::string& path) {
        return *kelmo::json::parse(read_text(path))->find("clientMeasurementId")->as_string();
    };
    EXPECT_NE(id(report->saved_files[0]), id(report->saved_files[1]));

    expect_end_event(r, "failed", "Measurement finished with failed item(s)");
}

TEST(MeasurementBatch, ACancelStopsAtItsPointKeepsWhatWasWrittenAndMovesNoFurther) {
    struct Case {
        const char* point;
        // Arms the cancellation when the event with this message arrives.
        std::string trigger;
        std::vector<double> targets;           // every stage command of the batch
        std::optional<double> last_position;   // what the last-position file holds afterwards
        std::vector<std::string> saved_items;  // result files written (the run folder holds them and its log)
        std::string last_line;                 // the last log line
        std::string last_in_plan_event;        // the message of the event before "cancelled"
    };
    const Case cases[] = {
        {"during the travel to the second height",
         "Measurement 1 of 2: Moving to position 2 of 2",
         {15.0, 45.0},
         15.0,
         {},
         "Air_1 failed: measurement cancelled",
         "Measurement 1 of 2: Moving to position 2 of 2"},
        {"during a capture",
         "Measurement 1 of 2: Capturing position 1 of 2, repeat 2 of 2",
         {15.0},
         15.0,
         {},
         "Air_1 failed: measurement cancelled",
         "Measurement 1 of 2: Capturing position 1 of 2, repeat 2 of 2"},
        {"between the planned files",
         "Measurement 1 of 2: Saving Air_1",
         {15.0, 45.0},
         45.0,
         {"Air_1.json"},
         "Measurement cancelled before the next physical measurement.",
         "Measurement 1 of 2: Saving Air_1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        RunnerRig r;
        auto config = r.config();
        config.demo_index_end = 2;
        const std::string point = c.point;
        std::optional<kelmo::Clock::SteadyTime> armed_at;
        std::string received;
        r.on_event = [&](const MeasurementProgressEvent& e) {
            if (e.message != c.trigger) return;
            armed_at = r.rig.clock.now();
            if (point == "during the travel to the second height") {
                // The wait of 6 s is cut 2.5 s into it.
                r.clock.deadline = *armed_at + std::chrono::milliseconds(2500);
            } else if (point == "during a capture") {
                // Set just before the capture begins: the capture is not interrupted.
                r.cancel->store(true);
            } else {
                // Set while the result file is being written, after the plan's last check.
                r.environment.write_result = [&](const fs::path& path, std::string_view text) {
                    r.cancel->store(true);
                    received = text;
                    return write_file_text(path, text);
                };
            }
        };
        auto report = r.run(config);
        ASSERT_TRUE(report) << report.error().message();
        ASSERT_TRUE(armed_at);

        EXPECT_FALSE(report->success);
        EXPECT_EQ(r.stage.targets, c.targets);
        EXPECT_EQ(load_last_position(r.output_root() / kLastPositionFileName, "KELMO_4X4"), c.last_position);
        // A batch cancelled before its first file leaves no run folder, nor the archive folders it made.
        auto in_folder = c.saved_items;
        if (!in_folder.empty()) in_folder.push_back("run-log.txt");
        EXPECT_EQ(files_in(run_folder(r)), in_folder);
        EXPECT_EQ(fs::exists(r.output_root() / "Room2"), !c.saved_items.empty());
        EXPECT_EQ(report->saved_files.size(), c.saved_items.size());
        ASSERT_FALSE(report->log.empty());
        EXPECT_EQ(report->log.back(), c.last_line);
        ASSERT_GE(r.events.size(), 2u);
        EXPECT_EQ(r.events[r.events.size() - 2].message, c.last_in_plan_event);
        expect_end_event(r, "cancelled", "Measurement stopped");
        EXPECT_FALSE(has_line(*report, "Starting physical measurement 2 of 2: Air_2"));

        ASSERT_EQ(report->entries.size(), 1u);
        const auto& entry = report->entries[0];
        if (c.saved_items.empty()) {
            EXPECT_EQ((std::tuple{entry.success, entry.path, entry.error}),
                      (std::tuple{false, std::optional<std::string>(),
                                  std::optional<std::string>("measurement cancelled")}));
            EXPECT_FALSE(report->inspection_file);
        } else {
            EXPECT_TRUE(entry.success);
            EXPECT_EQ(entry.path, (run_folder(r) / "Air_1.json").string());
            ASSERT_TRUE(report->inspection_file);
            EXPECT_TRUE(fs::exists(*report->inspection_file));
            auto payload = kelmo::json::read_as_written<kelmo::ExportPayload>(received);
            EXPECT_TRUE(payload) << payload.error().message();
        }

        const auto elapsed = r.rig.clock.now() - *armed_at;
        if (point == "during the travel to the second height") {
            // Seen within one 100 ms slice of the deadline, long before the stage arrives.
            EXPECT_GE(elapsed, std::chrono::milliseconds(2500));
            EXPECT_LE(elapsed, std::chrono::milliseconds(2600));
        } else if (point == "during a capture") {
            // The whole capture ran: the pre-roll, the stimulus and the silence after it.
            EXPECT_GE(elapsed, std::chrono::milliseconds(1600));
            EXPECT_FALSE(has_event(r.events, "Measurement 1 of 2: Captured 2 of 4 capture(s)"));
        }
    }
}

TEST(MeasurementBatch, ACalibrationFileInTheCacheFolderIsTheOneTheRunUses) {
    // The folder's file measures every microphone alike: a run with it saves a result that names it.
    {
        RunnerRig r;
        const fs::path folder = r.dir.path() / "calibrations";
        auto config = with_calibration_file(r, folder, flat_calibration(16, 2.0, 0.5));
        auto report = r.run(config);
        ASSERT_TRUE(report) << report.error().message();
        ASSERT_TRUE(report->success) << report->log.back();
        EXPECT_TRUE(has_line(*report, "Calibration: Array1607_measured.mat (external_cache)"));
        EXPECT_EQ((std::tuple{report->calibration.source_kind, report->calibration.source_path,
                              report->calibration.production_safe}),
                  (std::tuple{std::string("external_cache"),
                              std::optional<std::string>((folder / kRigAsset).string()), true}));
        auto payload =
            kelmo::json::read_as_written<kelmo::ExportPayload>(read_text(report->saved_files.at(0)));
        ASSERT_TRUE(payload) << payload.error().message();
        const auto& calibration = payload->metadata->calibration;
        EXPECT_EQ(
            (std::tuple{calibration.source_file, calibration.source_kind, calibration.asset_name,
                        calibration.source_path}),
            (std::tuple{std::string("Array1607_measured.mat"), std::string("external_cache"),
                        std::string(kRigAsset), std::optional<std::string>((folder / kRigAsset).string())}));
    }
    // A file for nine microphones cannot correct sixteen: every item fails at the interpolation.
    {
        RunnerRig r;
        const fs::path folder = r.dir.path() / "calibrations";
        auto config = with_calibration_file(r, folder, flat_calibration(9, 2.0, 0.0));
        config.demo_index_end = 2;
        auto report = r.run(config);
        ASSERT_TRUE(report) << report.error().message();
        ASSERT_EQ(report->entries.size(), 2u);
        for (const auto& entry : report->entries)
            EXPECT_EQ(entry.error, "Scomplex channel count does not match active profile")
                << entry.display_name;
        EXPECT_TRUE(report->saved_files.empty());
        expect_end_event(r, "failed", "Measurement failed");
    }
    // A file that is not a calibration fails the run before the stage moves or a folder is made.
    {
        RunnerRig r;
        const fs::path folder = r.dir.path() / "calibrations";
        auto config = with_calibration_file(r, folder, "{}");
        auto report = r.run(config);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().message(), std::string("parsing calibration cache ") + kRigAsset +
                                                ": missing field `sourceFile` at line 1 column 2");
        EXPECT_TRUE(r.stage.targets.empty());
        EXPECT_FALSE(fs::exists(r.output_root() / "Room2"));
    }
}

TEST(MeasurementBatch, EveryResultFileARunWritesReadsBackTypedAsTheExportRecord) {
    // A sweep at two heights of sixteen microphones gets every room figure, and pink noise measures no room
    // response at all: its file holds null where a figure could not be measured.
    struct Case {
        const char* stimulus;
        const char* method;
        bool measured;
    };
    const Case cases[] = {
        {"sweep", "regularized_sweep_deconvolution", true},
        {"pinknoise", "not_computed_non_sweep_stimulus", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stimulus);
        RunnerRig r;
        auto config = r.config();
        config.stimulus_type = c.stimulus;
        auto report = r.run(config);
        ASSERT_TRUE(report) << report.error().message();
        ASSERT_TRUE(report->success) << report->log.back();
        const std::string text = read_text(report->saved_files.at(0));

        // The strict reader of golden cases refuses the nulls of the pink-noise file, as the data model says;
        // the reader of written documents takes them back as NaN.
        auto strict = kelmo::json::read<kelmo::ExportPayload>(text);
        EXPECT_EQ(strict.has_value(), c.measured);
        if (!strict) {
            EXPECT_TRUE(strict.error().message().starts_with("invalid type: null, expected f64"));
        }
        auto payload = kelmo::json::read_as_written<kelmo::ExportPayload>(text);
        ASSERT_TRUE(payload) << payload.error().message();
        // Written again, the record gives the file back byte for byte.
        EXPECT_EQ(kelmo::json::write_pretty(*payload), text);

        EXPECT_EQ(payload->schema_version, "1.0");
        EXPECT_EQ(payload->client_measurement_id.value_or("").size(), 36u);
        ASSERT_TRUE(payload->metadata);
        EXPECT_EQ(payload->metadata->measurement.stimulus_type, c.stimulus);
        EXPECT_EQ(payload->metadata->measurement.repeats_per_position, 2u);
        EXPECT_EQ(payload->metadata->measurement.command_targets_mm, (std::vector<double>{15.0, 45.0}));
        EXPECT_EQ(payload->metadata->hardware.bluetooth_device_name, "KELMO_4X4");
        EXPECT_EQ(payload->metadata->hardware.rig_id, std::nullopt);
        EXPECT_EQ(payload->pressures.real.size(), 32u);
        EXPECT_EQ(payload->impedance.real.size(), payload->frequencies.size());
        EXPECT_EQ(payload->reference_quality.snr_db.size(), 4u);
        const auto& room = payload->room_acoustics;
        EXPECT_EQ(room.method, c.method);
        EXPECT_EQ(std::isfinite(room.drr_mean_db), c.measured);
        ASSERT_FALSE(room.one_third_octave_rt.mean_t30_s.empty());
        const auto& t30 = room.one_third_octave_rt.mean_t30_s;
        EXPECT_EQ(std::any_of(t30.begin(), t30.end(), [](double v) { return std::isfinite(v); }), c.measured);
    }
}

TEST(MeasurementBatch, ABatchAtTheMeasurementTabsDefaultsGetsTheRoomsDecayTimes) {
    // A 5 s sweep from 80 Hz to 4050 Hz and 1 s of silence at two heights of sixteen microphones, one repeat,
    // in four rooms of the same decay. The microphones of one batch, a few centimetres apart, hear one
    // realisation of a room's reverberant field, whose decay time scatters by itself in the low bands (by
    // about 0.1 s at 100 Hz for 0.5 s, ISO 3382-2): the decay times are held against the room's as the mean
    // over rooms, as over measurement positions far apart in a real one.
    constexpr std::uint64_t kRooms = 4;
    std::vector<double> sum(16, 0.0);
    std::vector<int> count(16, 0);
    for (std::uint64_t seed = 1; seed <= kRooms; ++seed) {
        RunnerRig r;
        r.rig.host->config().room.room_seed = seed;
        auto config = r.config();
        config.stimulus_type = "sweep";
        config.frequency_min_hz = 80.0;
        config.frequency_max_hz = 4050.0;
        config.stimulus_duration_s = 5.0;
        config.post_recording_silence_s = 1.0;
        config.repeats_per_pos = 1;
        config.system_volume_percent = 75.0;
        auto report = r.run(config);
        ASSERT_TRUE(report) << report.error().message();
        ASSERT_TRUE(report->success) << report->log.back();
        auto payload =
            kelmo::json::read_as_written<kelmo::ExportPayload>(read_text(report->saved_files.at(0)));
        ASSERT_TRUE(payload) << payload.error().message();
        const auto& room = payload->room_acoustics;
        EXPECT_EQ(room.method.rfind("regularized_sweep_deconvolution", 0), 0u) << room.method;
        EXPECT_NE(room.method, "regularized_sweep_deconvolution_rt_skipped_large_capture");
        const auto& t30 = room.one_third_octave_rt.mean_t30_s;
        ASSERT_EQ(t30.size(), 16u);
        std::size_t measured = 0;
        for (std::size_t b = 0; b < t30.size(); ++b) {
            if (!std::isfinite(t30[b])) continue;
            ++measured;
            sum[b] += t30[b];
            ++count[b];
        }
        EXPECT_GE(measured, 12u) << "room " << seed;
    }
    // The simulated room decays 60 dB in the same time in every band; the mean stays within a fifth of it.
    const double decay = SimRoom{}.decay_time_s;
    for (std::size_t b = 0; b < sum.size(); ++b) {
        if (count[b] > 0) {
            EXPECT_NEAR(sum[b] / count[b], decay, 0.2 * decay) << "band " << b;
        }
    }
}

TEST(MeasurementBatch, TheApplicationsStageManagerConnectsTheSimulatedStageForARunAndClosesItAtShutdown) {
    ScratchDir dir;
    ::setenv("KELMO_SIM_SPEED", "instant", 1);
    ::setenv("LOCALAPPDATA", (dir.path() / "local").c_str(), 1);
    struct Restore {
        ~Restore() {
            ::unsetenv("KELMO_SIM_SPEED");
            ::unsetenv("LOCALAPPDATA");
        }
    } restore;
    auto* clock = dynamic_cast<kelmo::VirtualClock*>(&kelmo::process_clock());
    if (!clock) GTEST_SKIP() << "the process clock was made before the simulated rig was chosen";
    auto stage = simulated_stage();
    ASSERT_TRUE(stage) << stage.error().message();
    const std::size_t lines_before = (*stage)->received_lines().size();

    MeasurementRunRequest config = batch_config(dir.path() / "out");
    config.repeats_per_pos = 1;
    const Rig rig = simulated_rig();
    const ScopedAudioHost audio_host(rig.audio_host);
    MeasurementRunEnvironment environment = run_environment(rig);
    environment.temp_dir = dir.path() / "tmp";
    const auto started = clock->now();
    // The application's way: its stage manager connects the stage and lends it to the run.
    const auto profile = kelmo::measurement_profile(config.profile);
    ASSERT_TRUE(profile) << profile.error().message();
    MotionControllerManager manager(rig);
    auto report = manager.with_controller(profile->array_id, kStageBaud, [&](MotionController& controller) {
        return run_measurement(config, MeasurementProgressSink{}, &controller, nullptr, environment);
    });
    ASSERT_TRUE(report) << report.error().message();
    ASSERT_TRUE(report->success) << report->log.back();

    // The run borrows the connection the manager made, and says which.
    EXPECT_TRUE(has_line(*report, "Reusing connected KELMO_4X4 on " + (*stage)->port_path()));
    EXPECT_FALSE(std::any_of(report->log.begin(), report->log.end(),
                             [](const std::string& l) { return l.starts_with("Connected "); }));
    ASSERT_TRUE((*stage)->wait_for_lines(lines_before + 2, std::chrono::seconds(60)));
    const auto lines = (*stage)->received_lines();
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end()),
        (std::vector<std::string>{"setpos 15", "setpos 45"}));
    EXPECT_EQ(sim_world().stage_height_mm.load(), 45.0);
    // Both travel waits were slept to their end, in virtual time.
    EXPECT_GE(clock->now() - started, std::chrono::seconds(12));
    EXPECT_EQ(load_last_position(dir.path() / "out" / kLastPositionFileName, "KELMO_4X4"), 45.0);
    ASSERT_EQ(report->saved_files.size(), 1u);
    // The result file names the simulated rig it came from.
    auto payload = kelmo::json::read_as_written<kelmo::ExportPayload>(read_text(report->saved_files.at(0)));
    ASSERT_TRUE(payload && payload->metadata) << (payload ? "no metadata" : payload.error().message());
    EXPECT_EQ(payload->metadata->hardware.rig_id, "simulated");

    // At shutdown the manager lets go of the port: another connection to the stage can be opened.
    manager.shut_down();
    auto again = KelmoMotion::connect("KELMO_4X4", 9600, stage_environment(rig));
    EXPECT_TRUE(again) << again.error().message();
}

TEST(MeasurementBatch, ATravelWaitTooLongToSleepFailsItsItemBeforeTheStageMoves) {
    // Heights that are not finite never get this far: the run refuses them with the other heights beyond
    // the stage's travel.
    struct Case {
        const char* what;
        std::vector<double> heights;
        std::optional<double> stored_position;
        std::string error;
    };
    const Case cases[] = {
        {"a stored position far away",
         {20.0},
         1e300,
         "travel wait of 2" + std::string(299, '0') + " s from 1" + std::string(300, '0') +
             " mm to 15 mm is too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunnerRig r;
        if (c.stored_position) {
            std::vector<std::string> log;
            save_last_position(r.output_root() / kLastPositionFileName, "KELMO_4X4", *c.stored_position, log);
        }
        auto config = r.config();
        config.measurement_z_mm = c.heights;
        auto report = r.run(config);
        ASSERT_TRUE(report) << report.error().message();
        ASSERT_EQ(report->entries.size(), 1u);
        EXPECT_EQ(report->entries[0].error, c.error);
        EXPECT_EQ(report->log.back(), "Air failed: " + c.error);
        EXPECT_TRUE(r.stage.targets.empty());
        expect_end_event(r, "failed", "Measurement failed");
    }
}

TEST(MeasurementBatch, EveryPreviewIsInItsPlaceInTheLogAndOnDiskBeforeTheLastEvent) {
    RunnerRig r;
    auto config = r.config();
    config.demo_index_end = 3;
    config.measurement_z_mm = {20.0};
    const fs::path previews = r.environment.temp_dir.value() / kInspectionFolderName;
    std::size_t previews_at_end = 0;
    r.on_event = [&](const MeasurementProgressEvent& e) {
        if (e.phase == "complete") previews_at_end = files_in(previews).size();
    };
    auto report = r.run(config);
    ASSERT_TRUE(report) << report.error().message();
    ASSERT_TRUE(report->success) << report->log.back();
    EXPECT_EQ(previews_at_end, 3u);

    ASSERT_EQ(report->entries.size(), 3u);
    EXPECT_EQ(report->inspection_file, report->entries[0].inspection_file);
    const auto at = [&](const std::string& line) {
        return std::find(report->log.begin(), report->log.end(), line) - report->log.begin();
    };
    for (const auto& entry : report->entries) {
        SCOPED_TRACE(entry.display_name);
        ASSERT_TRUE(entry.inspection_file);
        EXPECT_TRUE(fs::exists(*entry.inspection_file));
        // Right after the repeat check, before the spectra: where a preview written at once would log.
        const auto preview = static_cast<std::size_t>(at("Inspection preview: " + *entry.inspection_file));
        ASSERT_LT(preview + 1, report->log.size());
        EXPECT_TRUE(report->log[preview - 2].starts_with(entry.display_name + " alignment lags samples: "));
        EXPECT_TRUE(report->log[preview - 1].starts_with("Position 1 repeat 2 residual reference lag: "));
        EXPECT_TRUE(report->log[preview + 1].starts_with(entry.display_name + " room acoustics: "));
    }
}

TEST(MeasurementBatch, APreviewThatCannotBeWrittenLeavesItsLineInPlaceAndThePlanSaved) {
    RunnerRig r;
    auto config = r.config();
    config.measurement_z_mm = {20.0};
    const fs::path temp = r.environment.temp_dir.value();
    fs::create_directories(temp);
    std::ofstream(temp / kInspectionFolderName) << "in the way";
    auto report = r.run(config);
    ASSERT_TRUE(report) << report.error().message();
    ASSERT_TRUE(report->success) << report->log.back();
    ASSERT_EQ(report->entries.size(), 1u);
    EXPECT_FALSE(report->entries[0].inspection_file);
    EXPECT_FALSE(report->inspection_file);
    const auto failure = std::find_if(report->log.begin(), report->log.end(), [](const std::string& line) {
        return line.starts_with("Could not create inspection temp folder: ");
    });
    ASSERT_NE(failure, report->log.end());
    EXPECT_TRUE((failure - 1)->starts_with("Position 1 repeat 2 residual reference lag: ")) << *(failure - 1);
    EXPECT_TRUE((failure + 1)->starts_with("Air room acoustics: ")) << *(failure + 1);
}
