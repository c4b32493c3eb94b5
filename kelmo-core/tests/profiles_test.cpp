/*
 * Fixes the built-in measurement profiles and the geometry derived from them. A profile is looked
 * up by name, and its microphone grid is then combined with measurement heights to give coordinate
 * rows. Values are compared exactly, so a change in the last digit of a position or in the order
 * of the microphones fails here.
 */
#include "kelmo/core/profiles.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(MeasurementProfile, LooksProfilesUpWithoutRegardToLetterCase) {
    for (const char* name : {"4x4_18mic", "4X4_18MIC", "4x4_18Mic"}) {
        const auto p = kelmo::measurement_profile(name);
        ASSERT_TRUE(p) << name;
        // The profile carries its own lower-case name, not the spelling the caller used.
        EXPECT_EQ(p->name, "4x4_18mic");
        EXPECT_EQ(p->array_id, "KELMO_4X4");
        EXPECT_EQ(p->sample_rate_hz, 24000.0);
        EXPECT_EQ(p->ref_channel, 17u);
        EXPECT_EQ(p->num_input_channels, 18u);
        EXPECT_EQ(p->num_array_channels, 16u);
        EXPECT_EQ(p->serial_suffixes, (std::vector<std::string>{"1607", "1611"}));
        EXPECT_EQ(p->native_full_scale, 32767.0);
        EXPECT_EQ(p->float_sample_scale, 32767.0);
    }
    const auto p = kelmo::measurement_profile("3X3_10mic");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "3x3_10mic");
    EXPECT_EQ(p->array_id, "KELMO_3X3");
    EXPECT_EQ(p->sample_rate_hz, 32000.0);
    // Channel 10 of ten inputs is in range only when counted from 1. In both profiles the
    // reference comes directly after the array channels.
    EXPECT_EQ(p->ref_channel, 10u);
    EXPECT_EQ(p->num_input_channels, 10u);
    EXPECT_EQ(p->num_array_channels, 9u);
    EXPECT_EQ(p->serial_suffixes, (std::vector<std::string>{"1710", "7602"}));
    EXPECT_EQ(p->native_full_scale, 8388607.0);
    // Differs from native_full_scale here, while the two are equal in the 4x4 profile, so one
    // cannot stand in for the other.
    EXPECT_EQ(p->float_sample_scale, 2147483392.0);
}

TEST(MeasurementProfile, RefusesOtherNamesWithTheLowerCasedName) {
    // Blanks are neither trimmed nor ignored: the leading one makes the name unknown and shows up
    // as a second space in the message.
    const std::pair<const char*, const char*> cases[] = {
        {" 4x4_18mic", "unsupported measurement profile:  4x4_18mic"},
        {"3X3_10MIC ", "unsupported measurement profile: 3x3_10mic "},
        {"", "unsupported measurement profile: "},
    };
    for (auto [name, message] : cases) {
        const auto p = kelmo::measurement_profile(name);
        ASSERT_FALSE(p) << name;
        EXPECT_EQ(p.error().message(), message);
    }
}

TEST(MeasurementProfile, MicrophoneGridsRunFromTheLargestCoordinateWithXOuter) {
    const auto p4 = kelmo::measurement_profile("4x4_18mic").value();
    // Not the same double as 0.0375, and the pairs below are compared exactly, so the rounded
    // literal would fail.
    const double a = 0.037500000000000006;
    EXPECT_NE(a, 0.0375);
    ASSERT_EQ(p4.mic_positions_m.size(), 16u);
    EXPECT_EQ(p4.mic_positions_m[0], std::make_pair(a, a));
    EXPECT_EQ(p4.mic_positions_m[1], std::make_pair(a, 0.0125));
    EXPECT_EQ(p4.mic_positions_m[3], std::make_pair(a, -a));
    // With x outer, the index is 4 times the x step plus the y step: 4 is the second x with the
    // first y.
    EXPECT_EQ(p4.mic_positions_m[4], std::make_pair(0.0125, a));
    EXPECT_EQ(p4.mic_positions_m[15], std::make_pair(-a, -a));
    const auto p3 = kelmo::measurement_profile("3x3_10mic").value();
    ASSERT_EQ(p3.mic_positions_m.size(), 9u);
    EXPECT_EQ(p3.mic_positions_m[0], std::make_pair(0.025, 0.025));
    EXPECT_EQ(p3.mic_positions_m[4], std::make_pair(0.0, 0.0));
    // 0.0 == -0.0 holds, so the sign of the centre needs its own check.
    EXPECT_FALSE(std::signbit(p3.mic_positions_m[4].first));
    EXPECT_EQ(p3.mic_positions_m[8], std::make_pair(-0.025, -0.025));
}

TEST(CommandTargets, SubtractTheOffsetFromEveryHeight) {
    EXPECT_EQ(kelmo::command_targets_mm({20.0, 50.0}, 5.0), (std::vector<double>{15.0, 45.0}));
    EXPECT_TRUE(kelmo::command_targets_mm({}, 5.0).empty());
}

TEST(Coordinates, ListEveryMicrophoneAtEveryHeightHeightMajor) {
    const auto p = kelmo::measurement_profile("3x3_10mic").value();
    const auto rows = kelmo::coordinates(p, {20.0, 50.0}, -1e-7);
    ASSERT_EQ(rows.size(), 18u);
    // The expected height repeats the conversion from millimetres and then adds the offset in
    // metres, so that rounding agrees to the last bit.
    EXPECT_EQ(rows[0], (std::vector<double>{0.025, 0.025, 20.0 / 1000.0 + (-1e-7)}));
    EXPECT_EQ(rows[9], (std::vector<double>{0.025, 0.025, 50.0 / 1000.0 + (-1e-7)}));
    // Nine microphones per height: row 17 is 1 x 9 + 8, the last microphone at the second height.
    EXPECT_EQ(rows[17], (std::vector<double>{-0.025, -0.025, 50.0 / 1000.0 + (-1e-7)}));
    EXPECT_TRUE(kelmo::coordinates(p, {}, -1e-7).empty());
}

}  // namespace
