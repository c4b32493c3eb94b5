// Keeping the room out of a measurement's spectra: fields made here, sound by sound, at a result file's
// 10 Hz grid, against what the node finds in them and what its window leaves.

#include "room_window.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "kelmo/core/acoustics.hpp"

namespace kelmo::service {
namespace {

using Complex = std::complex<double>;
using Point = std::array<double, 3>;

constexpr double kSpeed = 342.0;
constexpr double kLatency = 0.004;  // output to loudspeaker, as the runner's captures carry it
const Point kSource{0.9, 0.6, 0.35};

// The grid a 24 kHz capture of 131072 frames gives: the first bin at or above each 10 Hz step.
std::vector<double> grid(double low, double high) {
    const double bin = 24000.0 / 131072.0;
    std::vector<double> f;
    for (double step = low; step <= high + 1e-9; step += 10.0) f.push_back(std::ceil(step / bin) * bin);
    return f;
}

// The 4 x 4 array at 20 and 50 mm over the floor z = 0.
std::vector<Point> array_points() {
    std::vector<Point> out;
    for (double z : {0.02, 0.05})
        for (double x : {-0.0375, -0.0125, 0.0125, 0.0375})
            for (double y : {-0.0375, -0.0125, 0.0125, 0.0375}) out.push_back({x, y, z});
    return out;
}

double distance(const Point& a, const Point& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// A point source's sound from `source`, `delay` later than its travel.
Complex arrival(const Point& source, const Point& mic, double f, double gain, double delay = kLatency) {
    const double r = distance(source, mic);
    return gain / r * std::polar(1.0, -2.0 * std::numbers::pi * f * (r / kSpeed + delay));
}

struct Room {
    double floor_reflection = 0.6;
    bool wall = false;         // an image source whose sound comes 8.4 ms after the direct sound
    double tail_gain = 0.0;    // of the diffuse tail's first pulses, relative to the direct sound at 1 m
    double tail_onset = 8e-3;  // after the direct sound
};

struct Field {
    std::vector<Point> mics;
    std::vector<double> f;
    Spectra direct_and_floor, whole;
};

// Direct sound, floor reflection, perhaps a wall, and a diffuse tail of random pulses (one per 0.5 ms,
// falling 60 dB in 0.5 s, drawn anew for each microphone) that runs on for a whole second, so that the
// 10 Hz grid folds ten periods of it onto the first.
Field measure(const Room& room, double low = 80.0, double high = 4050.0) {
    Field out{array_points(), grid(low, high), {}, {}};
    const Point image{kSource[0], kSource[1], -kSource[2]};
    const Point centre{0.0, 0.0, 0.035};
    // The wall's image stands on the far side of the array, as far as 8.4 ms of travel behind the direct.
    const double wall_distance = distance(kSource, centre) + 8.4e-3 * kSpeed;
    const Point wall{-wall_distance, 0.0, 0.4};
    std::mt19937_64 random(7);
    for (const auto& m : out.mics) {
        const double direct_time = kLatency + distance(kSource, centre) / kSpeed;
        std::vector<std::pair<double, double>> pulses;  // (time, amplitude)
        for (double t = room.tail_onset; room.tail_gain > 0.0 && t < 1.0; t += 0.5e-3) {
            const double at = t + 0.5e-3 * std::uniform_real_distribution<double>(0.0, 1.0)(random);
            const double sign = (random() & 1) ? 1.0 : -1.0;
            pulses.emplace_back(direct_time + at, sign * room.tail_gain * std::pow(10.0, -3.0 * at / 0.5));
        }
        auto& clean = out.direct_and_floor.emplace_back();
        auto& whole = out.whole.emplace_back();
        for (double f : out.f) {
            const Complex p = arrival(kSource, m, f, 1.0) + arrival(image, m, f, room.floor_reflection);
            Complex late;
            if (room.wall) late += arrival(wall, m, f, 0.5);
            for (auto [t, a] : pulses) late += a * std::polar(1.0, -2.0 * std::numbers::pi * f * t);
            clean.push_back(p);
            whole.push_back(p + late);
        }
    }
    return out;
}

const ArrayExtent kExtent{0.05, std::hypot(0.075, 0.075, 0.03)};

Result<RoomKeptOut> kept_out(const Field& field) {
    return keep_room_out(field.f, field.whole, kExtent, kSpeed, {});
}

// Per one-third octave from 250 Hz to 3150 Hz: the RMS over microphones and frequencies of `a - b`, over
// that of `b`.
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
    const Field field = measure({});
    const auto out = kept_out(field);
    ASSERT_TRUE(out) << out.error().message();
    // The direct sound reaches the array's microphones from 7.27 to 7.50 ms after the file's time origin.
    EXPECT_GT(out->direct_s, 7.2e-3);
    EXPECT_LT(out->direct_s, 7.55e-3);
    EXPECT_FALSE(out->later_arrival_s);
    EXPECT_NEAR(out->lowest_resolved_hz, 100.0, 1e-9);
    // The taper's ramps leave out the band's 200 Hz at either end.
    EXPECT_GT(out->frequencies.front(), 270.0);
    EXPECT_LT(out->frequencies.back(), 3860.0);
    for (auto [centre, error] : band_errors(*out, field)) EXPECT_LT(error, 0.01) << centre << " Hz";
}

TEST(RoomWindow, AWallIsFoundWhereItIsAndTheWindowClosesAheadOfIt) {
    Room room;
    room.wall = true;
    const Field field = measure(room);
    const auto out = kept_out(field);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(out->later_arrival_s);
    EXPECT_NEAR(*out->later_arrival_s * 1e3, 8.4, 0.3);
    EXPECT_LT(out->window.fall_end_s, *out->later_arrival_s);
    EXPECT_NEAR(out->lowest_resolved_hz, 2.0 / out->window.fall_end_s, 1e-9);
    // The wall is gone from the spectra: what is left is the direct sound and the floor's.
    for (auto [centre, error] : band_errors(*out, field)) EXPECT_LT(error, 0.02) << centre << " Hz";
}

TEST(RoomWindow, TheTailLeftUnderTheWindowIsMeasuredAheadOfTheDirectSound) {
    // A room whose diffuse tail stays near the direct sound's level under the window: what it leaves in the
    // windowed spectra, band by band, against the disturbance the node measured ahead of the direct sound.
    Room room;
    room.tail_gain = 0.15;
    const Field field = measure(room);
    const auto out = kept_out(field);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(out->later_arrival_s);
    EXPECT_NEAR(*out->later_arrival_s * 1e3, 8.0, 0.5);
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
        // One realisation against another: within a factor of two either way.
        EXPECT_GT(error, 0.01) << centre << " Hz";
        EXPECT_GT(measured / error, 0.5) << centre << " Hz: measured " << measured << ", left " << error;
        EXPECT_LT(measured / error, 2.0) << centre << " Hz: measured " << measured << ", left " << error;
    }
}

TEST(RoomWindow, RefusesWhatCannotBeFoldedOrWindowed) {
    Room near;
    near.wall = true;
    Field wall = measure(near);
    // A wall 1.5 ms behind the direct sound: the same sound 6.9 ms earlier and, from that much nearer, four
    // times as strong.
    for (std::size_t i = 0; i < wall.mics.size(); ++i)
        for (std::size_t j = 0; j < wall.f.size(); ++j) {
            const Complex late = wall.whole[i][j] - wall.direct_and_floor[i][j];
            wall.whole[i][j] = wall.direct_and_floor[i][j] +
                               4.0 * late * std::polar(1.0, 2.0 * std::numbers::pi * wall.f[j] * 6.9e-3);
        }
    Field uneven = measure({});
    uneven.f[100] += 4.0;
    const Field narrow = measure({}, 1000.0, 1800.0);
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
