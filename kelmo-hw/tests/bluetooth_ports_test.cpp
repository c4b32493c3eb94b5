/*
 * Checks how the COM port of a paired Bluetooth stage is found. One registry search by name gives
 * the device address, a second search by address gives the port, and keys found without a port are
 * queried one by one; if that yields nothing, PowerShell is asked. The parsers are tested first on
 * sample text, then the whole chain through a runner that hands out scripted results, whose order
 * must follow the order of the queries. A test with real child processes and one with the cache in
 * front close the set.
 */
#include "windows/bluetooth_ports.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "bluetooth_port_cache.hpp"
#include "kelmo/hw/windows/powershell.hpp"
#include "motion_test_support.hpp"

namespace kelmo::hw {
namespace {

using testing::ScratchDir;

// The standard Bluetooth UUID of the Serial Port Profile, which marks the registry keys that can
// hold a port.
constexpr std::string_view kSpp = "{00001101-0000-1000-8000-00805f9b34fb}";

// What `reg query ... /f KELMO_4X4` prints for a paired stage (CRLF lines, another device with a broken
// name).
const std::string kByName =
    "\r\n"
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\BTHENUM\\Dev_00112233AABB\\7&1d0b8f6&0&"
    "BluetoothDevice_00112233AABB\r\n"
    "    FriendlyName    REG_SZ    Headset \xff\xfe\r\n"
    "\r\n"
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\BTHENUM\\Dev_a1b2c3d4e5f6\\7&2a1b3c4d&0&"
    "BluetoothDevice_A1B2C3D4E5F6\r\n"
    "    FriendlyName    REG_SZ    kelmo_4x4\r\n"
    "\r\n"
    "End of search: 2 match(es) found.\r\n";

// What `reg query ... /f A1B2C3D4E5F6` prints: the stage's serial-port-profile key and a local port.
const std::string kByAddress =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_"
    "LOCALMFG&0000\\7&1&0&000000000000_00000000\\Device Parameters\r\n"
    "    PortName    REG_SZ    COM3\r\n"
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_"
    "LOCALMFG&0002\\7&26b6f8a4&0&A1B2C3D4E5F6_C00000000\\Device Parameters\r\n"
    "    PortName    REG_SZ    \\\\.\\COM12\r\n"
    "End of search: 2 match(es) found.\r\n";

TEST(RegistryParsing, ValueDataIsTheTrimmedTextAfterRegSz) {
    // Empty data is a value and differs from no match: "PortName REG_SZ" with nothing after it
    // gives an empty string, while a line without a type gives nullopt. Value names compare
    // without regard to case, and REG_EXPAND_SZ must not pass for REG_SZ.
    const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
        {"    FriendlyName    REG_SZ    KELMO_4X4", "FriendlyName", "KELMO_4X4"},
        {"friendlyname reg_sz  KELMO_3X3  \r", "FriendlyName", "KELMO_3X3"},
        {"    FriendlyName    REG_EXPAND_SZ    KELMO_4X4", "FriendlyName", std::nullopt},
        {"    PortName    REG_SZ    COM5", "FriendlyName", std::nullopt},
        {"    FriendlyName", "FriendlyName", std::nullopt},
        {"    PortName    REG_SZ", "PortName", ""},
    };
    for (const auto& [line, name, data] : cases) {
        const auto got = registry_value_data(line, name);
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, data) << line;
    }
}

