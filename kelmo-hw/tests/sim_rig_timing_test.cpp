// The simulated rig gives the same captures in virtual time as in real time: the whole stimulus at the
// output latency on the loopback, whatever the profile, the stimulus and its length.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dropout.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/stimulus.hpp"
#include "kelmo/hw/audio.hpp"
#include "sim_rig_fixture.hpp"

namespace kelmo::hw {
namespace {

constexpr double kFminHz = 80.0;
constexpr double kFmaxHz = 4050.0;
constexpr double kSilenceS = 1.0;
constexpr double kPrerollS = 0.5;

struct Take {
    MeasurementProfile profile;
    std::vector<double> stimulus;
    AudioCapture capture;
};

// One capture as the runner makes it: the default band, a second of silence after the stimulus.
Take take(const std::shared_ptr<SimAudioHost>& host, const std::string& profile_name, const std::string& kind,
          double duration_s) {
    ScopedAudioHost scope(host);
    Take t{measurement_profile(profile_name).value(), {}, {}};
    t.stimulus = generate_measurement_stimulus(kind, {.duration_s = duration_s,
                                                      .sample_rate_hz = t.profile.sample_rate_hz,
                                                      .fmin_hz = kFminHz,
                                                      .fmax_hz = kFmaxHz})
                     .value();
    const auto backend = prepare_profile_audio_backend(t.profile, std::nullopt).value();
    const double capture_s = static_cast<double>(t.stimulus.size()) / t.profile.sample_rate_hz + kSilenceS;
    auto capture = play_and_record_with_backend(backend, t.profile, t.stimulus, capture_s, kPrerollS);
    EXPECT_TRUE(capture) << capture.error().message();
    if (capture) t.capture = std::move(*capture);
    return t;
}

std::vector<double> channel_of(const Take& t, std::size_t channel) {
    std::vector<double> out;
    for (const auto& frame : t.capture) out.push_back(frame.at(channel));
    return out;
}

std::vector<double> reference_of(const Take& t) {
    return channel_of(t, t.profile.ref_channel - 1);
}

// How far the first microphone hears the stimulus after the loopback, in frames: the room's direct delay.
double first_microphone_lag(const Take& t) {
    return gcc_phat_frac(channel_of(t, 0), reference_of(t), 1);
}

// Where the stimulus starts on the loopback, in frames.
double stimulus_offset(const Take& t) {
    return gcc_phat_frac(reference_of(t), t.stimulus, 1);
}

// The loopback's energy over each tenth of the stimulus, moved by `offset` frames, against the stimulus's own
// energy there: one gain (the loopback's) in every tenth only when the whole stimulus is in the capture.
// Returns the largest deviation of a tenth from their mean.
double loopback_gain_spread(const Take& t, std::size_t offset) {
    const auto ref = reference_of(t);
    const std::size_t tenth = t.stimulus.size() / 10;
    std::vector<double> ratios;
    for (std::size_t part = 0; part < 10; ++part) {
        double heard = 0.0, played = 0.0;
        for (std::size_t k = part * tenth; k < (part + 1) * tenth; ++k) {
            const double v = k + offset < ref.size() ? ref[k + offset] : 0.0;
            heard += v * v;
            played += t.stimulus[k] * t.stimulus[k];
        }
        ratios.push_back(heard / played);
    }
    double mean = 0.0;
    for (double r : ratios) mean += r / 10.0;
    double spread = 0.0;
    for (double r : ratios) spread = std::max(spread, std::abs(r / mean - 1.0));
    return spread;
}

// The reference channel's median SNR over the bands, as the result file rates it.
double reference_snr_db(const Take& t) {
    const SweepSettings sweep{.sample_rate_hz = t.profile.sample_rate_hz,
                              .fmin_hz = kFminHz,
                              .fmax_hz = kFmaxHz,
                              .stimulus_type = "sweep"};
    const auto quality =
        SweepAnalysis(t.stimulus, sweep)
            .reference_quality({t.capture}, t.profile.ref_channel, one_third_octave_centers(sweep),
                               {.positions = 1, .repeats = 1});
    return quality.snr_median_db.at(0);
}

// The take moved `frames` earlier, its end filled with silence: what aligning the captures does to a take
// whose streams started further apart, before the run rates its reference.
Take moved_earlier(Take t, std::size_t frames) {
    frames = std::min(frames, t.capture.size());
    const std::size_t channels = t.capture.empty() ? 0 : t.capture.front().size();
    t.capture.erase(t.capture.begin(), t.capture.begin() + static_cast<std::ptrdiff_t>(frames));
    t.capture.resize(t.capture.size() + frames, std::vector<double>(channels, 0.0));
    return t;
}

double latency_frames(SimAudioHost& host, const MeasurementProfile& profile) {
    return host.config().room.output_latency_s * profile.sample_rate_hz;
}

struct Case {
    const char* profile;
    const char* kind;
    double duration_s;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.profile << ' ' << c.kind << ' ' << c.duration_s << " s";
}

// Each take is a test of its own, so that the takes run side by side.
class SimulatedRigTakes : public ::testing::TestWithParam<Case> {};

TEST_P(SimulatedRigTakes, VirtualTimeHoldsTheWholeStimulusAtTheOutputLatency) {
    const Case& c = GetParam();
    testing::SimRig rig;
    const Take t = take(rig.host, c.profile, c.kind, c.duration_s);
    ASSERT_FALSE(t.capture.empty());
    const double latency = latency_frames(*rig.host, t.profile);
    EXPECT_NEAR(stimulus_offset(t), latency, 1.0);
    EXPECT_LT(loopback_gain_spread(t, static_cast<std::size_t>(std::lround(latency))), 0.02);
    const auto checked =
        validate_capture(t.capture, t.stimulus, 1024, t.profile.num_array_channels, t.profile.ref_channel);
    EXPECT_TRUE(checked) << checked.error().message();
    if (std::string(c.kind) == "sweep") {
        EXPECT_GT(reference_snr_db(t), 40.0);
    }
}

const Case kTakes[] = {
    {"4x4_18mic", "sweep", 1},      {"4x4_18mic", "sweep", 3},      {"4x4_18mic", "sweep", 5},
    {"4x4_18mic", "sweep", 10},     {"4x4_18mic", "pinknoise", 1},  {"4x4_18mic", "pinknoise", 3},
    {"4x4_18mic", "pinknoise", 5},  {"4x4_18mic", "pinknoise", 10}, {"3x3_10mic", "sweep", 1},
    {"3x3_10mic", "sweep", 3},      {"3x3_10mic", "sweep", 5},      {"3x3_10mic", "sweep", 10},
    {"3x3_10mic", "pinknoise", 1},  {"3x3_10mic", "pinknoise", 3},  {"3x3_10mic", "pinknoise", 5},
    {"3x3_10mic", "pinknoise", 10},
};

INSTANTIATE_TEST_SUITE_P(EveryProfileStimulusAndLength, SimulatedRigTakes, ::testing::ValuesIn(kTakes),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return fmt::format("{}_{}_{}s", info.param.profile, info.param.kind,
                                                info.param.duration_s);
                         });

// In real time the loopback's offset also holds however long the process took between starting the input and
// the output stream, which a busy machine stretches; what the room and the rig give is compared instead: the
// whole stimulus inside, the microphones' delay behind the loopback and the reference SNR once the take is
// aligned as a run aligns it (the rating looks for the response's peak within its first second).
TEST(SimulatedRigTiming, AShortSweepInVirtualTimeMatchesTheSameSweepInRealTime) {
    testing::SimRig instant;
    const Take virtual_take = take(instant.host, "4x4_18mic", "sweep", 1.0);
    SimWorld world;
    const auto paced = make_sim_host(standard_sim_rig(), real_clock(), world);
    const Take real_take = take(paced, "4x4_18mic", "sweep", 1.0);
    ASSERT_FALSE(virtual_take.capture.empty());
    ASSERT_FALSE(real_take.capture.empty());
    ASSERT_EQ(virtual_take.capture.size(), real_take.capture.size());
    const auto real_offset = static_cast<std::size_t>(std::lround(stimulus_offset(real_take)));
    EXPECT_LT(loopback_gain_spread(real_take, real_offset), 0.02);
    EXPECT_NEAR(first_microphone_lag(virtual_take), first_microphone_lag(real_take), 1.0);
    const auto virtual_offset = static_cast<std::size_t>(std::lround(stimulus_offset(virtual_take)));
    const std::size_t gap = real_offset > virtual_offset ? real_offset - virtual_offset : 0;
    EXPECT_NEAR(reference_snr_db(virtual_take), reference_snr_db(moved_earlier(real_take, gap)), 0.5);
}

}  // namespace
}  // namespace kelmo::hw
