/*
 * Feeds made-up audio and Bluetooth device lists through build_snapshot and holds the result
 * against exact names, flags and note texts. The snapshot tests go through judge, which fills an
 * inventory and passes fake_calibration as the calibration lookup, so the calibration part of each
 * answer is known in advance. The last test calls is_ready_value directly, the text check for a
 * "nothing found" answer. The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include "kelmo/core/profiles.hpp"
#include "kelmo/hw/hardware_monitor.hpp"
#include "monitor/snapshot_rules.hpp"

using namespace kelmo::hw;
using kelmo::hw::AudioDeviceInfo;
using kelmo::hw::CalibrationCacheStatus;

namespace {

// Stands in for the calibration lookup that build_snapshot calls back. It echoes the profile and
// suffix it was asked for, so a test can read from the snapshot which ones the rules settled on
// after any fallback.
CalibrationCacheStatus fake_calibration(const std::string& dir, const std::string& profile,
                                        const std::string& suffix) {
    CalibrationCacheStatus status;
    status.profile = profile;
    status.serial_suffix = suffix;
    status.source_kind = dir.empty() ? "builtin_fallback" : "external_cache";
    status.ready = true;
    status.message = "calibration for " + profile + "/" + suffix;
    return status;
}

// The two flags are positional: input first, output second. Swapping them here would move a device
// to the other list without a compile error.
AudioDeviceInfo input(std::string name) {
    return {std::move(name), true, false};
}
AudioDeviceInfo output(std::string name) {
    return {std::move(name), false, true};
}

// Audio entries keep the order given here, which matters where the first output wins for lack of
// headphones.
HardwareSnapshot judge(std::vector<AudioDeviceInfo> audio, std::vector<DeviceStatus> bluetooth,
                       HardwareContextRequest context) {
    HardwareInventory inventory;
    inventory.audio_devices = std::move(audio);
    inventory.bluetooth_devices = std::move(bluetooth);
    return build_snapshot(inventory, context, fake_calibration);
}

std::vector<std::string> names(const std::vector<DeviceStatus>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.name);
    return out;
}

}  // namespace

// The Realtek line input is active but lacks the QVR marker, so it is left out of the input list,
// while both outputs are listed. The headphones are recommended although the speakers come first.
TEST(SnapshotRules, TheWorkedExampleFindsTheArrayHeadphonesAndStage) {
    const auto snapshot =
        judge({input("Microphone Array (QVR18MIC Audio)"), input("Line In (Realtek)"),
               output("Speakers (Realtek(R) Audio)"), output("Headphones (Realtek(R) Audio)")},
              {{"KELMO_4X4", "OK"}}, {"4x4_18mic", "1710", ""});
    EXPECT_EQ(snapshot.profile, "4x4_18mic");
    EXPECT_EQ(names(snapshot.input_devices), std::vector<std::string>{"Microphone Array (QVR18MIC Audio)"});
    EXPECT_EQ(snapshot.output_devices.size(), 2u);
    EXPECT_EQ(snapshot.recommended_input, "Microphone Array (QVR18MIC Audio)");
    EXPECT_EQ(snapshot.recommended_output, "Headphones (Realtek(R) Audio)");
    EXPECT_TRUE(snapshot.input_ready && snapshot.output_ready && snapshot.bluetooth_ready);
    EXPECT_EQ(snapshot.expected_input_name, "QVR18MIC");
    EXPECT_EQ(snapshot.expected_bluetooth_name, "KELMO_4X4");
    // Vector equality fixes the wording, the number and the order of the notes: input, playback,
    // Bluetooth, then the calibration message passed through unchanged.
    EXPECT_EQ(snapshot.notes, (std::vector<std::string>{
                                  "QVR18MIC input is active for 4x4_18mic.",
                                  "Headphones are active and should be preferred for playback.",
                                  "KELMO_4X4 Bluetooth endpoint is visible.", snapshot.calibration.message}));
}

// A default-constructed request lands on 3x3_10mic. The missing output shows up in the recommended
// text and the flag but adds no note, hence two "Expected" lines plus the calibration message.
TEST(SnapshotRules, AnEmptyInventoryUnderTheInitialContextIsNotReadyWithThreeNotes) {
    const auto snapshot = judge({}, {}, HardwareContextRequest{});
    EXPECT_EQ(snapshot.profile, "3x3_10mic");
    EXPECT_EQ(snapshot.recommended_input, "No active QVR10MIC microphone found");
    EXPECT_EQ(snapshot.recommended_output, "No active speaker/headphones found");
    EXPECT_FALSE(snapshot.input_ready || snapshot.output_ready || snapshot.bluetooth_ready);
    EXPECT_EQ(snapshot.notes,
              (std::vector<std::string>{"Expected QVR10MIC input for 3x3_10mic.",
                                        "Expected KELMO_3X3 Bluetooth endpoint for 3x3_10mic.",
                                        snapshot.calibration.message}));
}

// Listing and recommending are separate decisions. An input is listed for a QVR array marker of
// either size, but recommended only if it fits the profile: "Array (QVR10MIC)" under 4x4_18mic is
// listed, while the recommendation stays at the not-found text.
TEST(SnapshotRules, DeviceChoiceTable) {
    struct Case {
        const char* what;
        std::vector<AudioDeviceInfo> audio;
        std::string profile;
        std::vector<std::string> listed_inputs;
        std::string recommended_input;
        std::string recommended_output;
        // Kept apart from the recommended name because a real device can still count as not ready:
        // "No Active thing" is recommended, yet its name begins like the not-found text when
        // letter case is ignored.
        bool output_ready;
    };
    const Case cases[] = {
        {"18MIC without QVR is neither listed nor recommended",
         {input("USB 18MIC")},
         "4x4_18mic",
         {},
         "No active QVR18MIC microphone found",
         "No active speaker/headphones found",
         false},
        {"QVR10MIC under the 4x4 profile is listed, not recommended",
         {input("Array (QVR10MIC)")},
         "4x4_18mic",
         {"Array (QVR10MIC)"},
         "No active QVR18MIC microphone found",
         "No active speaker/headphones found",
         false},
        {"a lower-case marker is not listed",
         {input("array qvr10mic")},
         "3x3_10mic",
         {},
         "No active QVR10MIC microphone found",
         "No active speaker/headphones found",
         false},
        {"the short form matches after QVR",
         {input("QVR QVR 10MIC box")},
         "3x3_10mic",
         {"QVR QVR 10MIC box"},
         "QVR QVR 10MIC box",
         "No active speaker/headphones found",
         false},
        {"headphones win wherever they stand",
         {output("Speakers (A)"), output("Headphones (B)")},
         "3x3_10mic",
         {},
         "No active QVR10MIC microphone found",
         "Headphones (B)",
         true},
        {"capital HEADPHONES are no preference",
         {output("HDMI"), output("HEADPHONES")},
         "3x3_10mic",
         {},
         "No active QVR10MIC microphone found",
         "HDMI",
         true},
        {"a device named like the not-found text is not ready",
         {output("No Active thing")},
         "3x3_10mic",
         {},
         "No active QVR10MIC microphone found",
         "No Active thing",
         false},
        {"an unknown profile judges as 3x3_10mic",
         {input("Array (QVR10MIC)")},
         "5x5",
         {"Array (QVR10MIC)"},
         "Array (QVR10MIC)",
         "No active speaker/headphones found",
         false},
        {"profile letter case is ignored",
         {input("Array (QVR18MIC)")},
         "4X4_18MIC",
         {"Array (QVR18MIC)"},
         "Array (QVR18MIC)",
         "No active speaker/headphones found",
         false},
    };
    for (const auto& c : cases) {
        // No Bluetooth device and no serial suffix are given, so a row can differ only through its
        // audio list and profile.
        const auto snapshot = judge(c.audio, {}, {c.profile, "", ""});
        EXPECT_EQ(names(snapshot.input_devices), c.listed_inputs) << c.what;
        EXPECT_EQ(snapshot.recommended_input, c.recommended_input) << c.what;
        EXPECT_EQ(snapshot.recommended_output, c.recommended_output) << c.what;
        EXPECT_EQ(snapshot.output_ready, c.output_ready) << c.what;
    }
}

// The status must equal "OK" to the letter, but the name need only contain the array id: "Stage
// KELMO_4X4 (serial)" passes, while "ok" as a status does not.
TEST(SnapshotRules, BluetoothReadinessNeedsExactlyOkAndTheProfilesArrayId) {
    const std::pair<DeviceStatus, bool> cases[] = {
        {{"KELMO_4X4", "OK"}, true},       {{"KELMO_4X4", "ok"}, false},
        {{"KELMO_4X4", "Unknown"}, false}, {{"Stage KELMO_4X4 (serial)", "OK"}, true},
        {{"KELMO_3X3", "OK"}, false},
    };
    for (const auto& [device, ready] : cases) {
        const auto snapshot = judge({}, {device}, {"4x4_18mic", "", ""});
        EXPECT_EQ(snapshot.bluetooth_ready, ready) << device.name << " " << device.status;
        // A device that fails the readiness test is still listed, even one that belongs to the
        // other profile.
        EXPECT_EQ(snapshot.bluetooth_devices.size(), 1u);
    }
}

// A suffix counts only if it equals a listed one exactly; an empty, padded or unknown one falls
// back to the first. The fake calibration echoes the suffix it received, which makes the choice
// visible.
TEST(SnapshotRules, AnUnlistedSerialSuffixAsksForTheProfilesFirstOne) {
    const auto profile = kelmo::measurement_profile("4x4_18mic");
    ASSERT_TRUE(profile.has_value());
    const auto& suffixes = profile->serial_suffixes;
    // Must stop the test here, since the table below reads suffixes[1]. The second entry is the
    // useful one to ask for: asking for the first would look the same as the fallback.
    ASSERT_GE(suffixes.size(), 2u);
    const std::pair<std::string, std::string> cases[] = {{suffixes[1], suffixes[1]},
                                                         {"", suffixes[0]},
                                                         {" " + suffixes[1], suffixes[0]},
                                                         {"9999", suffixes[0]}};
    for (const auto& [asked, used] : cases) {
        const auto snapshot = judge({}, {}, {"4x4_18mic", asked, ""});
        EXPECT_EQ(snapshot.calibration.serial_suffix, used) << "asked '" << asked << "'";
    }
}

// The prefix is nine characters, compared without regard to case and without trimming. "no activ"
// is one character short and " no active" starts with a space, so both count as ready, as does an
// empty text.
TEST(SnapshotRules, IsReadyValueLooksOnlyAtTheNotFoundPrefix) {
    const std::pair<const char*, bool> cases[] = {{"", true},
                                                  {"no active", false},
                                                  {"NO ACTIVE speaker", false},
                                                  {"no activ", true},
                                                  {" no active", true}};
    for (auto [text, ready] : cases) EXPECT_EQ(is_ready_value(text), ready) << text;
}