TEST(RegistryParsing, TheAddressComesFromTheKeyOfTheMatchingFriendlyName) {
    // The headset's entry comes first in the text, so the parser has to get past its broken bytes
    // and forget its address. The stage's key spells the address in lower case and the result is
    // upper case.
    EXPECT_EQ(registry_device_address(kByName, "KELMO_4X4"), "A1B2C3D4E5F6") << "letter case does not matter";
    EXPECT_EQ(registry_device_address(kByName, "KELMO_4X"), std::nullopt) << "names must have equal length";
    EXPECT_EQ(registry_device_address(kByName, "KELMO_3X3"), std::nullopt);
    // A FriendlyName before any key with "\DEV_" belongs to no address.
    EXPECT_EQ(registry_device_address("    FriendlyName    REG_SZ    KELMO_4X4\r\n"
                                      "HKEY_LOCAL_MACHINE\\SYSTEM\\X\\BTHENUM\\Dev_A1B2C3D4E5F6\r\n",
                                      "KELMO_4X4"),
              std::nullopt);
    // A key without "\DEV_" clears the address of the key before it.
    EXPECT_EQ(registry_device_address("HKEY_LOCAL_MACHINE\\X\\Dev_A1B2C3D4E5F6\r\n"
                                      "HKEY_LOCAL_MACHINE\\X\\Other\r\n"
                                      "    FriendlyName    REG_SZ    KELMO_4X4\r\n",
                                      "KELMO_4X4"),
              std::nullopt);
}

TEST(RegistryParsing, PortNamesAreReadOnlyInsideTheAddressesSerialPortKeys) {
    const auto key = [](std::string address) {
        return "HKEY_LOCAL_MACHINE\\SYSTEM\\X\\BTHENUM\\" + std::string(kSpp) + "_LOCALMFG&0002\\7&1&0&" +
               address + "_C00000000\\Device Parameters\r\n";
    };
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {key("A1B2C3D4E5F6") + "    PortName    REG_SZ    COM7\r\n", "COM7"},
        {key("a1b2c3d4e5f6") + "    PortName    REG_SZ    \\\\.\\com12\r\n", "COM12"},
        {key("A1B2C3D4E5F6") + "    PortName    REG_SZ    COMX\r\n", std::nullopt},
        {key("A1B2C3D4E5F6") + "    PortName    REG_SZ    COM\r\n", std::nullopt},
        {key("A1B2C3D4E5F6") + "    PortName    REG_SZ    COMX COM4\r\n", "COM4"},
        {key("A1B2C3D4E5F6000000000000") + "    PortName    REG_SZ    COM9\r\n", std::nullopt},
        {key("FFFFFFFFFFFF") + "    PortName    REG_SZ    COM9\r\n", std::nullopt},
        {"    PortName    REG_SZ    COM9\r\n", std::nullopt},
    };
    for (const auto& [output, port] : cases)
        EXPECT_EQ(parse_registry_spp_port_name(output, "A1B2C3D4E5F6"), port) << output;
    // COM3 comes first in this text but sits under the all-zero address of a local port, so it
    // must be passed over for COM12.
    EXPECT_EQ(parse_registry_spp_port_name(kByAddress, "a1b2c3d4e5f6"), "COM12");
}

TEST(RegistryParsing, CandidateKeysAreListedOnceWithoutTheirParametersSuffix) {
    const std::string base = "HKEY_LOCAL_MACHINE\\SYSTEM\\X\\BTHENUM\\" + std::string(kSpp) +
                             "_LOCALMFG&0002\\7&1&0&A1B2C3D4E5F6_C0";
    // The same key appears plain, with its parameters suffix and in lower case, and must be listed
    // once in its first spelling. In the fourth line the address is the tail of a longer hex run,
    // so that key is not a candidate.
    const std::string output = base + "\r\n" + base + "\\Device Parameters\r\n" +
                               "hkey_local_machine\\system\\x\\bthenum\\" + std::string(kSpp) +
                               "_localmfg&0002\\7&1&0&a1b2c3d4e5f6_c0\r\n" + "HKEY_LOCAL_MACHINE\\X\\" +
                               std::string(kSpp) + "\\000000000000A1B2C3D4E5F6\r\n";
    EXPECT_EQ(registry_spp_candidate_keys(output, "A1B2C3D4E5F6"), std::vector<std::string>{base});
}

