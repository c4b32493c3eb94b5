/*
 * Runs the inventory scan and its Bluetooth look-up against scripted child processes and compares
 * the programs started and the log lines written. scan_log wires a recording runner, a clock that
 * these scans leave standing and a fake audio list into the scan, so whole log lines can be
 * compared with elapsed_ms=0. The parser tests feed literal command output straight to the
 * parsers. The last test starts real child processes instead, through shell scripts put first on
 * PATH.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "kelmo/hw/hardware_monitor.hpp"
#include "monitor/bluetooth_lookups.hpp"
#include "monitor/inventory_scan.hpp"
#include "temp_dir.hpp"
#include "windows/registry_bluetooth_lookup.hpp"

using namespace kelmo::hw;
using kelmo::hw::AudioDeviceInfo;

namespace {

using kelmo::hw::ChildCommand;
using kelmo::hw::ChildFailure;
using kelmo::hw::ChildOutput;
using kelmo::hw::ChildResult;
using Answer = std::function<ChildResult(const ChildCommand&)>;

ChildResult failure(std::string text) {
    // The kind follows from the text's prefix and is settled before the text is moved away: "timed
    // out after 2000 ms" gives TimedOut, "No such file or directory" gives StartFailed.
    const auto kind =
        text.starts_with("timed out") ? ChildFailure::Kind::TimedOut : ChildFailure::Kind::StartFailed;
    return std::unexpected(ChildFailure{kind, std::move(text)});
}

// Stands in for child processes. `answer` must be set before a run that is expected to start a
// child; calling it empty throws std::bad_function_call.
struct ScriptedRunner final : kelmo::hw::CommandRunner {
    std::vector<std::string> programs;
    Answer answer;
    ChildResult run(const ChildCommand& command, std::chrono::seconds) override {
        // Recorded before the answer is asked for, so a program that fails still appears in the
        // order of attempts.
        programs.push_back(command.program);
        return answer(command);
    }
};

// Returns the log of one scan. The lambdas hold references to locals, which is sound because the
// services are used only within this call.
std::vector<std::string> scan_log(ScanKind kind, const std::shared_ptr<ScriptedRunner>& runner,
                                  bool audio_fails = false) {
    std::vector<std::string> log;
    kelmo::VirtualClock clock;
    ScanServices services;
    services.clock = &clock;
    services.log = [&](std::string_view line) { log.emplace_back(line); };
    services.list_audio_devices = [&]() -> kelmo::Result<std::vector<AudioDeviceInfo>> {
        if (audio_fails)
            return std::unexpected(kelmo::Error("device list unavailable").context("listing input devices"));
        // One device here is what makes the log say devices=1.
        return std::vector<AudioDeviceInfo>{{"Speakers", false, true}};
    };
    services.bluetooth = make_registry_bluetooth_lookup(runner);
    scan_inventory(kind, services);
    return log;
}

}  // namespace

TEST(InventoryScan, AnAudioScanRunsNoChildAndWritesThreeLines) {
    // `answer` stays empty, so an audio scan that started a child would throw as well as leave its
    // name in `programs`.
    auto runner = std::make_shared<ScriptedRunner>();
    const auto log = scan_log(ScanKind::Audio, runner);
    EXPECT_TRUE(runner->programs.empty());
    EXPECT_EQ(log, (std::vector<std::string>{
                       "hardware scan start kind=Audio", "audio scan ok devices=1 elapsed_ms=0",
                       "hardware scan finish kind=Audio audio_devices=1 bluetooth_devices=0 "
                       "elapsed_ms=0"}));
}

TEST(InventoryScan, LookUpOutcomesTable) {
    struct Case {
        const char* what;
        Answer answer;
        std::vector<std::string> programs;
        std::vector<std::string> middle_lines;  // between the audio line and the finish line
    };
    const Case cases[] = {
        {"the registry answers without a match: PowerShell is not run",
         [](const ChildCommand&) -> ChildResult {
             // Exit code 0 with no matching name still counts as an answer, which is why the
             // expected programs stop at reg.
             return ChildOutput{0, "HKEY_LOCAL_MACHINE\\...\r\n", ""};
         },
         {"reg"},
         {"bluetooth registry scan complete devices=0 elapsed_ms=0"}},
        {"the registry fails with stderr: PowerShell follows",
         [](const ChildCommand& c) -> ChildResult {
             // The expected log line shows the stderr text trimmed at both ends and put after "reg
             // query failed: ".
             if (c.program == "reg") return ChildOutput{1, "", "  ERROR: not found\r\n"};
             // Both lines count towards lines=2, whatever their status: the device marked Error is
             // kept too.
             return ChildOutput{0, "OK\tKELMO_3X3\r\nError\tKELMO_4X4\r\n", ""};
         },
         {"reg", "powershell"},
         {"bluetooth registry scan failed elapsed_ms=0 error=reg query failed: ERROR: not found",
          "bluetooth scan complete lines=2 elapsed_ms=0"}},
        {"both time out",
         [](const ChildCommand& c) -> ChildResult {
             return failure(c.program == "reg" ? "timed out after 2000 ms" : "timed out after 8000 ms");
         },
         {"reg", "powershell"},
         {"bluetooth registry scan failed elapsed_ms=0 error=timed out after 2000 ms",
          "powershell query failed error=timed out after 8000 ms",
          "bluetooth scan complete lines=0 elapsed_ms=0"}},
        {"PowerShell exits non-zero",
         [](const ChildCommand& c) -> ChildResult {
             if (c.program == "reg") return failure("No such file or directory");
             // A child that ran and exited with 1 is logged with its trimmed stderr, "denied",
             // whereas one that timed out is logged with error= and the failure text.
             return ChildOutput{1, "", " denied \n"};
         },
         {"reg", "powershell"},
         {"bluetooth registry scan failed elapsed_ms=0 error=No such file or directory",
          "powershell query status failed stderr=denied", "bluetooth scan complete lines=0 elapsed_ms=0"}},
    };
    for (const auto& c : cases) {
        // A fresh runner for each case keeps the programs of one case out of the next.
        auto runner = std::make_shared<ScriptedRunner>();
        runner->answer = c.answer;
        auto log = scan_log(ScanKind::Full, runner);
        EXPECT_EQ(runner->programs, c.programs) << c.what;
        // The range below skips two lines at the front and one at the back, so fewer than three
        // lines would make it invalid.
        ASSERT_GE(log.size(), 3u) << c.what;
        EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end() - 1), c.middle_lines) << c.what;
    }
}

TEST(InventoryScan, AFailedAudioListingLogsOnlyTheOutermostMessage) {
    auto runner = std::make_shared<ScriptedRunner>();
    runner->answer = [](const ChildCommand&) -> ChildResult { return ChildOutput{0, "", ""}; };
    const auto log = scan_log(ScanKind::Full, runner, true);
    EXPECT_EQ(log[1], "audio scan failed elapsed_ms=0 error=listing input devices");
}

TEST(BluetoothParsers, RegistryRuleTable) {
    // Nine value and key lines yield three names. The repeated KELMO_4X4 is merged, value name and
    // type match in any case, and the trailing space is cut. Other types, other value names and
    // lower-case kelmo are dropped. The byte \xff is not valid UTF-8 and must come through
    // unchanged.
    const std::string output =
        "\r\nHKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\BTHENUM\\{0000}_LOCALMFG&0000\\7&1\r\n"
        "    FriendlyName    REG_SZ    KELMO_4X4\r\n"
        "    FriendlyName    REG_SZ    KELMO_4X4\r\n"
        "    friendlyname    reg_sz    KELMO_3X3 \r\n"
        "    FriendlyName    REG_EXPAND_SZ    KELMO_X\r\n"
        "    FriendlyName    REG_DWORD    KELMO_Y\r\n"
        "    FriendlyName    REG_SZ    kelmo_lower\r\n"
        "    DeviceDesc    REG_SZ    KELMO_desc\r\n"
        "    FriendlyName    REG_SZ    Stage \xff KELMO\r\n";
    const auto devices = parse_registry_bluetooth_names(output);
    std::vector<std::string> names;
    for (const auto& d : devices) {
        names.push_back(d.name);
        // The registry text carries no status, so the parser fills in OK.
        EXPECT_EQ(d.status, "OK");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"KELMO_4X4", "KELMO_3X3", "Stage \xff KELMO"}));
}

TEST(BluetoothParsers, PowerShellRuleTable) {
    // The first tab parts status from name, so "second" stays in the name with its tab. Unlike the
    // registry parser, this one keeps duplicates. Lines with an empty status, no tab or no KELMO
    // give no device.
    const auto devices = parse_powershell_bluetooth_lines(
        "OK\tKELMO_3X3\r\nOK\tKELMO_3X3\r\n\tKELMO_4X4\r\nno tab "
        "KELMO\r\nUnknown\tKELMO_4X4\tsecond\r\nOK\tother\r\n");
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0], (DeviceStatus{"KELMO_3X3", "OK"}));
    EXPECT_EQ(devices[1], (DeviceStatus{"KELMO_3X3", "OK"}));
    EXPECT_EQ(devices[2], (DeviceStatus{"KELMO_4X4\tsecond", "Unknown"}));
}

TEST(BluetoothParsers, BluetoothctlListsMakerDevices) {
    // The Controller line is refused although its name contains KELMO, and the address does not
    // become part of the name.
    const auto devices = parse_bluetoothctl_devices(
        "Device 00:11:22:33:44:55 KELMO_4X4\nDevice 66:77:88:99:AA:BB Phone\nController 00:00 KELMO_host\n");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0], (DeviceStatus{"KELMO_4X4", "OK"}));
}

// The registry look-up through real child processes: programs named `reg` and `powershell` on PATH.
TEST(InventoryScan, AStalledRegistryIsKilledAtItsLimitAndPowerShellAnswers) {
    const kelmo::hw::testing::TempDir temp;
    const std::filesystem::path& dir = temp.path();
    // The file is closed before it is run, since Linux refuses to execute a file still open for
    // writing, and it needs the owner's execute permission.
    const auto script = [&](const char* name, const char* body) {
        const auto path = dir / name;
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fputs(body, file);
        std::fclose(file);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    // With exec the shell becomes the sleep, so killing the child ends the sleep itself rather
    // than leaving it behind as a grandchild.
    script("reg", "#!/bin/sh\nexec sleep 30\n");
    script("powershell", "#!/bin/sh\nprintf 'OK\\tKELMO_3X3\\r\\n'\n");
    // The scripts' folder goes first so that they are found before installed programs; the old
    // PATH stays for sleep.
    const std::string path = dir.string() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);

    kelmo::VirtualClock clock;
    std::vector<std::string> log;
    auto lookup = make_registry_bluetooth_lookup(std::make_shared<kelmo::hw::SystemCommandRunner>(clock));
    const auto devices = lookup->lookup([&](std::string_view line) { log.emplace_back(line); }, clock);

    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0], (DeviceStatus{"KELMO_3X3", "OK"}));
    ASSERT_EQ(log.size(), 2u);
    // Real processes leave the elapsed time open, so only the text around it is compared.
    EXPECT_TRUE(log[0].starts_with("bluetooth registry scan failed elapsed_ms=")) << log[0];
    EXPECT_TRUE(log[0].ends_with(" error=timed out after 2000 ms")) << log[0];
    EXPECT_TRUE(log[1].starts_with("bluetooth scan complete lines=1 ")) << log[1];
}
