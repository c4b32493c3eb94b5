// The simulated arrays are the devices their calibrations describe: a run that corrects with the built-in
// calibration reads the pressures the simulated room made, whatever each microphone's own sensitivity.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "kelmo/core/fft_utils.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/types.hpp"
#include "measurement_run_fixture.hpp"

namespace kelmo::hw::testing {
namespace {

TEST(SimulatedMicrophones, EachSensitivityFilterFollowsItsMicrophonesCalibration) {
    // Delay, roll-off and filter together give the calibration's response within 0.4 % (measured) from
    // 50 Hz to 5 kHz.
    for (const SimArray& array : {sim_array_18(), sim_array_10()}) {
        const double rate = array.sample_rate_hz;
        const auto& response = *array.microphones;
        const std::size_t mics = array.mic_positions_m.size();
        const auto microphones = sim_microphones(response, mics, rate);
        ASSERT_EQ(microphones.size(), mics);
        double worst = 0.0;
        for (std::size_t m = 0; m < mics; ++m) {
            const auto column = take_column(response.rows, m);
            for (double f = 50.0; f <= 5000.0; f += 12.5) {
                const auto wanted = interp_linear_complex(response.frequencies_hz, column, f);
                worst = std::max(worst, std::abs(microphones[m].response(f) / wanted - 1.0));
            }
        }
        EXPECT_LT(worst, 0.005) << rate;
    }
}

TEST(SimulatedMicrophones, ACalibratedRunInAFreeFieldReadsTheRoomsOwnPressures) {
    // Direct sound alone: microphone i hears A(f) e^{-jk r_i} / r_i, so p_i r_i e^{jk r_i} is the same for
    // every microphone. The built-in calibrations differ from one microphone to the next by up to +-18 % in
    // magnitude and by their own delays; the run's pressures must not show any of it. The run keeps the
    // serial suffix the profile offers first, as a newcomer who keeps the default does.
    const char* const profiles[] = {"4x4_18mic", "3x3_10mic"};
    constexpr double kHeightMm = 20.0;
    // Of |p_i r_i e^{jk r_i} / mean - 1|, magnitude and phase alike, over the run's 200 Hz - 4 kHz: about
    // 0.009 is measured; uncorrected microphones would be 0.18 off.
    constexpr double kTolerance = 0.015;
    for (const char* name : profiles) {
        SCOPED_TRACE(name);
        const MeasurementProfile profile = measurement_profile(name).value();
        RunnerRig r;
        SimRoom& room = r.rig.host->config().room;
        // The loudspeaker the figures below were measured with, 1.13 m from the array.
        room.speaker_x_m = 0.9;
        room.speaker_y_m = 0.6;
        room.speaker_z_m = 0.35;
        room.floor = SimFloor::Reflecting;
        room.floor_reflection = 0.0;
        room.tail_gain = 0.0;
        auto config = r.config();
        config.profile = name;
        config.serial_suffix = profile.serial_suffixes.front();
        config.measurement_z_mm = {kHeightMm};
        config.repeats_per_pos = 1;
        auto report = r.run(config);
        ASSERT_TRUE(report) << report.error().message();
        ASSERT_TRUE(report->success) << report->log.back();
        EXPECT_EQ(report->calibration.source_kind, "builtin_fallback");
        auto payload = json::read_as_written<ExportPayload>(read_text(report->saved_files.at(0)));
        ASSERT_TRUE(payload) << payload.error().message();

        const std::size_t mics = profile.num_array_channels;
        ASSERT_EQ(payload->pressures.real.size(), mics);
        double worst = 0.0;
        for (std::size_t f = 0; f < payload->frequencies.size(); ++f) {
            const double k = 2.0 * std::numbers::pi * payload->frequencies[f] / room.speed_of_sound_m_s;
            std::vector<std::complex<double>> source_terms;
            std::complex<double> mean;
            for (std::size_t i = 0; i < mics; ++i) {
                const SimPoint mic = sim_mic_point(profile.mic_positions_m[i], kHeightMm);
                const double distance = sim_direct_delay_s(room, mic) * room.speed_of_sound_m_s;
                const std::complex<double> p(payload->pressures.real[i][f], payload->pressures.imag[i][f]);
                source_terms.push_back(p * distance * std::polar(1.0, k * distance));
                mean += source_terms.back() / static_cast<double>(mics);
            }
            double here = 0.0;
            for (const auto& term : source_terms) here = std::max(here, std::abs(term / mean - 1.0));
            worst = std::max(worst, here);
        }
        EXPECT_LT(worst, kTolerance);
    }
}

}  // namespace
}  // namespace kelmo::hw::testing