TEST(PowerShellQuoting, EveryKindOfSingleQuoteIsDoubled) {
    // PowerShell accepts the curly quotes U+2018 to U+201B as single quotes too, so one left
    // undoubled would end the string early. Each is doubled with itself, not turned into a plain
    // quote.
    const std::pair<std::string, std::string> cases[] = {
        {"KELMO_4X4", "KELMO_4X4"},
        {"O'Brien", "O''Brien"},
        {"it\u2019s", "it\u2019\u2019s"},
        {"\u2018x\u201a\u201b", "\u2018\u2018x\u201a\u201a\u201b\u201b"},
        {"''", "''''"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(powershell_single_quoted(text), escaped) << text;
    EXPECT_TRUE(bluetooth_port_resolver_script("O'Brien").starts_with("$deviceName = 'O''Brien'\n"));
}

TEST(DiscoveryCommands, TheCommandLinesAreExact) {
    const ChildCommand by_name = reg_search_command("KELMO_4X4");
    EXPECT_EQ(by_name.program, "reg");
    EXPECT_EQ(by_name.args,
              (std::vector<std::string>{"query", "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\BTHENUM", "/s", "/f",
                                        "KELMO_4X4"}));
    // The key and its suffix form one argument, so the blank in "Device Parameters" needs no
    // quotes.
    EXPECT_EQ(reg_device_parameters_command("HKEY_X\\K").args,
              (std::vector<std::string>{"query", "HKEY_X\\K\\Device Parameters"}));
    const ChildCommand ps = powershell_port_command("KELMO_4X4");
    EXPECT_EQ(ps.program, "powershell");
    ASSERT_EQ(ps.args.size(), 3u);
    EXPECT_EQ(ps.args[0], "-NoProfile");
    EXPECT_EQ(ps.args[1], "-Command");
    EXPECT_EQ(ps.args[2], bluetooth_port_resolver_script("KELMO_4X4"));
}

// Answers each command with the next scripted result and records the command lines.
class ScriptedRunner final : public CommandRunner {
  public:
    // Used up from the front, one per call. When none is left the call reports a failed start, so
    // one query too many becomes an ordinary failure in the test.
    std::deque<ChildResult> answers;
    std::vector<std::pair<std::vector<std::string>, std::chrono::seconds>> calls;
    ChildResult run(const ChildCommand& command, std::chrono::seconds limit) override {
        std::vector<std::string> line{command.program};
        line.insert(line.end(), command.args.begin(), command.args.end());
        calls.emplace_back(line, limit);
        if (answers.empty())
            return std::unexpected(ChildFailure{ChildFailure::Kind::StartFailed, "no answer"});
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};

// A child that ran and exited with an error is still a value with its output, unlike a timeout,
// which is the error side of the result.
ChildResult exited(int code, std::string out, std::string err = "") {
    return ChildOutput{code, std::move(out), std::move(err)};
}
ChildResult timed_out() {
    return std::unexpected(ChildFailure{ChildFailure::Kind::TimedOut, "timed out after 2000 ms"});
}

TEST(Discovery, TheRegistryPathFindsThePortInTwoQueries) {
    ScriptedRunner runner;
    runner.answers = {exited(0, kByName), exited(0, kByAddress)};
    EXPECT_EQ(find_kelmo_bluetooth_port_uncached("KELMO_4X4", runner), "COM12");
    ASSERT_EQ(runner.calls.size(), 2u);
    EXPECT_EQ(runner.calls[1].first.back(), "A1B2C3D4E5F6");
    EXPECT_EQ(runner.calls[1].second, std::chrono::seconds(2));
}

TEST(Discovery, CandidateKeysAreQueriedForTheirParametersWhenTheSearchShowsNoPort) {
    const std::string key = "HKEY_LOCAL_MACHINE\\SYSTEM\\X\\BTHENUM\\" + std::string(kSpp) +
                            "_LOCALMFG&0002\\7&1&0&A1B2C3D4E5F6_C0";
    ScriptedRunner runner;
    // Answers in query order: the search by name, the search by address, then one per candidate
    // key. The refused query of the first key must not end the lookup.
    runner.answers = {exited(0, kByName), exited(0, key + "\r\n" + key + "\\Device Parameters\r\n"),
                      exited(1, "", "ERROR: access denied"),
                      exited(0, key + "\\Device Parameters\r\n    PortName    REG_SZ    COM8\r\n")};
    // The key is listed twice but queried once; a second, different key holds the port.
    runner.answers[1] = exited(0, key + "\r\n" + key + "\\Device Parameters\r\n" + key + "X\r\n");
    EXPECT_EQ(find_kelmo_bluetooth_port_uncached("KELMO_4X4", runner), "COM8");
    ASSERT_EQ(runner.calls.size(), 4u);
    EXPECT_EQ(runner.calls[2].first, (std::vector<std::string>{"reg", "query", key + "\\Device Parameters"}));
    EXPECT_EQ(runner.calls[3].first,
              (std::vector<std::string>{"reg", "query", key + "X\\Device Parameters"}));
}

TEST(Discovery, PowerShellAnswersWhenTheRegistryKnowsNothing) {
    ScriptedRunner runner;
    // A search without matches still exits with 0, so the missing address is what sends the lookup
    // to PowerShell, with no second registry search. The blanks and line end around COM5 are
    // trimmed.
    runner.answers = {exited(0, "End of search: 0 match(es) found.\r\n"), exited(0, "  COM5 \r\n")};
    EXPECT_EQ(find_kelmo_bluetooth_port_uncached("KELMO_4X4", runner), "COM5");
    ASSERT_EQ(runner.calls.size(), 2u);
    EXPECT_EQ(runner.calls[1].first[0], "powershell");
    EXPECT_EQ(runner.calls[1].second, std::chrono::seconds(8));
}

TEST(Discovery, FailuresOfBothPathsReadAsOneChain) {
    struct Case {
        std::vector<ChildResult> answers;
        std::string message;
    };
    // The registry failure comes first in the message and the PowerShell failure last. A blank
    // answer with exit code 0 reads as no port found, while a non-zero exit brings in PowerShell's
    // error text. In the last case the address is known and only the second search times out,
    // which is reported as no serial port found, and PowerShell still takes the third answer.
    const Case cases[] = {
        {{exited(0, ""), exited(0, " \r\n")},
         "fast registry Bluetooth COM lookup failed: no Bluetooth address was found for KELMO_4X4: "
         "no Bluetooth serial port was found for KELMO_4X4"},
        {{exited(1, "", "ERROR: The system was unable to find the specified registry key.\r\n"),
          exited(1, "", "denied")},
         "fast registry Bluetooth COM lookup failed: querying Bluetooth registry entry for KELMO_4X4: "
         "PowerShell failed while resolving KELMO_4X4: denied"},
        {{timed_out(),
          std::unexpected(ChildFailure{ChildFailure::Kind::TimedOut, "timed out after 8000 ms"})},
         "fast registry Bluetooth COM lookup failed: querying Bluetooth registry entry for KELMO_4X4: "
         "querying Bluetooth COM port: PowerShell timed out after 8000 ms"},
        {{exited(0, kByName), timed_out(), exited(0, "")},
         "fast registry Bluetooth COM lookup failed: no Bluetooth serial port was found for KELMO_4X4: "
         "no Bluetooth serial port was found for KELMO_4X4"},
    };
    for (const auto& c : cases) {
        ScriptedRunner runner;
        runner.answers.assign(c.answers.begin(), c.answers.end());
        const auto port = find_kelmo_bluetooth_port_uncached("KELMO_4X4", runner);
        ASSERT_FALSE(port.has_value());
        EXPECT_EQ(port.error().message(), c.message);
    }
}

TEST(Discovery, RegQueryErrorsCarryTheirContext) {
    ScriptedRunner runner;
    // The two identical calls take these answers in turn. The exit error keeps the child's text
    // whole, line end included, and adds the place that was searched.
    runner.answers = {timed_out(), exited(2, "", "ERROR: Invalid syntax.\r\n")};
    EXPECT_EQ(reg_query(runner, "KELMO").error().message(),
              "querying Windows registry: PowerShell timed out after 2000 ms");
    EXPECT_EQ(reg_query(runner, "KELMO").error().message(),
              "reg query failed while searching HKLM\\SYSTEM\\CurrentControlSet\\Enum\\BTHENUM for KELMO: "
              "ERROR: Invalid syntax.\r\n");
}

// The real runner, with stand-ins for `reg` and `powershell` first on the children's path. The stand-ins get
// a limit no busy machine makes them reach (a shell started beside other work can take seconds): the limits
// of the discovery are not what these tests look at.
class PathRunner final : public CommandRunner {
  public:
    explicit PathRunner(std::string path) : path_(std::move(path)) {}
    ChildResult run(const ChildCommand& command, std::chrono::seconds limit) override {
        ChildCommand on_path = command;
        on_path.env.emplace_back("PATH", path_);
        // Raises the limit and does not lower it: 2 seconds become 120.
        return command_output_with_timeout(on_path, std::max(limit, std::chrono::seconds(120)), real_clock());
    }

  private:
    std::string path_;
};

TEST(Discovery, RealChildrenOnThePathAreAskedInOrder) {
    ScratchDir dir;
    dir.write("by-name.txt", kByName);
    // The fifth argument is the search term. Only the name is answered, so the search by address
    // exits with 1 and the lookup has to go on to PowerShell. Each call is appended to calls.txt
    // next to the script, found through $0.
    dir.script("reg",
               "echo \"$*\" >> \"$(dirname \"$0\")/calls.txt\"\n"
               "case \"$5\" in KELMO_4X4) cat \"$(dirname \"$0\")/by-name.txt\" ;; *) echo 'ERROR: none' "
               ">&2; exit 1 ;; esac\n");
    // The third argument is the whole script, so this answers only if the quoted name is in it.
    dir.script("powershell", "case \"$3\" in *\"'KELMO_4X4'\"*) printf 'COM21\\r\\n' ;; esac\n");
    PathRunner runner(dir.path().string() + ":/usr/bin:/bin");
    EXPECT_EQ(find_kelmo_bluetooth_port_uncached("KELMO_4X4", runner), "COM21");
    std::ifstream calls(dir.path() / "calls.txt");
    std::string first, second;
    std::getline(calls, first);
    std::getline(calls, second);
    EXPECT_EQ(first, "query HKLM\\SYSTEM\\CurrentControlSet\\Enum\\BTHENUM /s /f KELMO_4X4");
    EXPECT_EQ(second, "query HKLM\\SYSTEM\\CurrentControlSet\\Enum\\BTHENUM /s /f A1B2C3D4E5F6");
}

TEST(Discovery, TheCachedLookupStoresWhatDiscoveryFound) {
    BluetoothPortCache cache(std::nullopt);
    ScriptedRunner runner;
    // Exactly enough answers for one discovery. A second discovery would find none left and fail,
    // so the repeated COM12 has to come from the cache.
    runner.answers = {exited(0, kByName), exited(0, kByAddress)};
    EXPECT_EQ(find_kelmo_bluetooth_port("KELMO_4X4", cache, runner), "COM12");
    EXPECT_EQ(find_kelmo_bluetooth_port("KELMO_4X4", cache, runner), "COM12");
    EXPECT_EQ(runner.calls.size(), 2u) << "the second lookup is answered from the cache";
    invalidate_kelmo_bluetooth_port_cache("KELMO_4X4", cache);
    EXPECT_EQ(cache.lookup("KELMO_4X4"), std::nullopt);
}

}  // namespace
}  // namespace kelmo::hw
