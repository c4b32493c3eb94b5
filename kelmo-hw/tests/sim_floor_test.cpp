/*
 * Checks the simulated floor at three levels: the complex reflection factor at one frequency, the
 * filter that reproduces it over a band, and the text settings that choose the floor, the
 * loudspeaker's place, the tail and the room's seed. The factor is held against externally
 * computed values first, and the filter is then held against the factor, so a fault in the factor
 * shows in the first test while the second can still pass. The settings are read through a lookup
 * function passed in by the test, so no case depends on the process's real environment. Each test
 * builds its own room.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <string>

#include "kelmo/hw/sim_room.hpp"

namespace kelmo::hw {
namespace {

TEST(SimulatedFloor, AnAbsorberSendsBackTheExactFieldOfTheLoudspeaker) {
    // Relative to the mirror image's path: the exact field of a low loudspeaker, 1.13 m from the array at
    // 16 degrees, above the default layer (10 kPa s/m2, 50 mm), from the image line integrated adaptively by
    // another program. Close to the layer at low frequencies it is nothing like the plane-wave factor of the
    // path's angle.
    SimRoom room;
    // The exact values below belong to this geometry alone; moving the loudspeaker or changing the
    // default absorber or speed of sound invalidates them.
    room.speaker_x_m = 0.9;
    room.speaker_y_m = 0.6;
    room.speaker_z_m = 0.35;
    room.floor = SimFloor::Absorber;
    struct Case {
        SimPoint mic;
        double f;
        std::complex<double> exact;
        // A lower bound, unlike the 1e-9 upper bound on the distance from `exact`: a case is
        // useful only where the two models clearly differ.
        double off_plane_wave;  // at least this far from the plane-wave factor
    };
    const Case cases[] = {
        {{0.0, 0.0, 0.025}, 250.0, {0.801058960043, -1.204787290248}, 0.8},
        {{0.0375, -0.0125, 0.055}, 1000.0, {-0.616160782401, -0.257542869888}, 0.04},
    };
    for (const auto& c : cases) {
        // The difference is taken between complex numbers, so an error in phase fails as surely as
        // one in magnitude.
        const std::complex<double> reflected = sim_floor_reflection(room, c.mic, c.f);
        EXPECT_LT(std::abs(reflected - c.exact), 1e-9) << c.f;
        // Adding the heights measures from the loudspeaker's mirror image below the floor. In the
        // first case the offsets are 0.9, 0.6 and 0.375 m, so r2 is about 1.145 m and cos_theta
        // about 0.33.
        const double r2 = std::hypot(c.mic.x_m - room.speaker_x_m, c.mic.y_m - room.speaker_y_m,
                                     c.mic.z_m + room.speaker_z_m);
        const double cos_theta = (c.mic.z_m + room.speaker_z_m) / r2;
        const std::complex<double> zeta = porous_layer_impedance(room.absorber, c.f, room.speed_of_sound_m_s);
        // The plane-wave factor for an impedance relative to air's: it tends to 1 as zeta grows,
        // which is the rigid floor.
        const std::complex<double> plane = (zeta * cos_theta - 1.0) / (zeta * cos_theta + 1.0);
        // Fails if the spherical-wave calculation is ever replaced by the simpler plane-wave
        // factor.
        EXPECT_GT(std::abs(reflected - plane), c.off_plane_wave) << c.f;
    }
    // The other two materials ignore frequency and geometry, so exact equality is meant. The 0.6
    // comes from SimRoom's default, which this test leaves alone.
    room.floor = SimFloor::Rigid;
    EXPECT_EQ(sim_floor_reflection(room, cases[0].mic, 1000.0), 1.0);
    room.floor = SimFloor::Reflecting;
    EXPECT_EQ(sim_floor_reflection(room, cases[0].mic, 1000.0), 0.6);
}

TEST(SimulatedFloor, TheReflectionFilterFollowsTheReflectionFactor) {
    SimRoom room;
    room.floor = SimFloor::Absorber;
    const SimPoint mic{0.0, 0.0, 0.03};
    const double rate = 24000.0;
    const SimResponseFilter filter = sim_floor_filter(room, mic, rate);
    // All of these lie well below the 12 kHz Nyquist limit of the 24 kHz rate. The 0.01 is an
    // absolute bound on the complex difference, not a percentage.
    for (double f : {200.0, 315.0, 1000.0, 1700.0, 3150.0, 5000.0})
        EXPECT_LT(std::abs(filter.response(f, rate) - sim_floor_reflection(room, mic, f)), 0.01)
            << f << " Hz";
}

TEST(SimulatedFloor, TheTestSettingsChooseTheMaterialTheLoudspeakerAndTheTail) {
    struct Case {
        std::map<std::string, std::string> environment;
        SimFloor floor;
        double sigma, thickness, tail_gain;
        // Null when the settings must be accepted. Otherwise the expected message, and the row's
        // other expectations are unused filler.
        const char* error;
        // The defaults here and below let a row stop early; rows are filled by position, so a new
        // member belongs at the end.
        std::uint64_t room_seed = SimRoom{}.room_seed;
        SimPoint source{SimRoom{}.speaker_x_m, SimRoom{}.speaker_y_m, SimRoom{}.speaker_z_m};
    };
    const SimRoom base;
    // A careful operator's place: 0.5 m from the array's centre, 60 degrees above the floor.
    EXPECT_NEAR(std::hypot(base.speaker_x_m, base.speaker_y_m, base.speaker_z_m), 0.5, 0.01);
    // The elevation is the arcsine of height over distance; at 0.5 m, 60 degrees means a height of
    // about 0.433 m.
    EXPECT_NEAR(
        std::asin(base.speaker_z_m / std::hypot(base.speaker_x_m, base.speaker_y_m, base.speaker_z_m)) *
            180.0 / std::numbers::pi,
        60.0, 1.0);
    // Settings a row leaves out must keep the base room's values. The seed rows cover the edges of
    // 64 bits: 18446744073709551615 is 2^64 - 1, and "-1" must be refused because an unsigned
    // conversion could wrap it to that same number. For the source, x and y may be negative or
    // zero but z must be above zero, exponents such as 1e0 are accepted, and "nan" is refused
    // although common number parsers take it.
    const Case cases[] = {
        {{}, SimFloor::Absorber, 10000.0, 0.05, base.tail_gain, nullptr},
        {{{"KELMO_SIM_FLOOR", "reflecting"}}, SimFloor::Reflecting, 10000.0, 0.05, base.tail_gain, nullptr},
        {{{"KELMO_SIM_FLOOR", "rigid"}, {"KELMO_SIM_TAIL", "off"}},
         SimFloor::Rigid,
         10000.0,
         0.05,
         0.0,
         nullptr},
        {{{"KELMO_SIM_FLOOR", "absorber"}, {"KELMO_SIM_TAIL", "on"}},
         SimFloor::Absorber,
         10000.0,
         0.05,
         base.tail_gain,
         nullptr},
        {{{"KELMO_SIM_FLOOR", "absorber:25000:0.1"}},
         SimFloor::Absorber,
         25000.0,
         0.1,
         base.tail_gain,
         nullptr},
        {{{"KELMO_SIM_FLOOR", "carpet"}},
         {},
         0,
         0,
         0,
         "KELMO_SIM_FLOOR: \"carpet\" is not reflecting, rigid or absorber"},
        {{{"KELMO_SIM_FLOOR", "absorber:-5:0.1"}},
         {},
         0,
         0,
         0,
         "KELMO_SIM_FLOOR: the absorber's flow resistivity must be a positive number"},
        {{{"KELMO_SIM_FLOOR", "absorber:5000"}},
         {},
         0,
         0,
         0,
         "KELMO_SIM_FLOOR: write absorber:<flow resistivity>:<thickness>"},
        {{{"KELMO_SIM_TAIL", "quiet"}}, {}, 0, 0, 0, "KELMO_SIM_TAIL: \"quiet\" is not on or off"},
        {{{"KELMO_SIM_ROOM_SEED", "42"}}, SimFloor::Absorber, 10000.0, 0.05, base.tail_gain, nullptr, 42},
        {{{"KELMO_SIM_ROOM_SEED", "18446744073709551615"}},
         SimFloor::Absorber,
         10000.0,
         0.05,
         base.tail_gain,
         nullptr,
         18446744073709551615ULL},
        {{{"KELMO_SIM_ROOM_SEED", "-1"}},
         {},
         0,
         0,
         0,
         "KELMO_SIM_ROOM_SEED: \"-1\" is not a whole number from 0 to 2^64 - 1"},
        // The low loudspeaker of a hard room, 1.13 m from the array at 16 degrees, over the constant factor.
        {{{"KELMO_SIM_SOURCE", "0.9:0.6:0.35"}, {"KELMO_SIM_FLOOR", "reflecting"}},
         SimFloor::Reflecting,
         10000.0,
         0.05,
         base.tail_gain,
         nullptr,
         base.room_seed,
         {0.9, 0.6, 0.35}},
        {{{"KELMO_SIM_SOURCE", "-0.25:0:1e0"}},
         SimFloor::Absorber,
         10000.0,
         0.05,
         base.tail_gain,
         nullptr,
         base.room_seed,
         {-0.25, 0.0, 1.0}},
        {{{"KELMO_SIM_SOURCE", "0.2:0.15"}},
         {},
         0,
         0,
         0,
         "KELMO_SIM_SOURCE: \"0.2:0.15\" is not <x>:<y>:<z> in metres"},
        {{{"KELMO_SIM_SOURCE", "0.2:0.15:0.43:1"}},
         {},
         0,
         0,
         0,
         "KELMO_SIM_SOURCE: \"0.2:0.15:0.43:1\" is not <x>:<y>:<z> in metres"},
        {{{"KELMO_SIM_SOURCE", "0.2:x:0.43"}},
         {},
         0,
         0,
         0,
         "KELMO_SIM_SOURCE: \"0.2:x:0.43\" is not <x>:<y>:<z> in metres"},
        {{{"KELMO_SIM_SOURCE", "0.2:nan:0.43"}},
         {},
         0,
         0,
         0,
         "KELMO_SIM_SOURCE: \"0.2:nan:0.43\" is not <x>:<y>:<z> in metres"},
        {{{"KELMO_SIM_SOURCE", "0.2:0.15:0"}},
         {},
         0,
         0,
         0,
         "KELMO_SIM_SOURCE: \"0.2:0.15:0\" puts the loudspeaker on or below the floor (z = 0)"},
        {{{"KELMO_SIM_SOURCE", "0.2:0.15:-0.43"}},
         {},
         0,
         0,
         0,
         "KELMO_SIM_SOURCE: \"0.2:0.15:-0.43\" puts the loudspeaker on or below the floor (z = 0)"},
    };
    for (const auto& c : cases) {
        // A null pointer means the variable is unset. The returned text belongs to the case's map,
        // which outlives the call.
        const auto room = sim_room_with_settings(base, [&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        });
        if (c.error) {
            // ASSERT leaves the whole test here, so error() is not asked of a room that was
            // accepted. The full message is compared, which makes its wording part of what callers
            // can rely on.
            ASSERT_FALSE(room) << c.error;
            EXPECT_EQ(room.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(room) << room.error().message();
        EXPECT_EQ(room->floor, c.floor);
        // Exact comparison works because the parsed text and the literal must round to the same
        // double, even for 0.1.
        EXPECT_EQ(room->absorber.flow_resistivity_pa_s_m2, c.sigma);
        EXPECT_EQ(room->absorber.thickness_m, c.thickness);
        EXPECT_EQ(room->tail_gain, c.tail_gain);
        EXPECT_EQ(room->room_seed, c.room_seed);
        EXPECT_EQ(room->speaker_x_m, c.source.x_m);
        EXPECT_EQ(room->speaker_y_m, c.source.y_m);
        EXPECT_EQ(room->speaker_z_m, c.source.z_m);
    }
}

}  // namespace
}  // namespace kelmo::hw
