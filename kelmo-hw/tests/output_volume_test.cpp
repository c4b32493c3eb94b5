/*
 * Checks how a volume request becomes a PowerShell script, a series of pactl commands, or a gain
 * in the simulated world, and what is logged for each. The pure helpers for quoting, scaling,
 * rounding and matching are tested on tables of cases. The pactl path runs against a
 * ScriptedRunner, which hands out prepared results in order and records each command, so both the
 * sequence of commands and the reaction to a failing one can be compared. The level in the log is
 * the one asked for, even where the level applied is clamped.
 */
#include "kelmo/hw/output_volume.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "kelmo/hw/windows/powershell.hpp"
#include "windows/output_volume_powershell.hpp"

using namespace kelmo::hw;

namespace {

// Answers are used up front to back, one per command, so a test must queue them in the order the
// code runs its commands. The timeout is ignored.
class ScriptedRunner final : public CommandRunner {
  public:
    std::deque<ChildResult> answers;
    std::vector<std::vector<std::string>> calls;
    ChildResult run(const ChildCommand& command, std::chrono::seconds) override {
        // Program and arguments are joined into one list, so a test can compare a whole command at
        // once.
        std::vector<std::string> line{command.program};
        line.insert(line.end(), command.args.begin(), command.args.end());
        calls.push_back(line);
        // A command beyond the script gets a start failure, which reaches the log as an extra or
        // different line instead of reading an empty queue.
        if (answers.empty())
            return std::unexpected(ChildFailure{ChildFailure::Kind::StartFailed, "no answer"});
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};

ChildResult exited(int code, std::string out = "", std::string err = "") {
    return ChildOutput{code, std::move(out), std::move(err)};
}

// Two sinks whose descriptions differ from their names: patterns are matched against the
// description, while the commands must carry the name. Only the second description contains
// "Speakers".
constexpr const char* kSinks =
    "Sink #0\n\tState: SUSPENDED\n\tName: alsa_output.pci-0000_00_1f.3.analog-stereo\n"
    "\tDescription: Built-in Audio Analog Stereo\n\tDriver: module-alsa-card.c\n"
    "Sink #1\n\tState: RUNNING\n\tName: alsa_output.usb-Speakers-00.analog-stereo\n"
    "\tDescription: Speakers USB Audio\n";

}  // namespace

TEST(VolumeScript, SplicesTheLevelAndThePatternIntoTheScript) {
    const std::string script = volume_script(62.5, "Speakers (Realtek(R) Audio)");
    EXPECT_TRUE(
        script.starts_with("\n$Percent = [double]'62.5'\n$DevicePattern = 'Speakers (Realtek(R) Audio)'\n"))
        << script.substr(0, 80);
    EXPECT_TRUE(volume_script(80.0, "").starts_with("\n$Percent = [double]'80'\n$DevicePattern = ''\n"));
    EXPECT_NE(script.find("namespace KelmoAudio"), std::string::npos);
    EXPECT_NE(script.find("SetRenderVolume($EndpointId, [float]$Scalar, $true)"), std::string::npos);

    const auto command = volume_command(80.0, "x");
    EXPECT_EQ(command.program, "powershell");
    // The whole script travels as one argument after -Command, so its newlines and quotes need no
    // further splitting.
    ASSERT_EQ(command.args.size(), 5u);
    EXPECT_EQ((std::vector<std::string>(command.args.begin(), command.args.begin() + 4)),
              (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
    EXPECT_EQ(command.args[4], volume_script(80.0, "x"));
}

TEST(VolumeScript, DoublesEveryMarkPowerShellTakesForASingleQuote) {
    // PowerShell also takes the curly marks U+2018 to U+201B as single quotes. Each is doubled
    // with itself; left single, it would end the literal and the rest of the device name would run
    // as script. Double quotes, straight or curly, mean nothing inside a single-quoted literal and
    // stay as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"Bob's Speakers", "Bob''s Speakers"},
        {"\u2018a\u2019", "\u2018\u2018a\u2019\u2019"},
        {"x\u201Ay\u201Bz", "x\u201A\u201Ay\u201B\u201Bz"},
        {"'; Remove-Item C:\\ -Recurse; '", "''; Remove-Item C:\\ -Recurse; ''"},
        {"\"double\" stays", "\"double\" stays"},
        {"\u201Cquote\u201D stays", "\u201Cquote\u201D stays"},
    };
    for (auto [pattern, escaped] : cases) {
        EXPECT_EQ(powershell_single_quoted(pattern), escaped) << pattern;
        EXPECT_NE(volume_script(50, pattern).find(std::string("$DevicePattern = '") + escaped + "'\n"),
                  std::string::npos)
            << pattern;
    }
}

TEST(VolumeLevels, ClampTheScalarAndRoundTheLogLineToEven) {
    // The scalar is the percentage over 100, held to 0 to 1, while the log keeps 150% and -5%.
    // Halves go to the even neighbour: 62.5 is logged as 62 but 63.5 as 64.
    const std::tuple<double, double, const char*> cases[] = {
        {150.0, 1.0, "Set output volume to 150% for Speakers"},
        {-5.0, 0.0, "Set output volume to -5% for Speakers"},
        {62.5, 0.625, "Set output volume to 62% for Speakers"},
        {63.5, 0.635, "Set output volume to 64% for Speakers"},
        {80.0, 0.8, "Set output volume to 80% for Speakers"},
    };
    for (auto [percent, scalar, line] : cases) {
        EXPECT_DOUBLE_EQ(volume_scalar(percent), scalar) << percent;
        EXPECT_EQ(volume_set_line(percent, "Speakers"), line);
    }
}

TEST(VolumePatterns, BasePatternAndWildcardsMatchLikePowerShell) {
    // The base is what stands before the first parenthesis, without the spaces leading up to it;
    // inner double spaces survive. A name that opens with a parenthesis has nothing before it and
    // is kept whole.
    EXPECT_EQ(volume_base_pattern("Speakers (Realtek(R) Audio)"), "Speakers");
    EXPECT_EQ(volume_base_pattern("My  Speakers   (USB)"), "My  Speakers");
    EXPECT_EQ(volume_base_pattern("Speakers"), "Speakers");
    EXPECT_EQ(volume_base_pattern("(Speakers)"), "(Speakers)");

    // Matching ignores case and covers the whole text. "?" and a bracket set each take exactly one
    // character, so "Peaker" fails "*[st]peaker*" for want of a letter before the p. Parentheses
    // are literal, and "*" can match nothing.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"Speakers (Realtek(R) Audio)", "*speakers*", true},
        {"Headphones", "*speakers*", false},
        {"Speakers 2", "*Speakers ?*", true},
        {"Speaker", "*[st]peaker*", true},
        {"Peaker", "*[st]peaker*", false},
        {"Speakers (USB)", "*Speakers (USB)*", true},
        {"anything", "*", true},
        {"", "**", true},
    };
    for (auto [text, pattern, expected] : cases)
        EXPECT_EQ(wildcard_like(text, pattern), expected) << text << pattern;
}

TEST(PulseVolume, FindsTheSinkByDescriptionOrBasePatternAndSetsIt) {
    ScriptedRunner runner;
    // One answer each for listing the sinks, unmuting and setting the level.
    runner.answers = {exited(0, kSinks), exited(0), exited(0)};
    std::vector<std::string> log;
    // The full pattern is not in "Speakers USB Audio", so the match rests on the base pattern
    // "Speakers". The 150 is sent as 100% but logged as 150%.
    set_pulse_volume(150.0, "Speakers (Realtek(R) Audio)", runner, log);
    ASSERT_EQ(runner.calls.size(), 3u);
    EXPECT_EQ(runner.calls[0], (std::vector<std::string>{"pactl", "list", "sinks"}));
    EXPECT_EQ(runner.calls[1], (std::vector<std::string>{"pactl", "set-sink-mute",
                                                         "alsa_output.usb-Speakers-00.analog-stereo", "0"}));
    EXPECT_EQ(runner.calls[2],
              (std::vector<std::string>{"pactl", "set-sink-volume",
                                        "alsa_output.usb-Speakers-00.analog-stereo", "100%"}));
    EXPECT_EQ(log, (std::vector<std::string>{"Set output volume to 150% for Speakers (Realtek(R) Audio)"}));
}

TEST(PulseVolume, EveryFailureIsOneLogLine) {
    struct Case {
        const char* name;
        std::string pattern;
        std::deque<ChildResult> answers;
        std::string line;
    };
    // The cases fail one step later each time: starting pactl, finding a sink, then the first
    // command on the sink found. That last one must end the run, since going on would meet an
    // empty queue. The error text is logged as it came, newline included.
    const Case cases[] = {
        {"no pactl",
         "Speakers",
         {std::unexpected(ChildFailure{ChildFailure::Kind::StartFailed, "No such file or directory"})},
         "Could not run volume helper: No such file or directory"},
        {"no sink matches",
         "Headphones",
         {exited(0, kSinks)},
         "Volume helper failed for Headphones: No render endpoint matched \"Headphones\"."},
        {"pactl refuses",
         "Built-in",
         {exited(0, kSinks), exited(1, "", "Failure: No such entity\n")},
         "Volume helper failed for Built-in: Failure: No such entity\n"},
    };
    for (const auto& c : cases) {
        ScriptedRunner runner;
        runner.answers = c.answers;
        std::vector<std::string> log;
        set_pulse_volume(50.0, c.pattern, runner, log);
        EXPECT_EQ(log, (std::vector<std::string>{c.line})) << c.name;
    }
}

TEST(PulseVolume, ABlankPatternSetsTheDefaultSink) {
    ScriptedRunner runner;
    // Two answers suffice because a blank pattern skips the listing and addresses the default sink
    // directly.
    runner.answers = {exited(0), exited(0)};
    std::vector<std::string> log;
    set_pulse_volume(62.5, "  ", runner, log);
    ASSERT_EQ(runner.calls.size(), 2u);
    // The command keeps the fraction, 62.5%, while the log line rounds it to 62.
    EXPECT_EQ(runner.calls[1],
              (std::vector<std::string>{"pactl", "set-sink-volume", "@DEFAULT_SINK@", "62.5%"}));
    EXPECT_EQ(log.back(), "Set output volume to 62% for   ");
}

TEST(SimulatedVolume, SetsTheLoudspeakerGain) {
    // A world of the test's own, so the gain of 40 / 100 = 0.4 does not leak into tests that use
    // the shared one.
    SimWorld world;
    std::vector<std::string> log;
    set_simulated_volume(40.0, "Speakers (Realtek(R) Audio)", world, log);
    EXPECT_DOUBLE_EQ(world.output_gain.load(), 0.4);
    EXPECT_EQ(log, (std::vector<std::string>{"Set output volume to 40% for Speakers (Realtek(R) Audio)"}));
}
