// The simulated room is physically meaningful: the analysis recovers from its captures the delays and the
// decay time it was built with.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "audio/speaker_microphone_tests.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/fft_utils.hpp"
#include "kelmo/core/numeric.hpp"
#include "kelmo/core/stimulus.hpp"
#include "kelmo/hw/audio.hpp"
#include "sim_rig_fixture.hpp"

namespace kelmo::hw {
namespace {

using testing::SimRig;

struct Recording {
    MeasurementProfile profile;
    SweepSettings sweep;
    std::vector<double> stimulus;
    AudioCapture capture;
};

Recording record_sweep(SimRig&, const char* profile_name, double sweep_s, double silence_s, double fmin,
                       double fmax) {
    Recording r{measurement_profile(profile_name).value(), {}, {}, {}};
    r.sweep = {.sample_rate_hz = r.profile.sample_rate_hz,
               .fmin_hz = fmin,
               .fmax_hz = fmax,
               .stimulus_type = "sweep"};
    r.stimulus = generate_measurement_stimulus("sweep", {.duration_s = sweep_s,
                                                         .sample_rate_hz = r.profile.sample_rate_hz,
                                                         .fmin_hz = fmin,
                                                         .fmax_hz = fmax})
                     .value();
    auto backend = prepare_profile_audio_backend(r.profile, std::nullopt).value();
    r.capture = play_and_record_with_backend(
                    backend, r.profile, r.stimulus,
                    static_cast<double>(r.stimulus.size()) / r.profile.sample_rate_hz + silence_s, 0.5)
                    .value();
    return r;
}

// The delay a simulated array's microphone adds to what it hears, in seconds.
double microphone_delay_s(const SimArray& array, std::size_t mic) {
    const auto microphones =
        sim_microphones(*array.microphones, array.mic_positions_m.size(), array.sample_rate_hz);
    return microphones.at(mic).delay_s();
}

// The room acoustics of one recording over the sweep's range.
RoomAcoustics room_acoustics_of(const Recording& r) {
    return SweepAnalysis(r.stimulus, r.sweep)
        .room_acoustics({r.capture}, {.positions = 1, .repeats = 1, .channels = r.profile.num_array_channels})
        .room;
}

std::vector<double> column(const AudioCapture& capture, std::size_t c) {
    return channel_signal(capture, c);
}

TEST(SimulatedRoom, MicrophonesLagTheLoopbackByTheirDirectDelay) {
    for (double height : {100.0, 600.0}) {
        SimRig rig;
        rig.world.stage_height_mm = height;
        const auto r = record_sweep(rig, "4x4_18mic", 0.5, 0.3, 100.0, 8000.0);
        const auto& room = rig.host->config().room;
        const auto reference = column(r.capture, r.profile.ref_channel - 1);
        for (std::size_t c = 0; c < r.profile.num_array_channels; ++c) {
            // The microphone's own delay (its calibration's) comes on top of the sound's.
            const double expected =
                (sim_direct_delay_s(room, sim_mic_point(r.profile.mic_positions_m[c], height)) +
                 microphone_delay_s(*rig.device(0).array, c)) *
                r.profile.sample_rate_hz;
            const double lag = gcc_phat_frac(column(r.capture, c), reference, 1);
            EXPECT_NEAR(lag, expected, 0.25) << "channel " << c + 1 << " at " << height << " mm";
        }
    }
}

TEST(SimulatedRoom, AlignmentRecoversTheOffsetsBetweenCaptures) {
    SimRig rig;
    rig.host->config().room.latency_jitter_frames = {0.0, 3.25, -1.5};
    std::vector<Capture> captures;
    MeasurementProfile profile;
    for (int i = 0; i < 3; ++i) {
        auto r = record_sweep(rig, "3x3_10mic", 0.3, 0.2, 100.0, 8000.0);
        profile = r.profile;
        captures.push_back(std::move(r.capture));
    }
    const auto aligned = signal_align(captures, profile.ref_channel);
    ASSERT_EQ(aligned.lags.size(), 3u);
    EXPECT_EQ(aligned.lags[0], 0.0);
    EXPECT_NEAR(std::abs(aligned.lags[1]), 3.25, 0.1);
    EXPECT_NEAR(std::abs(aligned.lags[2]), 1.5, 0.1);
    EXPECT_LT(aligned.lags[1] * aligned.lags[2], 0.0);
}

// ISO 3382-2's standard deviation of one position's T20 and T30 from an integrated impulse response, over
// the decay time, in a band of bandwidth B for a decay time T: how far one realisation of a room's
// reverberant field scatters by itself.
double t20_scatter(double bandwidth_hz, double decay_s) {
    return 0.88 * std::sqrt(1.19 / (bandwidth_hz * decay_s));
}
double t30_scatter(double bandwidth_hz, double decay_s) {
    return 0.55 * std::sqrt(1.15 / (bandwidth_hz * decay_s));
}

TEST(SimulatedRoom, RoomAcousticsRecoverTheDecayTimeAndTheDirectSound) {
    // The low loudspeaker of a hard room, 1.13 m from the array: beyond the room's critical distance. The
    // microphones, a few centimetres apart, hear nearly one realisation of the room's field in the low bands,
    // whose decay time scatters by itself there (at 500 Hz and 0.3 s by about a sixth, ISO 3382-2): each
    // band's median over the array is held against the room's as the mean over four rooms of the same decay,
    // within 10 % and 2.5 standard deviations of that mean; T20 within 10 % over all bands together. T30 is
    // checked in the upper bands here; the short capture below checks it in every band.
    constexpr std::uint64_t kRooms = 4;
    std::vector<double> t20_sum, t30_sum, centres;
    double decay = 0.0;
    for (std::uint64_t room_index = 0; room_index < kRooms; ++room_index) {
        SimRig rig;
        SimRoom& hard = rig.host->config().room;
        hard.speaker_x_m = 0.9;
        hard.speaker_y_m = 0.6;
        hard.speaker_z_m = 0.35;
        if (room_index > 0) hard.room_seed = room_index;  // the default room, then seeds 1, 2, ...
        rig.world.stage_height_mm = 300.0;
        const auto r = record_sweep(rig, "4x4_18mic", 0.5, 0.6, 200.0, 4000.0);
        const auto& room = rig.host->config().room;
        decay = room.decay_time_s;
        const auto acoustics = room_acoustics_of(r);
        ASSERT_EQ(acoustics.method, "regularized_sweep_deconvolution");
        const auto& rt = acoustics.one_third_octave_rt;
        ASSERT_EQ(rt.center_frequencies_hz.size(), 12u);  // 250 ... 3150 Hz
        centres = rt.center_frequencies_hz;
        t20_sum.resize(centres.size(), 0.0);
        t30_sum.resize(centres.size(), 0.0);
        for (std::size_t b = 0; b < centres.size(); ++b) {
            std::vector<double> t20, t30;
            for (const auto& row : rt.t20_s) t20.push_back(row[b]);
            for (const auto& row : rt.t30_s) t30.push_back(row[b]);
            t20_sum[b] += median(t20);
            t30_sum[b] += median(t30);
        }
        const double latency_ms = room.output_latency_s * 1000.0;
        for (std::size_t c = 0; c < r.profile.num_array_channels; ++c) {
            const double direct_ms =
                sim_direct_delay_s(room, sim_mic_point(r.profile.mic_positions_m[c], 300.0)) * 1000.0;
            EXPECT_NEAR(acoustics.direct_peak_time_ms[c], direct_ms + latency_ms, 0.1) << c;
            EXPECT_TRUE(std::isfinite(acoustics.drr_db[c])) << c;
        }
        // Well beyond the critical distance: more reverberant than direct energy.
        EXPECT_LT(acoustics.drr_mean_db, 0.0) << "room " << room_index;
    }
    const double rooms = static_cast<double>(kRooms);
    double sum = 0.0;
    for (std::size_t b = 0; b < centres.size(); ++b) {
        const double fc = centres[b];
        const double bandwidth = fc * (kThirdOctaveBandFactor - 1.0 / kThirdOctaveBandFactor);
        const double t20 = t20_sum[b] / rooms, t30 = t30_sum[b] / rooms;
        EXPECT_NEAR(t20 / decay, 1.0, 0.1 + 2.5 * t20_scatter(bandwidth, decay) / std::sqrt(rooms)) << fc;
        if (fc >= 2000.0) {
            EXPECT_NEAR(t30 / decay, 1.0, 0.1 + 2.5 * t30_scatter(bandwidth, decay) / std::sqrt(rooms)) << fc;
        }
        sum += t20;
    }
    EXPECT_NEAR(sum / static_cast<double>(centres.size()), decay, 0.1 * decay);
}

TEST(SimulatedRoom, AShortCaptureGivesDecayTimesNearTheRoomsInEveryBand) {
    // One height of the 3x3 array, a 0.8 s sweep and 1.0 s of silence: short enough that the size limit lets
    // the decay times be computed, long enough for 45 dB of decay of the 0.5 s room in every band from
    // 125 Hz. One room's reverberant field scatters by itself in a narrow low band (by more than half in one
    // band of ten at 200 Hz), and every capture in it hears the same field: each capture is made in a room of
    // its own, of the same decay time. Over three rooms the median of every band stays within 35 % of the
    // room's, no channel strays by 80 %, and the bands together agree with the room within 10 %.
    SimRig rig;
    std::vector<std::vector<std::vector<double>>> t20_by_band, t30_by_band;  // [band][capture][channel]
    std::vector<double> centres;
    double t60 = 0.0;
    for (int capture = 0; capture < 3; ++capture) {
        rig.host->config().room.room_seed = static_cast<std::uint64_t>(capture + 1);
        const auto r = record_sweep(rig, "3x3_10mic", 0.8, 1.0, 100.0, 8000.0);
        t60 = rig.host->config().room.decay_time_s;
        const auto acoustics = room_acoustics_of(r);
        ASSERT_EQ(acoustics.method, "regularized_sweep_deconvolution");
        const auto& rt = acoustics.one_third_octave_rt;
        ASSERT_EQ(rt.center_frequencies_hz.size(), 18u);  // 125 ... 6300 Hz
        centres = rt.center_frequencies_hz;
        t20_by_band.resize(centres.size());
        t30_by_band.resize(centres.size());
        for (std::size_t b = 0; b < centres.size(); ++b) {
            auto& t20 = t20_by_band[b].emplace_back();
            auto& t30 = t30_by_band[b].emplace_back();
            for (const auto& row : rt.t20_s) t20.push_back(row[b]);
            for (const auto& row : rt.t30_s) t30.push_back(row[b]);
        }
    }
    double t20_sum = 0.0, t30_sum = 0.0;
    for (std::size_t b = 0; b < centres.size(); ++b) {
        std::vector<double> t20, t30;
        for (const auto& channels : t20_by_band[b]) t20.insert(t20.end(), channels.begin(), channels.end());
        for (const auto& channels : t30_by_band[b]) t30.insert(t30.end(), channels.begin(), channels.end());
        for (std::size_t c = 0; c < t20.size(); ++c) {
            EXPECT_NEAR(t20[c], t60, 0.8 * t60) << centres[b] << " Hz, value " << c;
            EXPECT_NEAR(t30[c], t60, 0.8 * t60) << centres[b] << " Hz, value " << c;
        }
        EXPECT_NEAR(median(t20), t60, 0.35 * t60) << centres[b] << " Hz";
        EXPECT_NEAR(median(t30), t60, 0.35 * t60) << centres[b] << " Hz";
        t20_sum += median(t20);
        t30_sum += median(t30);
    }
    const double bands = static_cast<double>(centres.size());
    EXPECT_NEAR(t20_sum / bands, t60, 0.1 * t60);
    EXPECT_NEAR(t30_sum / bands, t60, 0.1 * t60);
}

TEST(SimulatedRoom, TheStatisticsReportTheDirectDelayAsTheLagAgainstTheReference) {
    SimRig rig;
    auto lines = capture_profile_audio_stats(measurement_profile("3x3_10mic").value(), std::nullopt, 0.5,
                                             "sweep", 100.0, 8000.0, 1024);
    ASSERT_TRUE(lines) << lines.error().message();
    ASSERT_EQ(lines->size(), 4u + 10u);
    EXPECT_EQ((*lines)[0], "backend simulated rig");
    EXPECT_EQ((*lines)[1],
              std::string("route simulated rig input ") + kSimArray10Name + ", output " + kSimHeadphonesName);
    EXPECT_EQ((*lines)[2], "capture 48000 frame(s), 10 channel(s), stimulus 16000 sample(s)");
    EXPECT_EQ((*lines)[3], "dropout check OK");
    const auto profile = measurement_profile("3x3_10mic").value();
    for (std::size_t c = 0; c < 9; ++c) {
        const double delay =
            (sim_direct_delay_s(rig.host->config().room, sim_mic_point(profile.mic_positions_m[c], 0.0)) +
             microphone_delay_s(*rig.device(1).array, c)) *
            profile.sample_rate_hz;
        const std::string& line = (*lines)[4 + c];
        ASSERT_EQ(line.rfind(fmt::format("ch {:02}: mean ", c + 1), 0), 0u) << line;
        const double lag = std::stod(line.substr(line.find("lag_vs_ref") + 10));
        EXPECT_NEAR(std::abs(lag), delay, 0.25) << line;
    }
    EXPECT_TRUE((*lines)[13].ends_with("lag_vs_ref     0.00 samples")) << (*lines)[13];
}

TEST(SimulatedRoom, TheStatisticsReportADropoutWithoutFailing) {
    SimRig rig;
    rig.device(0).faults.dropouts = {{0.7, 0.9}};
    auto lines = capture_profile_audio_stats(measurement_profile("4x4_18mic").value(), std::nullopt, 0.5,
                                             "pinknoise", 100.0, 8000.0, 1024);
    ASSERT_TRUE(lines) << lines.error().message();
    EXPECT_EQ((*lines)[3].rfind("dropout check FAILED: dropout suspected: active frames below ", 0), 0u)
        << (*lines)[3];
}

// A room does not change between captures: two captures at one height hear the same tail and differ only by
// the interface's noise, and at two heights they hear one diffuse field at points 30 mm apart, whose tails
// at one microphone correlate as sin(kd) / (kd). (Two microphones' tails at one height do so too, seen
// through their own calibrations: sim_tail_test.cpp checks the tail itself.)
TEST(SimulatedRoom, RepeatsHearTheSameRoomAndTwoHeightsItsFieldThirtyMillimetresApart) {
    SimRig rig;
    const auto& room = rig.host->config().room;
    rig.world.stage_height_mm = 15.0;
    const auto first = record_sweep(rig, "4x4_18mic", 1.0, 0.6, 100.0, 8000.0);
    const auto again = record_sweep(rig, "4x4_18mic", 1.0, 0.6, 100.0, 8000.0);
    rig.world.stage_height_mm = 45.0;
    const auto higher = record_sweep(rig, "4x4_18mic", 1.0, 0.6, 100.0, 8000.0);
    const auto& profile = first.profile;
    const double noise = room.noise_rms * profile.float_sample_scale;
    for (std::size_t c = 0; c < profile.num_array_channels; ++c) {
        const auto a = column(first.capture, c), b = column(again.capture, c);
        double difference = 0.0;
        for (std::size_t n = 0; n < a.size(); ++n) difference += (a[n] - b[n]) * (a[n] - b[n]);
        EXPECT_LT(std::sqrt(difference / static_cast<double>(a.size())), 1.2 * std::sqrt(2.0) * noise) << c;
    }
    // The tail alone: each response from 35 ms after the emission (the direct sound and the floor's
    // reflection are over by 10 ms) to 0.4 s, its cross-spectrum over a band summed over the array.
    const double rate = profile.sample_rate_hz;
    const auto late = [&](const Recording& r, std::size_t c) {
        const auto h = deconvolve_sweep_impulse_response(column(r.capture, c), r.stimulus, r.sweep);
        const auto begin = static_cast<std::size_t>(0.035 * rate), end = static_cast<std::size_t>(0.4 * rate);
        return fft_real(
            std::vector<double>(h.begin() + static_cast<long>(begin), h.begin() + static_cast<long>(end)),
            next_pow2(end - begin));
    };
    std::vector<ComplexVector> low, high;
    for (std::size_t c = 0; c < profile.num_array_channels; ++c) {
        low.push_back(late(first, c));
        high.push_back(late(higher, c));
    }
    const std::size_t size = low.front().size();
    for (const double centre : {1000.0, 4000.0}) {
        const double k = 2.0 * std::numbers::pi * centre / room.speed_of_sound_m_s;
        Complex above;
        double power_low = 0.0, power_high = 0.0;
        for (auto bin = static_cast<std::size_t>(0.9 * centre * size / rate);
             bin * rate / size <= 1.1 * centre; ++bin)
            for (std::size_t c = 0; c < profile.num_array_channels; ++c) {
                above += low[c][bin] * std::conj(high[c][bin]);
                power_low += std::norm(low[c][bin]);
                power_high += std::norm(high[c][bin]);
            }
        const auto sinc = [](double kd) { return std::sin(kd) / kd; };
        const double coherence = above.real() / std::sqrt(power_low * power_high);
        std::printf("%g Hz: the tails 30 mm apart correlate %.3f, sin(kd)/(kd) %.3f\n", centre, coherence,
                    sinc(k * 0.03));
        EXPECT_NEAR(coherence, sinc(k * 0.03), 0.1) << centre;
    }
}

// A rig is set up with headroom. The loudest capture the interface asks for by default, its 5 s sweep from
// 80 to 4050 Hz at the array's lowest height, peaks about 12 dB below full scale at the default 75 % and
// reaches full scale nowhere at 100 %, on the microphones and on the loopback alike.
TEST(SimulatedRoom, CapturesKeepTheirHeadroomAndNeverClip) {
    for (const char* name : {"4x4_18mic", "3x3_10mic"}) {
        for (double volume : {0.75, 1.0}) {
            SCOPED_TRACE(fmt::format("{} at {} %", name, volume * 100.0));
            SimRig rig;
            rig.world.stage_height_mm = 15.0;
            rig.world.output_gain = volume;
            const auto r = record_sweep(rig, name, 5.0, 1.0, 80.0, 4050.0);
            // Counts at full scale: the F32 array's samples are scaled to them, the I32 array's are them.
            const double full_scale = r.profile.float_sample_scale;
            double array_peak = 0.0;
            double reference_peak = 0.0;
            std::size_t at_full_scale = 0;
            for (const auto& frame : r.capture) {
                for (std::size_t c = 0; c < frame.size(); ++c) {
                    const double level = std::abs(frame[c]) / full_scale;
                    if (level >= 1.0 - 1e-6) ++at_full_scale;
                    if (c + 1 == r.profile.ref_channel) reference_peak = std::max(reference_peak, level);
                    if (c < r.profile.num_array_channels) array_peak = std::max(array_peak, level);
                }
            }
            EXPECT_EQ(at_full_scale, 0u);
            if (volume == 0.75) {
                for (double peak : {array_peak, reference_peak}) {
                    EXPECT_GT(-20.0 * std::log10(peak), 9.0);
                    EXPECT_LT(-20.0 * std::log10(peak), 15.0);
                }
            }
        }
    }
}

}  // namespace
}  // namespace kelmo::hw
