// The measurement screen's commands through the real dispatcher on the simulated rig in virtual time: the
// audio tests, whole batches with their progress events, the run guard, cancellation, failed runs and
// tasks that end by an exception.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>
#include <tuple>

#include "command_test_support.hpp"
#include "kelmo/gui/measurement_commands.hpp"
#include "kelmo/hw/audio_host.hpp"
#include "kelmo/hw/measurement.hpp"
#include "kelmo/hw/motion_manager.hpp"
#include "kelmo/hw/rig.hpp"
#include "kelmo/hw/sim_audio.hpp"
#include "kelmo/hw/sim_world.hpp"
#include "measurement_test_support.hpp"
#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using namespace std::chrono_literals;
using testing::CommandFixture;
using testing::TempDir;
using testing::unplaced;

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// An audio host whose device list breaks an invariant.
class ThrowingHost final : public hw::AudioHost {
  public:
    Result<std::vector<hw::DeviceHandle>> devices() override {
        throw std::runtime_error("device list broke");
    }
    std::string backend_name() const override { return "throwing host"; }
};

// The text with the first `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

template <class T>
T read_json(const std::string& text) {
    auto value = json::read<T>(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? std::move(*value) : T{};
}

struct MeasurementCommandsTest : ::testing::Test {
    TempDir dir;
    const hw::Rig rig = hw::simulated_rig();
    const hw::ScopedAudioHost audio_host{rig.audio_host};
    ScopedEnv speed{"KELMO_SIM_SPEED", "instant"};
    ScopedEnv local_data{"LOCALAPPDATA", (dir / "data").string()};
    ScopedEnv temp{"TMPDIR", (dir / "tmp").string()};
    CommandFixture f;
    std::shared_ptr<hw::MotionControllerManager> manager;
    std::shared_ptr<MeasurementRunState> run_state =
        std::make_shared<MeasurementRunState>(hw::run_environment(rig));

    void SetUp() override {
        std::filesystem::create_directories(dir / "tmp");
        manager = std::make_shared<hw::MotionControllerManager>(rig);
        f.app.manage(manager);
        f.app.manage(run_state);
    }

    hw::MeasurementRunRequest request() const { return testing::simulated_rig_request(dir / "out"); }
    static std::string args(const hw::MeasurementRunRequest& r) { return testing::start_args(r); }

    // One call answered without waiting for the runtime to go idle (usable from inside a running batch).
    CommandOutcome call_now(std::string name, std::string args_json = "{}") {
        auto promise = std::make_shared<std::promise<CommandOutcome>>();
        auto future = promise->get_future();
        EXPECT_TRUE(dispatch_command(f.app, CommandCall{std::move(name), std::move(args_json)},
                                     [promise](CommandOutcome o) { promise->set_value(std::move(o)); }));
        if (future.wait_for(60s) != std::future_status::ready) return std::unexpected("<no answer>");
        return future.get();
    }

    // A start, and whether the run slot was still held at the moment the answer was given.
    struct StartOutcome {
        CommandOutcome outcome;
        bool slot_held_at_answer = false;
    };
    StartOutcome start(const std::string& args_json) {
        auto promise = std::make_shared<std::promise<StartOutcome>>();
        auto future = promise->get_future();
        EXPECT_TRUE(dispatch_command(f.app, CommandCall{"start_measurement_command", args_json},
                                     [promise, state = run_state](CommandOutcome o) {
                                         promise->set_value({std::move(o), state->occupied()});
                                     }));
        StartOutcome outcome = future.get();
        command_runtime().wait_idle();
        return outcome;
    }

    std::vector<hw::MeasurementProgressEvent> progress_events() {
        std::vector<hw::MeasurementProgressEvent> events;
        for (auto& [name, payload] : f.shell.events())
            if (name == "measurement-progress")
                events.push_back(read_json<hw::MeasurementProgressEvent>(payload));
        return events;
    }
    hw::MotionStatusState motion() { return read_json<hw::MotionStatusState>(f.ok("motion_status")); }
};

// Audio tests -------------------------------------------------------------------------------------------

TEST_F(MeasurementCommandsTest, BothAudioTestsAnswerTheirLogOnTheSimulatedRig) {
    const std::pair<const char*, const char*> cases[] = {
        {"test_speaker_command", "{\"request\":{\"profile\":\"4x4_18mic\"}}"},
        {"test_speaker_command", "{\"request\":{\"profile\":\"3x3_10mic\",\"outputDeviceName\":null}}"},
        {"test_microphones_command",
         "{\"request\":{\"profile\":\"4x4_18mic\",\"outputDeviceName\":\"Speakers\"}}"},
        {"test_microphones_command", "{\"request\":{\"profile\":\"3X3_10MIC\"}}"},
    };
    for (auto [command, arguments] : cases) {
        const std::string answer = f.ok(command, arguments);
        ASSERT_TRUE(answer.starts_with("{\"success\":true,\"log\":[\"")) << command << " " << answer;
        EXPECT_FALSE(read_json<AudioTestReport>(answer).log.empty()) << answer;
    }
    EXPECT_FALSE(run_state->occupied());
    EXPECT_EQ(motion().revision, 0u);  // the tests leave the stage alone
}

TEST_F(MeasurementCommandsTest, AudioTestFailuresAnswerTheirTextNeverAReport) {
    hw::SimRigConfig config = hw::standard_sim_rig();
    config.devices.at(0).faults.dead_channels = {3};
    hw::ScopedAudioHost host(hw::make_sim_host(config, process_clock(), hw::sim_world()));

    const std::tuple<const char*, const char*, std::string> cases[] = {
        {"test_microphones_command", "{\"request\":{\"profile\":\"4x4_18mic\"}}",
         "Microphone test failed: channel(s) [3] are below signal threshold "},
        {"test_speaker_command", "{\"request\":{\"profile\":\"4x4_18mic\",\"outputDeviceName\":\"Nowhere\"}}",
         "This computer's WASAPI cannot be used for KELMO measurement. Measurement was stopped. Details: "},
        {"test_microphones_command", "{\"request\":{\"profile\":\"BoGuS\"}}",
         "unsupported measurement profile: bogus"},
        {"test_speaker_command", "{\"request\":[\"4x4_18mic\"]}",
         "invalid args `request` for command `test_speaker_command`: invalid length 1, expected struct "
         "AudioTestRequest with 2 elements"},
        {"test_microphones_command", "{}",
         "invalid args `request` for command `test_microphones_command`: command test_microphones_command "
         "missing required key request"},
    };
    for (const auto& [command, arguments, expected] : cases) {
        const std::string answer = f.error(command, arguments);
        EXPECT_TRUE(answer.starts_with(expected)) << command << ": " << answer;
    }
}

TEST_F(MeasurementCommandsTest, ATaskEndedByAnExceptionAnswersItsJoinFailure) {
    hw::ScopedAudioHost host(std::make_shared<ThrowingHost>());
    const std::string why = " task join failed: task panicked with message \"device list broke\"";
    EXPECT_EQ(f.error("test_speaker_command", "{\"request\":{\"profile\":\"4x4_18mic\"}}"),
              "speaker test" + why);
    EXPECT_EQ(f.error("test_microphones_command", "{\"request\":{\"profile\":\"4x4_18mic\"}}"),
              "microphone test" + why);

    const StartOutcome started = start(args(request()));
    ASSERT_FALSE(started.outcome.has_value());
    EXPECT_EQ(started.outcome.error(), "measurement" + why);
    EXPECT_FALSE(started.slot_held_at_answer);
    EXPECT_FALSE(run_state->occupied());
}

// Batches ------------------------------------------------------------------------------------------------

TEST_F(MeasurementCommandsTest, AStartRunsToItsEndAndReportsEveryPhase) {
    const StartOutcome started = start(args(request()));
    ASSERT_TRUE(started.outcome.has_value()) << started.outcome.error();
    EXPECT_FALSE(started.slot_held_at_answer);

    const auto report = read_json<hw::MeasurementRunReport>(*started.outcome);
    EXPECT_TRUE(report.success);
    ASSERT_EQ(report.saved_files.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(report.saved_files[0]));
    EXPECT_TRUE(report.saved_files[0].starts_with((dir / "out" / "Room2" / "Air").string()))
        << report.saved_files[0];
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_TRUE(report.entries[0].success);
    EXPECT_EQ(report.entries[0].display_name, "Air");

    const auto events = progress_events();
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(events.front(), unplaced("setup", "Preparing measurement settings", 0.02));
    EXPECT_EQ(events.back(), unplaced("complete", "Measurement saved and ready to assign", 1.0));
    const hw::MeasurementProgressEvent first_move{
        "motion", "Moving to position 1 of 2", 0.14, 1, 2, std::nullopt, 1};
    EXPECT_NE(std::find(events.begin(), events.end(), first_move), events.end());

    // The stage stays connected for the next batch, and the slot is free for it.
    EXPECT_TRUE(motion().connected);
    EXPECT_FALSE(run_state->occupied());
}

TEST_F(MeasurementCommandsTest, ASecondStartWhileOneRunsIsRefusedAndCancelStopsTheRun) {
    std::optional<CommandOutcome> second_start;
    std::vector<std::string> cancels;
    bool acted = false;
    f.shell.on_emit = [&](const std::string& event, const std::string& payload) {
        if (acted || event != "measurement-progress" ||
            payload.find("Moving to position 1 of 2") == std::string::npos)
            return;
        acted = true;
        second_start = call_now("start_measurement_command", args(request()));
        for (int i = 0; i < 2; ++i)
            cancels.push_back(call_now("cancel_measurement_command").value_or("<error>"));
    };
    const StartOutcome started = start(args(request()));

    ASSERT_TRUE(second_start.has_value());
    ASSERT_FALSE(second_start->has_value());
    EXPECT_EQ(second_start->error(), "measurement is already running");
    EXPECT_EQ(cancels, (std::vector<std::string>{"true", "true"}));

    ASSERT_TRUE(started.outcome.has_value()) << started.outcome.error();
    EXPECT_FALSE(started.slot_held_at_answer);
    const auto report = read_json<hw::MeasurementRunReport>(*started.outcome);
    EXPECT_FALSE(report.success);
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(report.entries[0].error, "measurement cancelled");
    EXPECT_TRUE(report.saved_files.empty());
    EXPECT_EQ(progress_events().back(), unplaced("cancelled", "Measurement stopped", 1.0));
    EXPECT_EQ(f.ok("cancel_measurement_command"), "false");
}

TEST_F(MeasurementCommandsTest, AFailedRunAnswersItsErrorAndDropsTheStageConnection) {
    struct Case {
        std::function<void(hw::MeasurementRunRequest&)> change;
        std::string answer;
        std::string last_error;
    };
    const Case cases[] = {
        {[](auto& r) { r.frequency_max_hz = 12000.0; },
         "frequency range must satisfy 0 < min < max < Nyquist",
         "frequency range must satisfy 0 < min < max < Nyquist"},
        {[](auto& r) { r.output_device_name = "Nowhere"; },
         "checking audio backend before moving hardware: This computer's WASAPI cannot be used for KELMO "
         "measurement. Measurement was stopped. Details: ",
         "checking audio backend before moving hardware"},
    };
    for (const auto& c : cases) {
        auto r = request();
        c.change(r);
        const StartOutcome started = start(args(r));
        ASSERT_FALSE(started.outcome.has_value());
        EXPECT_TRUE(started.outcome.error().starts_with(c.answer)) << started.outcome.error();
        EXPECT_FALSE(started.slot_held_at_answer);
        const hw::MotionStatusState status = motion();
        EXPECT_FALSE(status.connected);
        EXPECT_EQ(status.device_name, "KELMO_4X4");
        EXPECT_EQ(status.last_error, c.last_error);
    }
    // The next batch connects again and runs.
    const StartOutcome again = start(args(request()));
    ASSERT_TRUE(again.outcome.has_value()) << again.outcome.error();
    EXPECT_TRUE(read_json<hw::MeasurementRunReport>(*again.outcome).success);
}

TEST_F(MeasurementCommandsTest, RefusedRequestsTakeNoSlotAndTouchNoHardware) {
    auto bogus = request();
    bogus.profile = "BoGuS";
    const StartOutcome unknown = start(args(bogus));
    ASSERT_FALSE(unknown.outcome.has_value());
    EXPECT_EQ(unknown.outcome.error(), "unsupported measurement profile: bogus");
    EXPECT_FALSE(unknown.slot_held_at_answer);

    const std::string full = args(request());
    const std::pair<std::string, std::string> cases[] = {
        {replaced(full, "\"demoIndexStart\":1,", ""), "missing field `demoIndexStart`"},
        {replaced(full, "\"repeatsPerPos\":1,", "\"repeatsPerPos\":1.5,"), ""},
        {replaced(full, "\"repeatsPerPos\":1,", "\"repeatsPerPos\":-1,"), ""},
        {"{}", "command start_measurement_command missing required key request"},
    };
    const std::string prefix = "invalid args `request` for command `start_measurement_command`: ";
    for (const auto& [arguments, cause] : cases) {
        const StartOutcome refused = start(arguments);
        ASSERT_FALSE(refused.outcome.has_value()) << arguments;
        EXPECT_TRUE(refused.outcome.error().starts_with(prefix + cause)) << refused.outcome.error();
    }
    EXPECT_TRUE(progress_events().empty());
    EXPECT_EQ(motion().revision, 0u);
    EXPECT_FALSE(run_state->occupied());

    // A supported name in capitals is accepted.
    auto capitals = request();
    capitals.profile = "4X4_18MIC";
    const StartOutcome accepted = start(args(capitals));
    ASSERT_TRUE(accepted.outcome.has_value()) << accepted.outcome.error();
}

// The run guard ------------------------------------------------------------------------------------------

TEST(MeasurementRunGuard, ACancelledBatchGivesWayAndItsEndLeavesTheNextBatchAlone) {
    MeasurementRunState state(hw::MeasurementRunEnvironment{});
    const RunToken first = new_run_token();
    const RunToken second = new_run_token();
    ASSERT_TRUE(state.begin(first));
    const auto refused = state.begin(second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "measurement is already running");
    EXPECT_FALSE(first->load());

    EXPECT_TRUE(state.cancel());
    EXPECT_TRUE(first->load());
    ASSERT_TRUE(state.begin(second));  // the cancelled batch is still winding down
    state.finish(first);               // ... and its end leaves the new batch's token
    EXPECT_TRUE(state.occupied());
    EXPECT_TRUE(state.cancel());
    EXPECT_TRUE(second->load());
    state.finish(second);
    EXPECT_FALSE(state.occupied());
    EXPECT_FALSE(state.cancel());
}

TEST(MeasurementRunGuard, ASlotIsReleasedOnEveryWayOutOfItsScope) {
    MeasurementRunState state(hw::MeasurementRunEnvironment{});
    auto claim = [&] {
        RunToken token = new_run_token();
        EXPECT_TRUE(state.begin(token));
        return RunSlot(state, token);
    };
    { RunSlot slot = claim(); }
    EXPECT_FALSE(state.occupied());
    try {
        RunSlot slot = claim();
        throw std::runtime_error("broken invariant");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(state.occupied());
    RunSlot outer = claim();
    { RunSlot moved = std::move(outer); }
    EXPECT_FALSE(state.occupied());
}

}  // namespace
}  // namespace kelmo::gui
