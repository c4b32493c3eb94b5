#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "command_test_support.hpp"
#include "kelmo/gui/local_store.hpp"
#include "kelmo/gui/measurement_commands.hpp"
#include "kelmo/hw/motion_manager.hpp"
#include "store_test_support.hpp"

namespace kelmo::gui {
namespace {

using testing::CommandFixture;

// A stage connector that connects at once to a stage that accepts every move.
class InstantStage final : public hw::MotionConnector {
  public:
    class Stage final : public hw::MotionController {
      public:
        Status set_pos(double) override { return {}; }
        std::string_view port_name() const override { return "/dev/fake-stage"; }
    };
    Result<std::unique_ptr<hw::MotionController>> connect(std::string_view, std::uint32_t) override {
        ++connects;
        return std::unique_ptr<hw::MotionController>(std::make_unique<Stage>());
    }
    std::atomic<int> connects{0};
};

struct DispatcherTest : ::testing::Test {
    VirtualClock clock;
    std::shared_ptr<InstantStage> stage = std::make_shared<InstantStage>();
    CommandFixture f;
    void SetUp() override {
        f.app.manage(std::make_shared<hw::MotionControllerManager>(stage, clock, [](std::string_view) {}));
        f.app.manage(std::make_shared<MeasurementRunState>(hw::MeasurementRunEnvironment{}));
    }
};

TEST_F(DispatcherTest, ArgumentConventionsGiveTheExactTexts) {
    struct Case {
        const char* command;
        const char* args;
        bool raw;
        const char* error;
    };
    const Case cases[] = {
        {"warm_motion_controller", "{}", false,
         "invalid args `request` for command `warm_motion_controller`: command warm_motion_controller "
         "missing "
         "required key request"},
        {"warm_motion_controller", "[{\"profile\":\"3x3_10mic\"}]", false,
         "invalid args `request` for command `warm_motion_controller`: command warm_motion_controller "
         "missing "
         "required key request"},
        {"warm_motion_controller", "{\"request\":{}}", false,
         "invalid args `request` for command `warm_motion_controller`: missing field `profile`"},
        {"warm_motion_controller", "{\"request\":[]}", false,
         "invalid args `request` for command `warm_motion_controller`: invalid length 0, expected struct "
         "MotionWarmRequest with 1 element"},
        {"warm_motion_controller", "{\"request\":[\"3x3_10mic\",\"x\"]}", false,
         "invalid args `request` for command `warm_motion_controller`: invalid length 2, expected fewer "
         "elements in array"},
        {"reset_motion_controller", "{\"request\":{\"profile\":\"3x3_10mic\",\"profile\":\"4x4_18mic\"}}",
         false, "invalid args `request` for command `reset_motion_controller`: duplicate field `profile`"},
        {"reset_motion_controller", "{\"request\":\"3x3_10mic\"}", false,
         "invalid args `request` for command `reset_motion_controller`: invalid type: string \"3x3_10mic\", "
         "expected struct MotionWarmRequest"},
        {"reset_motion_controller", "{\"request\":{\"profile\":7}}", false,
         "invalid args `request` for command `reset_motion_controller`: invalid type: integer `7`, expected "
         "a "
         "string"},
        {"read_text_file", "{\"path\":5}", false,
         "invalid args `path` for command `read_text_file`: invalid type: integer `5`, expected a string"},
        {"read_text_file", "{\"path\":\"/x\"}", true,
         "invalid args `path` for command `read_text_file`: command read_text_file expected a value for key "
         "path but the IPC call used a bytes payload"},
        {"export_json_command", "{}", false,
         "invalid args `casePath` for command `export_json_command`: command export_json_command missing "
         "required key casePath"},
        {"export_json_command", "{\"casePath\":\"a\"}", false,
         "invalid args `outPath` for command `export_json_command`: command export_json_command missing "
         "required key outPath"},
        {"choose_output_folder", "{\"currentPath\":false}", false,
         "invalid args `currentPath` for command `choose_output_folder`: invalid type: boolean `false`, "
         "expected a string"},
        {"list_golden_cases", "not json", false,
         "invalid args `projectRoot` for command `list_golden_cases`: expected ident at line 1 column 2"},
        {"list_golden_cases", "[\"projectRoot\"]", false,
         "invalid args `projectRoot` for command `list_golden_cases`: command list_golden_cases missing "
         "required key projectRoot"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.error(c.command, c.args, c.raw), c.error) << c.command << " " << c.args;
}

// Argument text that the strict reader refuses is answered with the reader's own message and where it
// stopped, never as a missing key: for every command that reads a JSON argument (the two hardware-monitor
// commands are checked through the executable, which has a monitor).
TEST_F(DispatcherTest, ArgumentTextTheReaderRefusesIsAnsweredWithItsMessage) {
    testing::StoreFixture files;
    ASSERT_TRUE(f.app.manage(std::make_shared<LocalStore>(files.open())));
    const std::pair<const char*, const char*> commands[] = {
        {"choose_output_folder", "currentPath"},
        {"warm_motion_controller", "request"},
        {"reset_motion_controller", "request"},
        {"read_text_file", "path"},
        {"api_proxy_request", "request"},
        {"api_upload_file", "request"},
        {"test_speaker_command", "request"},
        {"test_microphones_command", "request"},
        {"start_measurement_command", "request"},
        {"list_local_measurements", "request"},
        {"import_local_measurement_path", "request"},
        {"rename_local_measurement", "request"},
        {"assign_local_measurements", "request"},
        {"delete_local_measurements", "request"},
        {"mark_local_measurement_uploading", "request"},
        {"mark_local_measurement_uploaded", "request"},
        {"mark_local_measurement_upload_failed", "request"},
        {"sync_project_snapshots", "request"},
        {"list_project_snapshots", "request"},
        {"list_golden_cases", "projectRoot"},
        {"validate_case_command", "casePath"},
        {"validate_all_command", "projectRoot"},
        {"export_json_command", "casePath"},
    };
    // The faulty member comes first, so that every position is the same whatever the key.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    const std::pair<std::string, std::string> inputs[] = {
        {"{\"x\":\"\xFF\",", "invalid unicode code point at line 1 column 8"},
        {"{\"x\":" + deep + ",", "recursion limit exceeded at line 1 column 132"},
        {"{\"x\":1e309,", "number out of range at line 1 column 10"},
        {"{\"x\":NaN,", "expected value at line 1 column 6"},
        {"{\"x\":+1,", "expected value at line 1 column 6"},
        {"{\"x\":01,", "invalid number at line 1 column 7"},
        {"{\n\"x\":\n -1e400,", "number out of range at line 3 column 7"},
    };
    for (const auto& [command, key] : commands) {
        for (const auto& [head, cause] : inputs) {
            const std::string args = head + "\"" + key + "\":\"a\"}";
            EXPECT_EQ(f.error(command, args),
                      std::string("invalid args `") + key + "` for command `" + command + "`: " + cause)
                << command << " " << args;
        }
    }
}

TEST_F(DispatcherTest, RecordsReadFromTheirArrayFormAndIgnoreUnknownKeys) {
    EXPECT_NE(
        f.ok("reset_motion_controller", "{\"request\":[\"3x3_10mic\"]}").find("\"deviceName\":\"KELMO_3X3\""),
        std::string::npos);
    EXPECT_NE(
        f.ok("reset_motion_controller", "{\"request\":{\"x\":1,\"profile\":\"4x4_18mic\"},\"other\":[]}")
            .find("\"deviceName\":\"KELMO_4X4\""),
        std::string::npos);
    // A top-level key given twice: the last one counts, as for a parsed object.
    EXPECT_NE(f.ok("reset_motion_controller",
                   "{\"request\":{\"profile\":\"nope\"},\"request\":{\"profile\":\"3x3_10mic\"}}")
                  .find("KELMO_3X3"),
              std::string::npos);
}

TEST_F(DispatcherTest, NamesAreMatchedExactly) {
    EXPECT_FALSE(f.call("ENGINE_STATUS").has_value());
    EXPECT_FALSE(f.call("engine_status ").has_value());
    EXPECT_FALSE(f.call("plugin:event|listen").has_value());
    EXPECT_TRUE(f.call("engine_status", "{\"unused\":1}").value().has_value());
}

TEST_F(DispatcherTest, CommandTableHoldsEachNameOnce) {
    auto names = command_names();
    std::set<std::string_view> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
    for (auto name : names) EXPECT_TRUE(f.call(std::string(name), "{}", true).has_value()) << name;
}

TEST_F(DispatcherTest, MissingSharedStateIsAnErrorNotACrash) {
    CommandFixture bare;
    EXPECT_EQ(bare.error("motion_status"),
              "invalid args `motionManager` for command `motion_status`: state not managed for field "
              "`motionManager` on command `motion_status`");
}

TEST_F(DispatcherTest, CancelAnswersWhetherABatchHeldTheSlot) {
    EXPECT_EQ(f.ok("cancel_measurement_command"), "false");
    auto token = new_run_token();
    ASSERT_TRUE(f.app.try_state<MeasurementRunState>()->begin(token));
    EXPECT_EQ(f.ok("cancel_measurement_command"), "true");
    EXPECT_EQ(f.ok("cancel_measurement_command"), "true");
    EXPECT_TRUE(token->load());
}

// A path is handed to the operating system up to its first NUL; the rest would be dropped without a word.
TEST_F(DispatcherTest, APathHoldingANulIsRefused) {
    struct Case {
        const char* command;
        const char* key;
        const char* args;
    };
    const Case cases[] = {
        {"read_text_file", "path", R"({"path":"a\u0000b"})"},
        {"list_golden_cases", "projectRoot", R"({"projectRoot":"\u0000"})"},
        {"validate_case_command", "casePath", R"({"casePath":"case.json\u0000.txt"})"},
        {"validate_all_command", "projectRoot", R"({"projectRoot":"/\u0000"})"},
        {"export_json_command", "casePath", R"({"casePath":"a\u0000b","outPath":"c"})"},
        {"export_json_command", "outPath", R"({"casePath":"a","outPath":"c\u0000d"})"},
        {"choose_output_folder", "currentPath", R"({"currentPath":"x\u0000"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.error(c.command, c.args), std::string("invalid args `") + c.key + "` for command `" +
                                                  c.command + "`: path contains a NUL character")
            << c.args;
}

// The file commands wait on disks the user names; the event loop that dispatched them must stay free.
TEST_F(DispatcherTest, FileCommandsAnswerFromOffTheDispatchingThread) {
    const std::pair<const char*, const char*> cases[] = {
        {"read_text_file", R"({"path":"/nonexistent"})"},
        {"list_golden_cases", R"({"projectRoot":"/nonexistent"})"},
        {"validate_case_command", R"({"casePath":"/nonexistent"})"},
        {"validate_all_command", R"({"projectRoot":"/nonexistent"})"},
        {"export_json_command", R"({"casePath":"/nonexistent","outPath":"/nonexistent"})"},
    };
    for (const auto& [command, args] : cases) {
        auto where = std::make_shared<std::promise<std::thread::id>>();
        auto answered = where->get_future();
        ASSERT_TRUE(dispatch_command(f.app, CommandCall{command, args}, [where](CommandOutcome) {
            where->set_value(std::this_thread::get_id());
        }));
        EXPECT_NE(answered.get(), std::this_thread::get_id()) << command;
    }
    command_runtime().wait_idle();
}

TEST_F(DispatcherTest, ReadTextFileAnswersTheTextOrTheReadingError) {
    // A folder of this run's own: another checkout's run beside this one writes the same names.
    const test_support::TempDir temp;
    const std::filesystem::path& dir = temp.path();
    std::ofstream(dir / "ok.txt") << "h\xC3\xA9llo \"x\"\n";
    std::ofstream(dir / "bad.txt") << "\xFF\xFE";
    EXPECT_EQ(f.ok("read_text_file", "{\"path\":\"" + (dir / "ok.txt").string() + "\"}"),
              "\"h\xC3\xA9llo \\\"x\\\"\\n\"");
    const std::string bad = (dir / "bad.txt").string();
    EXPECT_EQ(f.error("read_text_file", "{\"path\":\"" + bad + "\"}"),
              "reading " + bad + " failed: stream did not contain valid UTF-8");
    const std::string missing = (dir / "missing.txt").string();
    EXPECT_EQ(f.error("read_text_file", "{\"path\":\"" + missing + "\"}"),
              "reading " + missing + " failed: No such file or directory");
}

// In place only a streamed read_text_file is answered, as the dispatcher answers it; everything else is left
// to the dispatcher.
TEST_F(DispatcherTest, InPlaceAnswersAStreamedReadTextFileAsTheDispatcherDoes) {
    const test_support::TempDir temp;
    const std::filesystem::path& dir = temp.path();
    std::ofstream(dir / "ok.txt") << "h\xC3\xA9llo \"x\"\n";
    std::ofstream(dir / "bad.txt") << "ok\xFF";
    const auto path_args = [&](const char* name) { return "{\"path\":\"" + (dir / name).string() + "\"}"; };
    const std::string args[] = {path_args("ok.txt"),      path_args("bad.txt"),
                                path_args("missing.txt"), "{\"path\":\"/proc/self/status\"}",
                                "{\"path\":1}",           "{}"};
    for (const auto& arg : args) {
        CommandCall call{"read_text_file", arg};
        auto whole = std::make_shared<std::promise<CommandOutcome>>();
        ASSERT_TRUE(
            dispatch_command(f.app, call, [whole](CommandOutcome o) { whole->set_value(std::move(o)); }));
        const CommandOutcome expected = whole->get_future().get();
        EXPECT_FALSE(answer_in_place(f.app, call).has_value()) << arg;
        call.stream = std::make_shared<AnswerStream>();
        auto got = answer_in_place(f.app, call);
        ASSERT_TRUE(got) << arg;
        if (!expected) {
            EXPECT_EQ(*got, expected) << arg;
            continue;
        }
        ASSERT_TRUE(*got && call.stream->answer) << arg;
        std::string sent;
        EXPECT_TRUE(call.stream->answer->write([&](std::string_view piece) {
            sent += piece;
            return true;
        }));
        EXPECT_EQ(sent, *expected) << arg;
        EXPECT_EQ(call.stream->answer->size, expected->size()) << arg;
    }
    CommandCall other{"list_profiles", "{}"};
    other.stream = std::make_shared<AnswerStream>();
    EXPECT_FALSE(answer_in_place(f.app, other).has_value());
    command_runtime().wait_idle();
}

}  // namespace
}  // namespace kelmo::gui
