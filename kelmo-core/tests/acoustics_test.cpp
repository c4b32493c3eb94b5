/*
 * Tests the room acoustics code on signals whose correct result can be worked out by hand: delayed
 * sweeps, single impulses, alternating noise floors and synthetic rooms with a chosen decay or
 * energy split. The early tests take the building blocks one at a time, namely band centres,
 * deconvolution, band filter, window levels, channel means and signal-to-noise rating. The later
 * ones run whole analyses and look at shapes, row order, method names and NaN handling as well as
 * values. Small helpers build the sweeps, captures and rooms the tests share.
 */
#include "kelmo/core/acoustics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "analysis_internal.hpp"
#include "kelmo/core/numeric.hpp"
#include "kelmo/core/stimulus.hpp"
#include "linear_convolution.hpp"

namespace {

using kelmo::Capture;
using kelmo::Complex;
using kelmo::testing::convolve;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kR = kelmo::kThirdOctaveBandFactor;

// A sweep of 100 Hz .. 3 kHz recorded at 8 kHz, the settings most cases use.
const kelmo::SweepSettings kSweep8k{
    .sample_rate_hz = 8000, .fmin_hz = 100, .fmax_hz = 3000, .stimulus_type = "sweep"};

// A centre is kept when its band edges, a factor of about 1.122 either side, lie inside the sweep
// range and below 0.95 of half the sample rate.
TEST(OneThirdOctaveCenters, KeepTheBandsInsideTheRangeAndBelowNinetyFivePercentOfNyquist) {
    struct Case {
        double fmin, fmax, fs;
        double first, last;
        std::size_t count;
    };
    // In the first case 8000 Hz is the last centre because its upper edge is about 8980 Hz, while
    // that of 10000 Hz is about 11225 Hz and exceeds fmax. In the second fmax is 12000 Hz, so the
    // Nyquist limit of 11400 Hz decides and 10000 Hz still fits. The last case encloses the band
    // around 50 Hz, 44.54 to 56.12 Hz, with very little room.
    const Case cases[] = {
        {20, 10000, 24000, 50, 8000, 23}, {20, 12000, 24000, 50, 10000, 24}, {100, 4000, 8000, 125, 3150, 15},
        {50, 20000, 20000, 63, 8000, 22}, {44.5, 56.2, 48000, 50, 50, 1},
    };
    for (const auto& c : cases) {
        const auto centers = kelmo::one_third_octave_centers(
            {.sample_rate_hz = c.fs, .fmin_hz = c.fmin, .fmax_hz = c.fmax, .stimulus_type = "sweep"});
        ASSERT_EQ(centers.size(), c.count) << c.fmin << " " << c.fmax << " " << c.fs;
        EXPECT_EQ(centers.front(), c.first);
        EXPECT_EQ(centers.back(), c.last);
    }
    // A NaN range end leaves no centres at all, whereas the deconvolution tested further down
    // falls back to its other bound.
    EXPECT_TRUE(kelmo::one_third_octave_centers(
                    {.sample_rate_hz = 24000, .fmin_hz = kNaN, .fmax_hz = 10000, .stimulus_type = "sweep"})
                    .empty());
}

std::vector<double> sweep(double seconds, double fs, double f0, double f1) {
    return kelmo::generate_exponential_sweep(seconds, fs, f0, f1, 0.0).value();
}

// The recording is the stimulus behind d zeros, so the response has to be as long as the recording
// and peak at sample d.
TEST(DeconvolveSweepImpulseResponse, FindsTheDelayOfARecordedSweep) {
    const auto s = sweep(0.25, 8000, 100, 3000);
    auto centred = s;
    // The mean is removed once, before the copy into the recording, so recording and stimulus hold
    // the same samples and differ in delay alone.
    kelmo::remove_mean(centred);
    for (std::size_t d : {0u, 37u}) {
        std::vector<double> recorded(d, 0.0);
        recorded.insert(recorded.end(), centred.begin(), centred.end());
        const auto h = kelmo::deconvolve_sweep_impulse_response(recorded, centred, kSweep8k);
        ASSERT_EQ(h.size(), recorded.size());
        std::size_t peak = 0;
        // Searches by magnitude, so a negative peak would be found too; the first of equal values
        // wins.
        for (std::size_t i = 0; i < h.size(); ++i)
            if (std::fabs(h[i]) > std::fabs(h[peak])) peak = i;
        EXPECT_EQ(peak, d);
    }
}

// Both signals need at least eight samples. Seven on either side gives an empty result, and eight
// on both is the smallest size that gives a response.
TEST(DeconvolveSweepImpulseResponse, GivesNothingWhenNoResponseCanBeFormed) {
    const std::vector<double> seven(7, 1.0);
    std::vector<double> eight{1, -2, 3, -1, 0.5, 2, -3, 1};
    EXPECT_TRUE(kelmo::deconvolve_sweep_impulse_response(seven, eight, kSweep8k).empty());
    EXPECT_TRUE(kelmo::deconvolve_sweep_impulse_response(eight, seven, kSweep8k).empty());
    EXPECT_EQ(kelmo::deconvolve_sweep_impulse_response(eight, eight, kSweep8k).size(), 8u);
    // fmin = fs leaves no bin in band; a silent stimulus has no power in it.
    EXPECT_TRUE(kelmo::deconvolve_sweep_impulse_response(
                    eight, eight,
                    {.sample_rate_hz = 8000, .fmin_hz = 8000, .fmax_hz = 9000, .stimulus_type = "sweep"})
                    .empty());
    EXPECT_TRUE(
        kelmo::deconvolve_sweep_impulse_response(eight, std::vector<double>(8, 0.0), kSweep8k).empty());
    // The response is as long as the recording, whatever the stimulus length.
    const auto s = sweep(0.05, 8000, 100, 3000);
    // The recording here is a constant and longer than the 400-sample stimulus; the length is what
    // is checked, not the shape.
    EXPECT_EQ(kelmo::deconvolve_sweep_impulse_response(std::vector<double>(1000, 0.5), s, kSweep8k).size(),
              1000u);
}

TEST(DeconvolveSweepImpulseResponse, ANanRangeEndFallsBackToTheBandLimitInsteadOfEmptyingTheBand) {
    // The band is max(0.9 fmin, 1 Hz) .. min(1.1 fmax, 0.49 fs): a NaN end gives way to the other bound
    // (fmin/fmax semantics) rather than making every comparison fail.
    const auto s = sweep(0.25, 8000, 100, 3000);
    // With fmin NaN the band starts at 1 Hz, and with fmax NaN it ends at 0.49 x 8000 = 3920 Hz.
    // In both cases the sweep is deconvolved with itself, so the peak belongs at sample 0.
    for (auto [fmin, fmax] : {std::pair{kNaN, 3000.0}, std::pair{100.0, kNaN}}) {
        const auto h = kelmo::deconvolve_sweep_impulse_response(
            s, s, {.sample_rate_hz = 8000, .fmin_hz = fmin, .fmax_hz = fmax, .stimulus_type = "sweep"});
        ASSERT_EQ(h.size(), s.size()) << fmin << " " << fmax;
        std::size_t peak = 0;
        for (std::size_t i = 0; i < h.size(); ++i)
            if (std::fabs(h[i]) > std::fabs(h[peak])) peak = i;
        EXPECT_EQ(peak, 0u);
    }
}

TEST(BandpassImpulseResponse, KeepsExactlyTheBinsWhoseFoldedFrequencyIsInTheBand) {
    // The spectrum of a unit impulse is 1 in each bin, so the filtered signal must equal the
    // inverse transform of the band mask itself.
    std::vector<double> impulse(8, 0.0);
    impulse[0] = 1.0;
    // Bins 1, 2, 6, 7 of 8 at 8 kHz fold onto 1000, 2000, 2000, 1000 Hz.
    const auto b = kelmo::bandpass_impulse_response(impulse, 8000, {.lower_hz = 1000, .upper_hz = 2000});
    kelmo::ComplexVector kept(8);
    // Bins 6 and 7 mirror 2 and 1. Both halves have to be kept for the filtered signal to stay
    // real. The band limits lie exactly on bins, which shows that they are inclusive.
    for (std::size_t k : {1, 2, 6, 7}) kept[k] = 1.0;
    const auto expected = kelmo::ifft_complex(kept);
    ASSERT_EQ(b.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(b[i], expected[i].real(), 1e-15) << i;
    // Bins are 1000 Hz apart, so none falls between 1500 and 1800 Hz and the output is exactly
    // zero.
    for (double v : kelmo::bandpass_impulse_response(impulse, 8000, {.lower_hz = 1500, .upper_hz = 1800}))
        EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(kelmo::bandpass_impulse_response({}, 8000, {.lower_hz = 1000, .upper_hz = 2000}).empty());
}

TEST(WindowedRmsMedian, TakesTheMedianOfHalfOverlappingWindowLevels) {
    // Windows of 4 at 0, 2, 4, 6 over 10 samples; each window's level after removing its mean.
    const std::vector<double> x{0, 2, 0, 2, 5, 5, 9, 1, 9, 1};
    // Levels: [0 2 0 2] -> 1; [0 2 5 5] -> sqrt(18 / 4); [5 5 9 1] -> sqrt(32 / 4); [9 1 9 1] -> 4.
    const double expected = (std::sqrt(18.0 / 4) + std::sqrt(32.0 / 4)) * 0.5;
    // The sorted levels are 1, 2.12, 2.83 and 4; with an even count the median is the mean of the
    // middle two, about 2.475.
    EXPECT_NEAR(kelmo::windowed_rms_median(x, 4), expected, 1e-12);
    // A window longer than the signal fits nowhere, and a window of zero samples has no level;
    // both give NaN.
    EXPECT_TRUE(std::isnan(kelmo::windowed_rms_median(x, 11)));
    EXPECT_TRUE(std::isnan(kelmo::windowed_rms_median(x, 0)));
}

// One window at a time, each sum in index order: what the levels must equal bit for bit however the
// windows are shared out.
double windowed_rms_median_one_by_one(const std::vector<double>& x, std::size_t L) {
    std::vector<double> levels;
    // Half a window per step, but at least one sample: with L = 1 the half is 0 and the loop would
    // not advance.
    for (std::size_t start = 0; start + L <= x.size(); start += std::max<std::size_t>(L / 2, 1)) {
        // Negative zero is the neutral start of a floating-point sum: adding -0.0 to it keeps the
        // sign, which a start at +0.0 would lose.
        double total = -0.0;
        for (std::size_t k = 0; k < L; ++k) total += x[start + k];
        const double mean = total / static_cast<double>(L);
        double sum = 0.0;
        for (std::size_t k = 0; k < L; ++k) sum += (x[start + k] - mean) * (x[start + k] - mean);
        levels.push_back(std::sqrt(sum / static_cast<double>(L)));
    }
    return kelmo::median(std::move(levels));
}

TEST(WindowedRmsMedian, EveryWindowCountGivesTheBitsOfOneWindowAtATime) {
    // Counts of windows below, at and past a multiple of four, odd and even window lengths, one-sample hops.
    struct Case {
        std::size_t size, window;
    };
    // These give 4, 5, 6, 7, 65, 19, 1000, 7 and 1 windows. For 997 samples and a window of 31 the
    // hop is 15, and (997 - 31) / 15 + 1 = 65.
    for (const auto [size, window] : {Case{10, 4}, Case{12, 4}, Case{14, 4}, Case{16, 4}, Case{997, 31},
                                      Case{1000, 100}, Case{1001, 2}, Case{7, 1}, Case{64, 64}}) {
        std::vector<double> x(size);
        // Irregular values of up to about a thousand with a small ramp on top, so that a different
        // order of summation can show in the last bits.
        for (std::size_t i = 0; i < size; ++i)
            x[i] = std::sin(0.37 * static_cast<double>(i * i % 101)) * 1e3 + 1e-3 * static_cast<double>(i);
        const double got = kelmo::windowed_rms_median(x, window);
        const double want = windowed_rms_median_one_by_one(x, window);
        // Compares the bytes, since == would treat 0.0 and -0.0 as equal and a NaN as different
        // from itself.
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
            << size << " / " << window << ": " << got << " vs " << want;
    }
}

TEST(ChannelMeans, AreTheBitsOfEachChannelSummedAloneAndALaidOutCaptureDropsThem) {
    using kelmo::analysis_detail::CaptureChannels;
    using kelmo::analysis_detail::ChannelMajor;
    // Channel counts below, at and past a multiple of four; no frames, one, a few thousand.
    struct Case {
        std::size_t channels, frames;
    };
    for (const auto [channels, frames] :
         {Case{1, 7}, Case{3, 1}, Case{4, 1000}, Case{5, 3001}, Case{8, 64}, Case{9, 999}, Case{6, 0}}) {
        // A capture is indexed by frame first and channel second; channel_major_into turns that
        // round so that the samples of one channel are contiguous.
        Capture capture(frames, kelmo::Frame(channels));
        for (std::size_t k = 0; k < frames; ++k)
            for (std::size_t j = 0; j < channels; ++j)
                capture[k][j] = std::sin(0.37 * static_cast<double>((k * 7 + j * 13) % 101)) * 1e3 +
                                1e-3 * static_cast<double>(k) + static_cast<double>(j);
        std::vector<ChannelMajor> laid_out(1);
        kelmo::analysis_detail::channel_major_into(capture, channels, laid_out[0]);
        // Means are a separate step after the layout. The second half of the test leaves this call
        // out on purpose of the comparison: the means must then come from the new samples.
        kelmo::analysis_detail::set_channel_means(laid_out[0]);
        const CaptureChannels kept(laid_out);
        ASSERT_EQ(laid_out[0].means.size(), channels);
        for (std::size_t j = 0; j < channels; ++j) {
            const double* values = laid_out[0].channel(j);
            const double want = kelmo::analysis_detail::mean_of(values, frames);
            const double got = kept.mean(0, j, values);
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                << channels << " x " << frames << " channel " << j << ": " << got << " vs " << want;
        }
        // The same storage laid out again with other values: no mean of the old ones is left to be read.
        for (auto& frame : capture)
            for (auto& v : frame) v = -2.0 * v + 1.0;
        // The view in kept was built before this second layout and is used again after it, so a
        // mean remembered from the first layout would show up as a mismatch.
        kelmo::analysis_detail::channel_major_into(capture, channels, laid_out[0]);
        for (std::size_t j = 0; j < channels; ++j) {
            // The channel pointer is fetched again because the layout has been rewritten since the
            // last one was taken.
            const double* values = laid_out[0].channel(j);
            const double want = kelmo::analysis_detail::mean_of(values, frames);
            const double got = kept.mean(0, j, values);
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << channels << " x " << frames << " again";
        }
    }
}

// Without the NaN the row is 1, 2, 3, 4, so the median is 2.5. With no finite value the minimum
// stays at +inf and the median is NaN; the reference quality rows rely on the same pair of
// results.
TEST(FiniteSummaries, IgnoreNonFiniteValues) {
    const std::vector<double> row{3, kNaN, 1, 2, 4};
    EXPECT_EQ(kelmo::finite_min(row), 1.0);
    EXPECT_EQ(kelmo::finite_median(row), 2.5);
    const std::vector<double> none{kNaN, std::numeric_limits<double>::infinity()};
    EXPECT_EQ(kelmo::finite_min(none), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(kelmo::finite_median(none)));
}

// A band response: a unit peak over an alternating +-sigma floor, whose windows have a mean of exactly zero
// and a level of exactly sigma.
std::vector<double> peak_over_floor(std::size_t length, std::size_t peak, double sigma) {
    std::vector<double> b(length);
    for (std::size_t i = 0; i < length; ++i) b[i] = (i % 2 == 0) ? sigma : -sigma;
    // The peak replaces a floor sample, so a window of n samples around it holds one value of 1
    // and n - 1 of magnitude sigma.
    b[peak] = 1.0;
    return b;
}

TEST(EstimateBandIrSnr, ComparesTheLevelAroundThePeakWithTheNoiseBeforeIt) {
    // The window is three periods of the centre, clamped to 6..40 ms: 960 samples for 50 Hz and 144 for
    // 1 kHz at 24 kHz, 1280 and 192 at 32 kHz.
    struct Case {
        double fs, fc;
        std::size_t window;
    };
    // At 50 Hz three periods last 60 ms and are cut to 40 ms, 960 samples at 24 kHz. At 1 kHz they
    // last 3 ms and are raised to 6 ms, 144 samples.
    const Case cases[] = {{24000, 50, 960}, {24000, 1000, 144}, {32000, 50, 1280}, {32000, 1000, 192}};
    const double sigma = 1e-3;
    for (const auto& c : cases) {
        const auto b = peak_over_floor(12000, 6000, sigma);
        // Root mean square of one unit sample and the floor around it. The mean is not subtracted:
        // for 960 samples that would move the level by about 0.0045 dB, far beyond the tolerance
        // of 1e-6.
        const double signal = std::sqrt((1.0 + (c.window - 1) * sigma * sigma) / c.window);
        EXPECT_NEAR(kelmo::estimate_band_ir_snr(b, 6000, c.fs, c.fc), 20 * std::log10(signal / sigma), 1e-6)
            << c.fs << " " << c.fc;
    }
}

TEST(EstimateBandIrSnr, APeakNearTheStartTakesTheNoiseFromTheTail) {
    // No window fits before a peak at sample 10, so the tail from 10 + 1200 samples on is measured: a floor
    // ten times higher there than before the peak gives a rating 20 dB lower.
    auto b = peak_over_floor(6000, 10, 1e-3);
    // Just the part from 10 + 1200 on is raised, to 1e-2. If the samples right after the peak were
    // taken as noise, the rating would come out too high.
    for (std::size_t i = 1210; i < b.size(); ++i) b[i] *= 10.0;
    // The expected window still has its full 144 samples, 143 of them floor, although the peak has
    // just 10 samples before it.
    const double signal = std::sqrt((1.0 + 143 * 1e-6) / 144);
    EXPECT_NEAR(kelmo::estimate_band_ir_snr(b, 10, 24000, 1000), 20 * std::log10(signal / 1e-2), 1e-6);
    EXPECT_TRUE(std::isnan(kelmo::estimate_band_ir_snr(b, 6000, 24000, 1000)));  // peak beyond the response
    // A silent response has neither signal nor noise level to form a ratio from, so the rating is
    // NaN.
    EXPECT_TRUE(std::isnan(kelmo::estimate_band_ir_snr(std::vector<double>(6000, 0.0), 3000, 24000, 1000)));
}

// Turns a list of channels into frames. The first channel sets the frame count, so the list may
// not be empty and no later channel may be longer than the first.
Capture capture_of(const std::vector<std::vector<double>>& channels) {
    Capture c(channels[0].size(), kelmo::Frame(channels.size()));
    for (std::size_t j = 0; j < channels.size(); ++j)
        for (std::size_t k = 0; k < channels[j].size(); ++k) c[k][j] = channels[j][k];
    return c;
}

// A room: a direct impulse and an exponentially decaying noise tail (or a few discrete reflections).
struct Room {
    double fs = 16000;
    std::size_t direct_at = 200;
    std::vector<double> h;
};

// The length must exceed direct_at, where the unit impulse is written. The seed fixes the noise,
// so a run can be repeated and channels with different seeds are independent.
Room decaying_room(double t60, double tail_gain, std::size_t length, std::uint64_t seed) {
    Room room;
    room.h.assign(length, 0.0);
    room.h[room.direct_at] = 1.0;
    auto rng = kelmo::ChaCha8::from_seed(seed);
    // The tail begins 80 samples after the direct sound, 5 ms at 16 kHz, which leaves the 2.5 ms
    // either side of the peak to the direct impulse.
    for (std::size_t i = room.direct_at + 80; i < room.h.size(); ++i) {
        const double t = static_cast<double>(i - room.direct_at) / room.fs;
        // The top 53 bits, scaled by 2^-53, give a value in [0, 1); subtracting 0.5 centres the
        // noise on zero.
        const double u = static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53 - 0.5;
        // The factor in the exponent is ln 1000, so at t = t60 the amplitude is down to a
        // thousandth, which is 60 dB.
        room.h[i] = tail_gain * u * std::exp(-6.907755278982137 * t / t60);
    }
    return room;
}

TEST(RoomAcoustics, AnExponentialDecayGivesItsReverberationTime) {
    // Six microphones hear independent exponentially decaying tails with T60 = 1.5 s. The band filter is an
    // ideal one whose 1/t ringing spreads early energy into the late decay, and a single noise decay
    // fluctuates by a few per cent, so the check uses the wide upper bands and their means over the channels.
    const double t60 = 1.5;
    const double fs = 16000;
    const auto s = sweep(0.5, fs, 2500, 7000);
    const std::size_t channels = 6;
    std::vector<std::vector<double>> recorded;
    for (std::size_t c = 0; c < channels; ++c) {
        // Seeds 1 to 6, one per channel, make the tails differ while the decay stays the same.
        const Room room = decaying_room(t60, 1.0, 32000, 1 + c);
        // The output is long enough to hold the sweep and the complete room response after it.
        recorded.push_back(convolve(s, room.h, s.size() + room.h.size()));
    }
    const auto acoustics =
        kelmo::SweepAnalysis(
            s, {.sample_rate_hz = fs, .fmin_hz = 2500, .fmax_hz = 7000, .stimulus_type = "sweep"})
            .room_acoustics({capture_of(recorded)}, {.positions = 1, .repeats = 1, .channels = channels})
            .room;
    EXPECT_EQ(acoustics.method, "regularized_sweep_deconvolution");
    const auto& rt = acoustics.one_third_octave_rt;
    // 2500 Hz is missing because its band starts at about 2227 Hz, below the sweep, and 6300 Hz
    // because its band ends at about 7071 Hz, above it.
    ASSERT_EQ(rt.center_frequencies_hz, (std::vector<double>{3150, 4000, 5000}));
    ASSERT_EQ(rt.t20_s.size(), channels);
    for (std::size_t j = 0; j < 3; ++j) {
        // Averages over six channels must come within 3 per cent, 0.045 s. Single channels get 6
        // per cent, and the early decay time, which rests on the shortest stretch of the decay,
        // gets 15.
        EXPECT_NEAR(rt.mean_t20_s[j], t60, 0.03 * t60) << rt.center_frequencies_hz[j];
        EXPECT_NEAR(rt.mean_t30_s[j], t60, 0.03 * t60) << rt.center_frequencies_hz[j];
        for (std::size_t c = 0; c < channels; ++c) {
            EXPECT_NEAR(rt.t20_s[c][j], t60, 0.06 * t60) << c << " " << rt.center_frequencies_hz[j];
            EXPECT_NEAR(rt.t30_s[c][j], t60, 0.06 * t60) << c << " " << rt.center_frequencies_hz[j];
            EXPECT_NEAR(rt.edt_s[c][j], t60, 0.15 * t60) << c << " " << rt.center_frequencies_hz[j];
        }
    }
}

TEST(RoomAcoustics, AKnownDirectAndLateEnergySplitGivesItsDrr) {
    // Direct impulse 1.0; 20 reflections of 0.2 well after the 2.5 ms window: late energy 0.8.
    Room room;
    room.h.assign(8000, 0.0);
    room.h[room.direct_at] = 1.0;
    // Reflections run from 300 samples, 18.75 ms, after the direct sound up to sample 2343, inside
    // the 8000. Each carries 0.2 squared = 0.04, and twenty of them add up to 0.8.
    for (int i = 0; i < 20; ++i) room.h[room.direct_at + 300 + 97 * i] = (i % 2 == 0 ? 0.2 : -0.2);
    const auto s = sweep(1.0, room.fs, 50, 7000);
    const auto recorded = convolve(s, room.h, s.size() + room.h.size());
    // Two repeats of the same capture average to the same response.
    const auto acoustics =
        kelmo::SweepAnalysis(
            s, {.sample_rate_hz = room.fs, .fmin_hz = 50, .fmax_hz = 7000, .stimulus_type = "Sweep"})
            .room_acoustics({capture_of({recorded}), capture_of({recorded})},
                            {.positions = 1, .repeats = 2, .channels = 1})
            .room;
    ASSERT_EQ(acoustics.drr_db.size(), 1u);
    // 10 log10(1 / 0.8) is about 0.97 dB. The tolerance of 0.2 dB leaves room for the limited
    // bandwidth of the sweep.
    EXPECT_NEAR(acoustics.drr_db[0], 10 * std::log10(1.0 / 0.8), 0.2);
    // With a single channel the mean is that channel's value exactly.
    EXPECT_EQ(acoustics.drr_mean_db, acoustics.drr_db[0]);
    EXPECT_EQ(acoustics.direct_peak_time_ms[0], 12.5);  // sample 200 at 16 kHz
    // The type is recognised regardless of case but handed back as it was given.
    EXPECT_EQ(acoustics.stimulus_type, "Sweep");
}

TEST(RoomAcoustics, AnotherStimulusKeepsTheFullShapeInNan) {
    const auto s = sweep(0.1, 8000, 100, 3000);
    // Three channels are recorded while the layout below asks for two; the extra one must not add
    // rows.
    const Capture c = capture_of({s, s, s});
    const auto a =
        kelmo::SweepAnalysis(
            s, {.sample_rate_hz = 8000, .fmin_hz = 100, .fmax_hz = 3000, .stimulus_type = "pinknoise"})
            .room_acoustics({c, c, c, c}, {.positions = 2, .repeats = 2, .channels = 2})
            .room;
    EXPECT_EQ(a.method, "not_computed_non_sweep_stimulus");
    EXPECT_EQ(a.stimulus_type, "pinknoise");
    EXPECT_EQ(a.direct_half_window_ms, 2.5);
    EXPECT_EQ(a.direct_total_window_ms, 5.0);
    // Rows are counted per position and channel, 2 x 2 = 4; the repeats do not add any.
    ASSERT_EQ(a.drr_db.size(), 4u);
    ASSERT_EQ(a.direct_peak_time_ms.size(), 4u);
    for (double v : a.drr_db) EXPECT_TRUE(std::isnan(v));
    for (double v : a.direct_peak_time_ms) EXPECT_TRUE(std::isnan(v));
    EXPECT_TRUE(std::isnan(a.drr_mean_db));
    const auto& rt = a.one_third_octave_rt;
    // The centres from 125 to 2500 Hz are still listed, so the tables keep their 14 columns and
    // the result has the same shape as for a sweep.
    EXPECT_EQ(rt.center_frequencies_hz.size(), 14u);
    for (const auto* m : {&rt.edt_s, &rt.t20_s, &rt.t30_s}) {
        ASSERT_EQ(m->size(), 4u);
        for (const auto& row : *m) {
            ASSERT_EQ(row.size(), 14u);
            for (double v : row) EXPECT_TRUE(std::isnan(v));
        }
    }
    for (const auto* m : {&rt.mean_edt_s, &rt.mean_t20_s, &rt.mean_t30_s}) {
        ASSERT_EQ(m->size(), 14u);
        for (double v : *m) EXPECT_TRUE(std::isnan(v));
    }
}

TEST(RoomAcoustics, LeavesTheDecayTimesOutAboveTheSizeLimit) {
    // With a limit of 10,000,000: 1000 frames x 8 bands (1 .. 8 kHz at 24 kHz) x 1 position x 1250 channels
    // is exactly the limit and is analysed; one channel more is not, and neither are two positions of 16
    // channels, 23 bands and 24,000 frames (17,664,000). DRR and peak times are filled either way.
    struct Case {
        std::size_t frames, positions, channels;
        double fmin, fmax;
        const char* method;
    };
    // The 8 bands of the first two cases are 1250 to 6300 Hz: the band around 1000 Hz starts below
    // fmin, and the one around 8000 Hz ends above fmax.
    const Case cases[] = {
        {1000, 1, 1250, 1000, 8000, "regularized_sweep_deconvolution"},
        {1000, 1, 1251, 1000, 8000, "regularized_sweep_deconvolution_rt_skipped_large_capture"},
        {24000, 2, 16, 20, 10000, "regularized_sweep_deconvolution_rt_skipped_large_capture"},
    };
    kelmo::WorkerPool pool(1);
    for (const auto& c : cases) {
        const auto s = sweep(0.04, 24000, c.fmin, c.fmax);  // 960 samples, shorter than the captures
        Capture capture(c.frames, kelmo::Frame(c.channels, 0.0));
        // The sweep goes into the first channel, three frames late, and ends at frame 963 of at
        // least 1000. The other channels stay silent, which is why the finite checks below look at
        // entry 0.
        for (std::size_t k = 0; k < s.size(); ++k) capture[k + 3][0] = s[k];
        const std::vector<Capture> captures(c.positions, capture);
        const kelmo::analysis_detail::CaptureChannels channels(captures, 0, c.channels);
        // The limit is the last argument and is passed explicitly, so the test does not depend on
        // a default.
        const auto a =
            kelmo::analysis_detail::room_acoustics(
                channels, s,
                {.sample_rate_hz = 24000, .fmin_hz = c.fmin, .fmax_hz = c.fmax, .stimulus_type = "sweep"},
                {.positions = c.positions, .repeats = 1, .channels = c.channels}, pool, 10'000'000)
                .room;
        EXPECT_EQ(a.method, c.method) << c.frames << " " << c.channels;
        ASSERT_EQ(a.direct_peak_time_ms.size(), c.positions * c.channels);
        // Three frames at 24 kHz are 0.125 ms.
        EXPECT_NEAR(a.direct_peak_time_ms[0], 3 * 1000.0 / 24000, 1e-9);
        EXPECT_TRUE(std::isfinite(a.drr_db[0]));
    }
}

// A range of 1000 to 1100 Hz is narrower than a third of an octave, so no band fits. The analysis
// still counts as computed, and each channel keeps a row, though an empty one.
TEST(RoomAcoustics, NoBandLeavesEmptyDecayRows) {
    const auto s = sweep(0.1, 8000, 100, 3000);
    const auto a =
        kelmo::SweepAnalysis(
            s, {.sample_rate_hz = 8000, .fmin_hz = 1000, .fmax_hz = 1100, .stimulus_type = "sweep"})
            .room_acoustics({capture_of({s})}, {.positions = 1, .repeats = 1, .channels = 1})
            .room;
    EXPECT_EQ(a.method, "regularized_sweep_deconvolution");
    EXPECT_TRUE(a.one_third_octave_rt.center_frequencies_hz.empty());
    ASSERT_EQ(a.one_third_octave_rt.edt_s.size(), 1u);
    EXPECT_TRUE(a.one_third_octave_rt.edt_s[0].empty());
    EXPECT_TRUE(a.one_third_octave_rt.mean_t30_s.empty());
}

// The first call announces two repeats but supplies one capture; the second announces two channels
// for frames that have one. Both throw instead of returning partial results.
TEST(RoomAcoustics, TooFewCapturesOrNarrowFramesAreBrokenInvariants) {
    const auto s = sweep(0.1, 8000, 100, 3000);
    const Capture c = capture_of({s});
    EXPECT_THROW(kelmo::SweepAnalysis(s, kSweep8k)
                     .room_acoustics({c}, {.positions = 1, .repeats = 2, .channels = 1})
                     .room,
                 std::out_of_range);
    EXPECT_THROW(kelmo::SweepAnalysis(s, kSweep8k)
                     .room_acoustics({c}, {.positions = 1, .repeats = 1, .channels = 2})
                     .room,
                 std::out_of_range);
}

// Means skip NaN: the ratios 1 and 3 average to 2, and the first decay column averages 1 and 2 to
// 1.5. A column without a finite value gives NaN.
TEST(PackageRoomAcoustics, MeansTakeTheFiniteValuesOfEachColumn) {
    const auto a = kelmo::package_room_acoustics("m", "sweep",
                                                 {.centers_hz = {100, 200},
                                                  .drr_db = {1.0, kNaN, 3.0},
                                                  .peak_time_ms = {0, 0, 0},
                                                  .edt_s = {{1.0, kNaN}, {kNaN, kNaN}, {2.0, kNaN}},
                                                  .t20_s = {},
                                                  .t30_s = {{4.0}, {}}});
    EXPECT_EQ(a.drr_mean_db, 2.0);
    ASSERT_EQ(a.one_third_octave_rt.mean_edt_s.size(), 2u);
    EXPECT_EQ(a.one_third_octave_rt.mean_edt_s[0], 1.5);
    EXPECT_TRUE(std::isnan(a.one_third_octave_rt.mean_edt_s[1]));
    EXPECT_TRUE(a.one_third_octave_rt.mean_t20_s.empty());  // no rows, no column
    // The number of columns comes from the rows, not from the two centres, and a row too short for
    // a column is passed over, so {4.0} and {} give the single mean 4.
    EXPECT_EQ(a.one_third_octave_rt.mean_t30_s, std::vector<double>{4.0});
    // With no values at all the mean is NaN, not zero.
    EXPECT_TRUE(std::isnan(kelmo::package_room_acoustics("m", "s", {}).drr_mean_db));
}

TEST(ReferenceQuality, RowsArePositionMajorAndRepeatMinor) {
    // Capture r x P + p carries a sweep delayed by 10 x index samples on its reference channel (2 of 2).
    const auto s = sweep(0.2, 8000, 100, 3000);
    std::vector<Capture> captures;
    // Six captures for 2 positions and 3 repeats, delayed by 0 to 50 samples. The 400 spare
    // samples hold the longest delay.
    for (std::size_t i = 0; i < 6; ++i) {
        std::vector<double> ref(s.size() + 400, 0.0);
        for (std::size_t k = 0; k < s.size(); ++k) ref[k + 10 * i] = s[k];
        // The first channel is silent, so reading the wrong one could not give the finite ratings
        // expected below.
        captures.push_back(capture_of({std::vector<double>(ref.size(), 0.0), ref}));
    }
    const auto centers = kelmo::one_third_octave_centers(kSweep8k);
    // The reference channel is passed counting from 1, while take_column further down counts from
    // 0; 2 here and 1 there mean the same channel.
    const auto q = kelmo::SweepAnalysis(
                       s, {.sample_rate_hz = 8000, .fmin_hz = 100, .fmax_hz = 3000, .stimulus_type = "SWEEP"})
                       .reference_quality(captures, 2, centers, {.positions = 2, .repeats = 3});
    EXPECT_EQ(q.method, "reference_ir_snr_at_one_third_octave_centers");
    EXPECT_EQ(q.frequencies_hz, centers);
    // The reported indices start at 1. All repeats of a position come before the next position,
    // although the captures are stored with the position changing fastest.
    EXPECT_EQ(q.position_index, (std::vector<std::uint64_t>{1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(q.repeat_index, (std::vector<std::uint64_t>{1, 2, 3, 1, 2, 3}));
    ASSERT_EQ(q.snr_db.size(), 6u);
    for (std::size_t row = 0; row < 6; ++row) {
        ASSERT_EQ(q.snr_db[row].size(), centers.size());
        EXPECT_TRUE(std::isfinite(q.snr_min_db[row])) << row;
        EXPECT_LE(q.snr_min_db[row], q.snr_median_db[row]);
        EXPECT_GT(q.snr_median_db[row], 20.0) << row;  // a clean loopback
    }
    // The second row is capture 2 (position 0, repeat 1): the same as rating that capture alone.
    const auto alone =
        kelmo::estimate_reference_quality_snr(kelmo::take_column(captures[2], 1), s, kSweep8k, centers);
    // Exact equality: a rating must not depend on the other captures analysed with it.
    EXPECT_EQ(q.snr_db[1], alone);
}

TEST(ReferenceQuality, AnotherStimulusRatesNothingButKeepsTheRows) {
    const auto s = sweep(0.1, 8000, 100, 3000);
    const Capture c = capture_of({s, s});
    const auto centers = kelmo::one_third_octave_centers(kSweep8k);
    // The second name has a leading space: case is ignored when the type is compared, but blanks
    // are not trimmed, so it does not count as a sweep.
    for (const char* type : {"pinknoise", " sweep"}) {
        const auto q =
            kelmo::SweepAnalysis(
                s, {.sample_rate_hz = 8000, .fmin_hz = 100, .fmax_hz = 3000, .stimulus_type = type})
                .reference_quality({c, c}, 2, centers, {.positions = 1, .repeats = 2});
        ASSERT_EQ(q.snr_db.size(), 2u);
        for (const auto& row : q.snr_db)
            for (double v : row) EXPECT_TRUE(std::isnan(v));
        // A row of NaN has an infinite minimum and a NaN median, just as finite_min and
        // finite_median return for it.
        for (double v : q.snr_min_db) EXPECT_EQ(v, std::numeric_limits<double>::infinity());
        for (double v : q.snr_median_db) EXPECT_TRUE(std::isnan(v));
        EXPECT_EQ(q.repeat_index, (std::vector<std::uint64_t>{1, 2}));
    }
    // Zero positions give no rows, but the list of frequencies is still filled in.
    const auto empty =
        kelmo::SweepAnalysis(s, kSweep8k).reference_quality({c}, 2, centers, {.positions = 0, .repeats = 3});
    EXPECT_TRUE(empty.snr_db.empty());
    EXPECT_EQ(empty.frequencies_hz, centers);
}

// The centres are chosen by the caller and need not be standard ones. One that cannot be rated
// keeps its place in the row as NaN, so the values stay lined up with the requested frequencies.
TEST(EstimateReferenceQualitySnr, BandsReachingFortyNinePercentOfTheRateAreNan) {
    const auto s = sweep(0.2, 8000, 100, 3500);
    const auto row = kelmo::estimate_reference_quality_snr(
        s, s, {.sample_rate_hz = 8000, .fmin_hz = 100, .fmax_hz = 3500, .stimulus_type = "sweep"},
        {1000, 3600});
    ASSERT_EQ(row.size(), 2u);
    EXPECT_TRUE(std::isfinite(row[0]));
    EXPECT_TRUE(std::isnan(row[1]));  // 3600 x r = 4041 >= 3920
}

}  // namespace
