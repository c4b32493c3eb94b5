#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "command_test_support.hpp"
#include "kelmo/gui/bluetooth_settings.hpp"
#include "kelmo/gui/engine_status.hpp"
#include "kelmo/gui/file_reading.hpp"
#include "kelmo/gui/folder_picker.hpp"
#include "kelmo/gui/golden_cases.hpp"
#include "kelmo/hw/windows/folder_picker_powershell.hpp"
#include "kelmo/hw/windows/powershell.hpp"

namespace kelmo::gui {
namespace {

namespace fs = std::filesystem;
using testing::CommandFixture;

// Sets an environment variable for one scope (unset when `value` is null).
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

fs::path fresh_dir(const std::string& name) {
    fs::path dir = fs::path(::testing::TempDir()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(EngineStatus, NamesTheDefaultProjectRoot) {
    CommandFixture f;
    {
        ScopedEnv profile("USERPROFILE", "/home/op");
        EXPECT_EQ(
            f.ok("engine_status"),
            "{\"engine\":\"kelmo-core synthetic DSP\",\"matlabParity\":\"golden-case validation available\","
            "\"hardware\":\"native Nuvo audio + Bluetooth measurement available\","
            "\"projectRoot\":\"/home/op/Documents/KELMO Measurements\"}");
    }
    ScopedEnv profile("USERPROFILE", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(engine_status().project_root, "KELMO Measurements");
}

TEST(ListProfiles, GivesTheSmallArrayFirstWithItsDisplayConstants) {
    auto profiles = list_profiles();
    ASSERT_TRUE(profiles);
    ASSERT_EQ(profiles->size(), 2u);
    const auto& small = (*profiles)[0];
    const auto& large = (*profiles)[1];
    EXPECT_EQ(small.name, "3x3_10mic");
    EXPECT_EQ(small.label, "3x3 - 10 mic - 32 kHz / 24-bit");
    EXPECT_EQ(small.bit_depth, 24u);
    EXPECT_EQ(small.kelmo_device_name, "KELMO_3X3");
    EXPECT_EQ(small.preferred_input_name, "Microphone Array (QVR10MIC Audio)");
    EXPECT_EQ(large.name, "4x4_18mic");
    EXPECT_EQ(large.label, "4x4 - 18 mic - 24 kHz / 16-bit");
    EXPECT_EQ(large.bit_depth, 16u);
    EXPECT_EQ(large.num_input_channels, 18u);
    for (const auto& p : *profiles) {
        EXPECT_EQ(p.command_targets_mm, (std::vector<double>{15.0, 45.0}));
        EXPECT_EQ(p.default_serial_suffix, p.serial_suffixes.empty() ? "" : p.serial_suffixes.front());
    }
    CommandFixture f;
    std::string json = f.ok("list_profiles");
    EXPECT_TRUE(json.starts_with("[{\"name\":\"3x3_10mic\",\"label\":")) << json;
    EXPECT_NE(json.find("\"commandRule\":\"setpos = measurementZ_mm - 5 mm\""), std::string::npos);
}

TEST(FolderPicker, StartsInTheProjectRootOrTheGivenFolderOrItsParent) {
    fs::path root = fresh_dir("picker-root");
    fs::create_directories(root / "a" / "b");
    const std::pair<std::optional<std::string>, fs::path> cases[] = {
        {std::nullopt, root},
        {std::string(" \t\u00A0"), root},
        {std::string("a/b"), root / "a/b"},
        {std::string("a/missing"), root / "a"},
        {std::string("missing/deeper"), root / "missing"},
        {(root / "a").string(), root / "a"},
        {std::string("/"), "/"},
    };
    for (const auto& [current, expected] : cases)
        EXPECT_EQ(folder_picker_start(current, root), expected) << current.value_or("<none>");
}

TEST(FolderPicker, QuotesStayInsideThePowerShellString) {
    EXPECT_EQ(kelmo::hw::powershell_single_quoted("C:\\O'Brien\u2019s \u2018x\u201A\u201B"),
              "C:\\O''Brien\u2019\u2019s \u2018\u2018x\u201A\u201A\u201B\u201B");
    const std::string script =
        kelmo::hw::powershell_folder_picker_script(kFolderPickerDescription, "C:\\it's");
    EXPECT_NE(script.find("$dialog.SelectedPath = 'C:\\it''s';"), std::string::npos) << script;
    EXPECT_NE(script.find("$dialog.Description = 'Select or create KELMO archive folder';"),
              std::string::npos);
    EXPECT_NE(script.find("$dialog.ShowNewFolderButton = $true;"), std::string::npos);
    EXPECT_NE(script.find("Add-Type -AssemblyName System.Windows.Forms"), std::string::npos);
}

// A chooser that answers as scripted and remembers what it was asked to run.
class ScriptedChooser final : public hw::CommandRunner {
  public:
    explicit ScriptedChooser(hw::ChildResult answer) : answer_(std::move(answer)) {}
    hw::ChildResult run(const hw::ChildCommand& command, std::chrono::seconds) override {
        ran.push_back(command);
        return answer_;
    }
    std::vector<hw::ChildCommand> ran;

  private:
    hw::ChildResult answer_;
};

TEST(FolderPicker, ReadsTheChooserOutcome) {
    using Failure = hw::ChildFailure;
    struct Case {
        hw::ChildResult answer;
        std::string outcome;
    };
    const Case cases[] = {
        {hw::ChildOutput{0, "/data/run 1\n", ""}, "/data/run 1"},
        {hw::ChildOutput{0, "\n", ""}, "<none>"},
        {hw::ChildOutput{1, "", ""}, "<none>"},
        {hw::ChildOutput{1, "", "cannot open display: \n"}, "folder picker failed: cannot open display: \n"},
        {hw::ChildOutput{5, "", "Gtk-WARNING \xFF cannot open display\n"},
         "folder picker failed: Gtk-WARNING \uFFFD cannot open display\n"},
        {std::unexpected(Failure{Failure::Kind::StartFailed, "No such file or directory"}),
         "opening folder picker failed: No such file or directory"},
    };
    for (const auto& c : cases) {
        ScriptedChooser chooser(c.answer);
        auto r = choose_output_folder(std::nullopt, chooser);
        std::string got = r ? r->value_or("<none>") : r.error().message();
        EXPECT_EQ(got, c.outcome);
        ASSERT_EQ(chooser.ran.size(), 1u);
        EXPECT_EQ(chooser.ran[0].program, "zenity");
    }
    ScriptedChooser chooser(hw::ChildOutput{1, "", ""});
    ASSERT_TRUE(choose_output_folder(std::string("/"), chooser));
    EXPECT_EQ(chooser.ran[0].args,
              (std::vector<std::string>{"--file-selection", "--directory",
                                        "--title=Select or create KELMO archive folder", "--filename=/"}));
}

// zenity ends with 1 both when the dialog is cancelled and when it cannot show one; only then does it say
// why.
TEST(FolderPicker, ReadsHowAStandInChooserEnded) {
    fs::path bin = fresh_dir("picker-bin");
    ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
    const std::pair<const char*, std::string> cases[] = {
        {"printf '/data/run 1\\n'", "\"/data/run 1\""},
        {"echo 'Gtk-Message: mapped' >&2; echo /data", "\"/data\""},
        {"exit 0", "null"},
        {"exit 1", "null"},
        {"echo /data; exit 1", "null"},
        {"echo '(zenity:7): Gtk-WARNING **: cannot open display: ' >&2; exit 1",
         "<error: folder picker failed: (zenity:7): Gtk-WARNING **: cannot open display: \n>"},
        {"exit 5", "<error: folder picker failed: >"},
    };
    CommandFixture f;
    for (const auto& [script, outcome] : cases) {
        std::ofstream(bin / "zenity") << "#!/bin/sh\n" << script << "\n";
        fs::permissions(bin / "zenity", fs::perms::owner_all);
        EXPECT_EQ(f.ok("choose_output_folder"), outcome) << script;
    }
}

TEST(BluetoothSettings, ReportsWhyNoSettingsProgramStarted) {
    ScopedEnv path("PATH", fresh_dir("empty-path").c_str());
    CommandFixture f;
    EXPECT_EQ(f.error("open_bluetooth_settings"),
              "opening Bluetooth settings failed: No such file or directory");
}

TEST(BluetoothSettings, StartsTheSettingsProgramWithoutWaiting) {
    fs::path bin = fresh_dir("settings-bin");
    fs::path marker = bin / "started";
    {
        std::ofstream script(bin / "blueman-manager");
        script << "#!/bin/sh\necho started > '" << marker.string() << "'\n";
    }
    fs::permissions(bin / "blueman-manager", fs::perms::owner_all);
    ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
    CommandFixture f;
    EXPECT_EQ(f.ok("open_bluetooth_settings"), "null");
}

TEST(GoldenCaseCommands, ListValidateAndExportTheShippedCases) {
    CommandFixture f;
    const std::string root = KELMO_SOURCE_DIR;
    auto cases = list_golden_cases(root);
    ASSERT_TRUE(cases) << cases.error().message();
    ASSERT_GE(cases->size(), 5u);
    EXPECT_EQ((*cases)[0].path, root + "/golden_cases/pinknoise_3x3_two_heights/case.json");
    EXPECT_EQ((*cases)[0].profile, "3x3_10mic");
    EXPECT_TRUE(
        std::is_sorted(cases->begin(), cases->end(), [](auto& a, auto& b) { return a.path < b.path; }));

    auto report = f.ok("validate_case_command", "{\"casePath\":\"" + (*cases)[0].path + "\"}");
    EXPECT_TRUE(report.starts_with("{\"name\":\"")) << report;
    EXPECT_NE(report.find("\"passed\":true"), std::string::npos) << report;

    fs::path out = fresh_dir("export") / "payload.json";
    EXPECT_EQ(f.ok("export_json_command",
                   "{\"casePath\":\"" + (*cases)[0].path + "\",\"outPath\":\"" + out.string() + "\"}"),
              "\"" + out.string() + "\"");
    EXPECT_TRUE(fs::file_size(out) > 0);
}

TEST(GoldenCaseCommands, EmptyAndMissingCaseFolders) {
    CommandFixture f;
    fs::path root = fresh_dir("golden-root");
    // No folder at all is no case at all, said at debug level; validating them all still names the folder.
    EXPECT_EQ(f.ok("list_golden_cases", "{\"projectRoot\":\"" + root.string() + "\"}"), "[]");
    std::vector<std::string> debug;
    auto none = list_golden_cases(root, [&](std::string_view line) { debug.emplace_back(line); });
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_TRUE(none->empty());
    const std::string folder = (root / "golden_cases").string();
    EXPECT_EQ(debug,
              (std::vector<std::string>{"no golden-case folder at " + folder + "; the case list is empty"}));
    EXPECT_TRUE(f.error("validate_all_command", "{\"projectRoot\":\"" + root.string() + "\"}")
                    .starts_with("reading " + (root / "golden_cases").string()));
    // A root that is a file still fails the listing.
    std::ofstream(root / "golden_cases") << "not a folder";
    EXPECT_TRUE(f.error("list_golden_cases", "{\"projectRoot\":\"" + root.string() + "\"}")
                    .starts_with("reading " + (root / "golden_cases").string()));
    fs::remove(root / "golden_cases");
    fs::create_directories(root / "golden_cases" / "no-case-file");
    EXPECT_EQ(f.ok("list_golden_cases", "{\"projectRoot\":\"" + root.string() + "\"}"), "[]");
    EXPECT_EQ(f.ok("validate_all_command", "{\"projectRoot\":\"" + root.string() + "\"}"), "[]");
    std::ofstream(root / "golden_cases" / "broken" / "case.json") << "{";
    fs::create_directories(root / "golden_cases" / "broken");
    std::ofstream(root / "golden_cases" / "broken" / "case.json") << "{";
    EXPECT_TRUE(f.error("validate_all_command", "{\"projectRoot\":\"" + root.string() + "\"}")
                    .starts_with("parsing "));
}

}  // namespace
}  // namespace kelmo::gui
