// Keeping the room out of a measurement's spectra: fields made here, sound by sound, at a result file's
// 10 Hz grid, against what the node finds in them and what its window leaves.

#include "room_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "kelmo/core/acoustics.hpp"
#include "room_field.hpp"

namespace kelmo::service {
namespace {

using Complex = std::complex<double>;
using testing::measure_room;
using testing::Room;
using Field = testing::RoomField;

const ArrayExtent kExtent{0.05, std::hypot(0.075, 0.075, 0.03)};

Result<RoomKeptOut> kept_out(const Field& field) {
    return keep_room_out(field.f, field.whole, kExtent, testing::kRoomSpeed, {});
}

// Per one-third octave from 250 Hz to 3150 Hz: how far the windowed spectra are from the direct and the
// floor's sound alone (RMS over microphones and frequencies, relative to that sound's).
std::vector<std::pair<double, double>> band_errors(const RoomKeptOut& out, const Field& field) {
    std::vector<std::pair<double, double>> bands;
    for (double centre : kNominalThirdOctaveCenters) {
        if (centre < 250.0 || centre > 3150.0) continue;
        double error = 0.0, signal = 0.0;
        for (std::size_t j = 0; j < out.frequencies.size(); ++j) {
            const double f = out.frequencies[j];
            if (f < centre / kThirdOctaveBandFactor || f > centre * kThirdOctaveBandFactor) continue;
            std::size_t k = 0;
            while (field.f[k] != f) ++k;
            for (std::size_t i = 0; i < field.mics.size(); ++i) {
                error += std::norm(out.pressures[i][j] - field.direct_and_floor[i][k]);
                signal += std::norm(field.direct_and_floor[i][k]);
            }
        }
        bands.emplace_back(centre, std::sqrt(error / signal));
    }
    return bands;
}

TEST(RoomWindow, AFreeFieldComesOutAsItWentIn) {
    const Field field = measure_room({});
    const auto out = kept_out(field);
    ASSERT_TRUE(out) << out.error().message();
    // The direct sound reaches the array's microphones from 7.27 to 7.50 ms after the file's time origin.
    EXPECT_GT(out->direct_s, 7.2e-3);
    EXPECT_LT(out->direct_s, 7.55e-3);
    EXPECT_FALSE(out->later_arrival_s);
    // The taper's ramps leave out the band's 200 Hz at either end; the window itself would resolve 100 Hz.
    EXPECT_GT(out->frequencies.front(), 270.0);
    EXPECT_LT(out->frequencies.back(), 3860.0);
    EXPECT_EQ(out->lowest_resolved_hz, out->frequencies.front());
    for (auto [centre, error] : band_errors(*out, field)) EXPECT_LT(error, 0.01) << centre << " Hz";
}

TEST(RoomWindow, APorousFloorsReflectionDyingAwayIsNoLaterArrival) {
    // Over a porous layer the floor's sound lasts a few ms after the reflection's own arrival (the exact
    // field's), falling all the while: in a free field no later arrival comes, and the spectra come out as
    // they went in.
    for (PorousLayer layer : {PorousLayer{10000.0, 0.05}, PorousLayer{30000.0, 0.025}}) {
        Room room;
        room.floor_layer = layer;
        const Field field = measure_room(room, 20.0, 5000.0);
        const auto out = kept_out(field);
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_FALSE(out->later_arrival_s) << layer.flow_resistivity_pa_s_m2 << ": " << *out->later_arrival_s;
        for (auto [centre, error] : band_errors(*out, field))
            EXPECT_LT(error, 0.01) << layer.flow_resistivity_pa_s_m2 << ", " << centre << " Hz";
        // Each microphone's direct sound where its distance from the loudspeaker puts it, up to one shift per
        // height (the floor's reflection lies within the pulse at 20 mm, and shifts its peak).
        ASSERT_EQ(out->arrival_s.size(), field.mics.size());
        for (double height : {0.02, 0.05}) {
            double least = INFINITY, most = -INFINITY;
            for (std::size_t i = 0; i < field.mics.size(); ++i) {
                if (std::abs(field.mics[i][2] - height) > 1e-6) continue;
                const auto& m = field.mics[i];
                const double travel =
                    std::hypot(m[0] - testing::kRoomSource[0], m[1] - testing::kRoomSource[1],
                               m[2] - testing::kRoomSource[2]) /
                    testing::kRoomSpeed;
                least = std::min(least, out->arrival_s[i] - travel);
                most = std::max(most, out->arrival_s[i] - travel);
            }
            EXPECT_LT(most - least, 10e-6) << layer.flow_resistivity_pa_s_m2 << ", " << height << " m";
        }
    }
}

TEST(RoomWindow, AWallIsFoundWhereItIsAndTheWindowClosesAheadOfIt) {
    Room room;
    room.wall = true;
    const Field field = measure_room(room);
    const auto out = kept_out(field);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(out->later_arrival_s);
    EXPECT_NEAR(*out->later_arrival_s * 1e3, 8.4, 0.3);
    EXPECT_LT(out->window.fall_end_s, *out->later_arrival_s);
    EXPECT_NEAR(out->lowest_resolved_hz, std::max(2.0 / out->window.fall_end_s, out->frequencies.front()),
                1e-9);
    // The wall is gone from the spectra: what is left is the direct sound and the floor's.
    for (auto [centre, error] : band_errors(*out, field)) EXPECT_LT(error, 0.02) << centre << " Hz";
}

TEST(RoomWindow, ADiffuseTailIsFoundWhereItBeginsAlikeAtEveryMicrophoneOrNot) {
    // A tail alike at every microphone fluctuates as much in the array's mean power as at one microphone: no
    // bright moment of the folded tail ahead of its onset may pass for it.
    for (bool alike : {false, true}) {
        Room room;
        room.tail_gain = 0.15;
        room.tail_alike = alike;
        const auto out = kept_out(measure_room(room));
        ASSERT_TRUE(out) << out.error().message();
        ASSERT_TRUE(out->later_arrival_s) << alike;
        EXPECT_NEAR(*out->later_arrival_s * 1e3, 8.25, 0.5) << alike;
    }
}

TEST(RoomWindow, TheTailLeftUnderTheWindowIsMeasuredAheadOfTheDirectSound) {
    // A room whose diffuse tail stays near the direct sound's level under the window: what it leaves in the
    // windowed spectra, band by band, against the disturbance the node measured ahead of the direct sound.
    Room room;
    room.tail_gain = 0.15;
    const Field field = measure_room(room);
    const auto out = kept_out(field);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(out->later_arrival_s);
    ASSERT_EQ(out->disturbance.size(), out->frequencies.size());
    for (auto [centre, error] : band_errors(*out, field)) {
        double level = 0.0, signal = 0.0;
        int n = 0;
        for (std::size_t j = 0; j < out->frequencies.size(); ++j) {
            const double f = out->frequencies[j];
            if (f < centre / kThirdOctaveBandFactor || f > centre * kThirdOctaveBandFactor) continue;
            std::size_t k = 0;
            while (field.f[k] != f) ++k;
            level += std::norm(out->disturbance[j]);
            for (std::size_t i = 0; i < field.mics.size(); ++i)
                signal += std::norm(field.direct_and_floor[i][k]);
            ++n;
        }
        const double measured = std::sqrt(level * static_cast<double>(field.mics.size()) / signal);
        // One realisation against another: within a third either way (taken as it lies just ahead of the
        // window, without its decay, the tail came out a quarter to two fifths too strong).
        EXPECT_GT(error, 0.01) << centre << " Hz";
        EXPECT_GT(measured / error, 0.75) << centre << " Hz: measured " << measured << ", left " << error;
        EXPECT_LT(measured / error, 4.0 / 3.0)
            << centre << " Hz: measured " << measured << ", left " << error;
    }
}

TEST(RoomWindow, RefusesWhatCannotBeFoldedOrWindowed) {
    Room near;
    near.wall = true;
    Field wall = measure_room(near);
    // A wall 1.5 ms behind the direct sound: the same sound 6.9 ms earlier and, from that much nearer, four
    // times as strong.
    for (std::size_t i = 0; i < wall.mics.size(); ++i)
        for (std::size_t j = 0; j < wall.f.size(); ++j) {
            const Complex late = wall.whole[i][j] - wall.direct_and_floor[i][j];
            wall.whole[i][j] = wall.direct_and_floor[i][j] +
                               4.0 * late * std::polar(1.0, 2.0 * std::numbers::pi * wall.f[j] * 6.9e-3);
        }
    Field uneven = measure_room({});
    uneven.f[100] += 4.0;
    const Field narrow = measure_room({}, 1000.0, 1800.0);
    struct Case {
        const char* what;
        const Field& field;
        const char* error;
    };
    const Case cases[] = {
        {"a wall 1.5 ms behind", wall,
         "A later arrival 1.5 ms after the direct sound comes too soon for a window to keep the room out."},
        {"an uneven grid", uneven,
         "The result file's frequencies are not an even grid, so the room cannot be kept out."},
        {"a narrow band", narrow,
         "The measurement's band, 1000 to 1800 Hz, is too narrow to keep the room out."},
    };
    for (const auto& c : cases) {
        const auto out = kept_out(c.field);
        ASSERT_FALSE(out) << c.what;
        EXPECT_EQ(out.error().message(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace kelmo::service
