// Decay times: the band filter, one band's decay and the noise rule, and whole rooms through the sweep
// analysis.

#include "room_decay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/stimulus.hpp"
#include "linear_convolution.hpp"

namespace {

using kelmo::analysis_detail::band_decay_times;
using kelmo::analysis_detail::DecayLengths;
using kelmo::analysis_detail::filter_band_backwards;
using kelmo::analysis_detail::third_octave_band;
using kelmo::analysis_detail::ThirdOctaveBand;
using kelmo::testing::convolve;

const double kR = kelmo::kThirdOctaveBandFactor;
const double kLn1000 = 6.907755278982137;  // ln 10^3: 60 dB of energy is a factor 1000 in amplitude

// The band's response at frequency f, from its sections.
std::complex<double> response_at(const ThirdOctaveBand& band, double fs, double f) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
    std::complex<double> h = band.gain;
    for (const auto& s : band.sections) h *= (1.0 - z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    return h;
}

TEST(ThirdOctaveBand, IsTheButterworthBandOfIec61260ThreeDecibelsDownAtItsEdges) {
    struct Case {
        double fs, fc;
    };
    const Case cases[] = {{8000, 125}, {8000, 3150}, {24000, 50}, {24000, 1000}, {48000, 50}, {24000, 10000}};
    for (const auto& c : cases) {
        const auto band = third_octave_band(c.fs, c.fc);
        // The bilinear transform maps the prewarped edges exactly, and the centre between them to 1.
        const double t = std::sqrt(std::tan(std::numbers::pi * c.fc / kR / c.fs) *
                                   std::tan(std::numbers::pi * c.fc * kR / c.fs));
        const double centre = c.fs / std::numbers::pi * std::atan(t);
        EXPECT_NEAR(std::abs(response_at(band, c.fs, centre)), 1.0, 1e-9) << c.fs << " " << c.fc;
        EXPECT_NEAR(std::abs(response_at(band, c.fs, c.fc / kR)), std::sqrt(0.5), 1e-9)
            << c.fs << " " << c.fc;
        EXPECT_NEAR(std::abs(response_at(band, c.fs, c.fc * kR)), std::sqrt(0.5), 1e-9)
            << c.fs << " " << c.fc;
        // An octave away from the centre the band is more than 35 dB down (the bilinear transform widens the
        // lower skirt of a band near Nyquist a little).
        EXPECT_LT(20 * std::log10(std::abs(response_at(band, c.fs, c.fc / 2))), -35.0) << c.fs << " " << c.fc;
        if (2 * c.fc < c.fs / 2) {
            EXPECT_LT(20 * std::log10(std::abs(response_at(band, c.fs, c.fc * 2))), -35.0)
                << c.fs << " " << c.fc;
        }
    }
}

TEST(FilterBandBackwards, LeavesNothingOfASoundAfterItAndKeepsTheBandsGain) {
    // An impulse at sample 3000 of 4096: the backward band response ends at the impulse, and its transform
    // is the band's response, conjugated (time reversed), delayed by 3000 samples.
    const double fs = 8000;
    const auto band = third_octave_band(fs, 125);
    std::vector<double> impulse(4096, 0.0);
    impulse[3000] = 1.0;
    std::vector<double> out;
    filter_band_backwards(band, impulse, out);
    ASSERT_EQ(out.size(), impulse.size());
    for (std::size_t i = 3001; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0) << i;
    for (double f : {100.0, 125.0, 160.0}) {
        std::complex<double> sum = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i)
            sum +=
                out[i] * std::polar(1.0, -2.0 * std::numbers::pi * f * (static_cast<double>(i) - 3000) / fs);
        // The kernel has died out within the 3000 samples before the impulse.
        EXPECT_NEAR(std::abs(sum - std::conj(response_at(band, fs, f))), 0.0, 1e-6) << f;
    }
}

// The backward pass of the band's sections over the whole response in long double: the reference both
// passes in double are measured against.
std::vector<long double> filter_band_backwards_long(const ThirdOctaveBand& band,
                                                    const std::vector<double>& x) {
    std::vector<long double> out(x.size());
    long double s1[3] = {}, s2[3] = {};
    for (std::size_t i = x.size(); i-- > 0;) {
        long double in = x[i];
        for (std::size_t k = 0; k < 3; ++k) {
            const long double y = in + s1[k];
            s1[k] = s2[k] - static_cast<long double>(band.sections[k].a1) * y;
            s2[k] = -in - static_cast<long double>(band.sections[k].a2) * y;
            in = y;
        }
        out[i] = static_cast<long double>(band.gain) * in;
    }
    return out;
}

TEST(FilterBandBackwards, APartOfTheResponseNeedsOnlyTheSettlingSamplesAfterIt) {
    // Five seconds of response. The part [1000, 24000) filtered from end + settle on is as close to the
    // exact band response as the pass over the whole response is (both carry the recursion's own rounding),
    // and the same bit for bit where the settling reaches the response's end.
    for (double fs : {8000.0, 24000.0, 48000.0}) {
        std::vector<double> response(static_cast<std::size_t>(5 * fs));
        for (std::size_t i = 0; i < response.size(); ++i)
            response[i] = std::sin(0.001 * static_cast<double>(i * i % 7919) + 1.0) /
                          (1.0 + 1e-4 * static_cast<double>(i));
        std::size_t previous_settle = std::numeric_limits<std::size_t>::max();
        for (double fc : {25.0, 125.0, 1000.0, 3150.0}) {
            const auto band = third_octave_band(fs, fc);
            // The narrower (lower) band rings longer.
            EXPECT_LT(band.settle, previous_settle) << fs << " " << fc;
            previous_settle = band.settle;
            std::vector<double> whole, part;
            filter_band_backwards(band, response, whole);
            const std::size_t first = 1000, end = 24000;
            filter_band_backwards(band, response, first, end, part);
            ASSERT_EQ(part.size(), end);
            const auto exact = filter_band_backwards_long(band, response);
            long double whole_error = 0.0L, part_error = 0.0L;
            for (std::size_t i = first; i < end; ++i) {
                whole_error = std::fmax(whole_error, std::fabs(whole[i] - exact[i]));
                part_error = std::fmax(part_error, std::fabs(part[i] - exact[i]));
            }
            EXPECT_LE(part_error, 2.0L * whole_error + 0x1p-64L) << fs << " " << fc;
            if (end + band.settle >= response.size()) {
                for (std::size_t i = first; i < end; ++i)
                    ASSERT_EQ(part[i], whole[i]) << fs << " " << fc << " " << i;
            }
        }
    }
}

// A slowly fading signal with energy in every band, for the filter passes to compare.
std::vector<double> wideband_response(std::size_t length) {
    std::vector<double> response(length);
    for (std::size_t i = 0; i < length; ++i)
        response[i] =
            std::sin(0.001 * static_cast<double>(i * i % 7919) + 1.0) / (1.0 + 1e-4 * static_cast<double>(i));
    return response;
}

TEST(FilterBandPairBackwards, GivesEachBandTheBitsOfItsOwnPass) {
    // Bands whose settling is longer, shorter or the same as the other's; parts that settle within the
    // response, reach its end, start at 0, are empty or run past the response.
    const double fs = 24000.0;
    const std::vector<double> response = wideband_response(60000);
    struct Case {
        double fc_a, fc_b;
        std::size_t first, end;
    };
    for (const auto [fc_a, fc_b, first, end] :
         {Case{125, 160, 1000, 24000}, Case{3150, 100, 1000, 24000}, Case{1000, 1000, 0, 24000},
          Case{25, 4000, 500, 59000}, Case{250, 315, 0, 60000}, Case{800, 630, 30000, 30000},
          Case{800, 630, 10, 90000}, Case{50, 63, 59990, 60000}}) {
        const auto band_a = third_octave_band(fs, fc_a), band_b = third_octave_band(fs, fc_b);
        std::vector<double> want_a, want_b, got[2] = {{1.0, 2.0}, {}};
        filter_band_backwards(band_a, response, first, end, want_a);
        filter_band_backwards(band_b, response, first, end, want_b);
        // The two bands on the two lanes of one vector of doubles.
        const ThirdOctaveBand pair[] = {band_a, band_b};
        kelmo::analysis_detail::filter_bands_backwards(2, pair, response, first, end, got);
        const auto& [got_a, got_b] = got;
        const std::string label = fmt::format("{} and {} Hz over [{}, {})", fc_a, fc_b, first, end);
        ASSERT_EQ(got_a.size(), want_a.size()) << label;
        ASSERT_EQ(got_b.size(), want_b.size()) << label;
        for (std::size_t i = first; i < want_a.size(); ++i) {
            ASSERT_EQ(std::memcmp(&got_a[i], &want_a[i], sizeof(double)), 0) << label << " a at " << i;
            ASSERT_EQ(std::memcmp(&got_b[i], &want_b[i], sizeof(double)), 0) << label << " b at " << i;
        }
    }
}

TEST(FilterBandsBackwards, GiveEachBandTheBitsOfItsOwnPassOnEveryLaneWidth) {
    // From one band to eight; bands that settle sooner or later than the others, in and out of order, some
    // the same; parts that settle within the response, reach its end, are empty or run past the response.
    const double fs = 24000.0;
    const std::vector<double> response = wideband_response(60000);
    struct Case {
        std::vector<double> centers;
        std::size_t first, end;
    };
    const Case cases[] = {
        {{1000}, 1000, 24000},
        {{125, 160}, 1000, 24000},
        {{3150, 100, 1000}, 0, 24000},
        {{50, 63, 80, 100}, 500, 59000},
        {{8000, 25, 4000, 400, 400}, 10, 90000},
        {{250, 315, 400, 500, 630, 800}, 30000, 30000},
        {{50, 63, 80, 100, 125, 160, 200}, 59990, 60000},
        {{2000, 2500, 3150, 4000, 5000, 6300, 8000, 1600}, 100, 24001},
    };
    for (std::size_t lanes : {2, 4}) {
        if (lanes > kelmo::analysis_detail::band_lanes()) continue;
        for (const auto& [centers, first, end] : cases) {
            for (std::size_t j = 0; j < centers.size(); j += lanes) {
                std::vector<ThirdOctaveBand> bands;
                for (std::size_t l = j; l < std::min(centers.size(), j + lanes); ++l)
                    bands.push_back(third_octave_band(fs, centers[l]));
                std::vector<std::vector<double>> got(lanes, std::vector<double>{1.0, 2.0});
                kelmo::analysis_detail::filter_bands_backwards(lanes, bands, response, first, end, got);
                for (std::size_t l = 0; l < bands.size(); ++l) {
                    std::vector<double> want;
                    filter_band_backwards(bands[l], response, first, end, want);
                    const std::string label =
                        fmt::format("{} Hz on {} lanes over [{}, {})", centers[j + l], lanes, first, end);
                    ASSERT_EQ(got[l].size(), want.size()) << label;
                    for (std::size_t i = first; i < want.size(); ++i)
                        ASSERT_EQ(std::memcmp(&got[l][i], &want[i], sizeof(double)), 0)
                            << label << " at " << i;
                }
            }
        }
    }
    // More bands than lanes, or more lanes than the processor's vectors hold, is a broken invariant.
    const std::vector<ThirdOctaveBand> three(3, third_octave_band(fs, 1000));
    std::vector<std::vector<double>> out(3);
    EXPECT_THROW(kelmo::analysis_detail::filter_bands_backwards(2, three, response, 0, 100, out),
                 std::invalid_argument);
    EXPECT_THROW(kelmo::analysis_detail::filter_bands_backwards(8, three, response, 0, 100, out),
                 std::invalid_argument);
}

// Gaussian draws from the project's generator (Box-Muller), so the tests are the same everywhere.
class Gaussian {
  public:
    explicit Gaussian(std::uint64_t seed) : rng_(kelmo::ChaCha8::from_seed(seed)) {}
    double next() {
        const double u1 = (static_cast<double>(rng_.next_u64() >> 11) + 1.0) * 0x1.0p-53;
        const double u2 = static_cast<double>(rng_.next_u64() >> 11) * 0x1.0p-53;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

  private:
    kelmo::ChaCha8 rng_;
};

// A 1 kHz tone decaying by 60 dB in t60, one second at 8 kHz, with white noise of the given RMS.
std::vector<double> decaying_tone(double t60, double noise_rms, std::uint64_t seed) {
    const double fs = 8000;
    Gaussian noise(seed);
    std::vector<double> a(8000);
    for (std::size_t k = 0; k < a.size(); ++k) {
        const double t = static_cast<double>(k) / fs;
        a[k] = std::exp(-kLn1000 * t / t60) * std::cos(2 * std::numbers::pi * 1000 * t) +
               noise_rms * noise.next();
    }
    return a;
}

TEST(BandDecayTimes, FitRangesThatEndLessThanTenDecibelsAboveTheNoiseAreLeftOut) {
    // The tone's band holds 0.5 energy per sample at the start; white noise of RMS s puts s^2 x 242 / 4000
    // (the band's noise bandwidth over the whole band) into it. The fit ranges end 10, 25 and 35 dB down.
    const double t60 = 0.5;
    auto noise_rms_below = [](double db) {
        return std::sqrt(0.5 * std::pow(10.0, -db / 10) / (242.0 / 4000));
    };
    struct Case {
        const char* name;
        double noise_rms;
        bool edt, t20, t30;
        std::uint64_t limited;
    };
    const Case cases[] = {
        {"clean", 0.0, true, true, true, 0},
        {"noise 60 dB down: every range ends 25 dB or more above it", noise_rms_below(60), true, true, true,
         0},
        {"noise 40 dB down: T30 ends 5 dB above it", noise_rms_below(40), true, true, false, 1},
        {"noise 30 dB down: T20 ends 5 dB above it, T30 below it", noise_rms_below(30), true, false, false,
         2},
    };
    const auto band = third_octave_band(8000, 1000);
    for (const auto& c : cases) {
        const auto a = decaying_tone(t60, c.noise_rms, 3);
        std::vector<double> b;
        filter_band_backwards(band, a, b);
        const auto times = band_decay_times(b, {.peak = 0,
                                                .usable = b.size(),
                                                .sample_rate_hz = 8000,
                                                .lengths = {.noise = 800, .shortest = 400}});
        EXPECT_EQ(times.noise_limited, c.limited) << c.name;
        const std::pair<double, bool> values[] = {{times.edt, c.edt}, {times.t20, c.t20}, {times.t30, c.t30}};
        for (auto [value, kept] : values) {
            if (kept) {
                EXPECT_NEAR(value, t60, 0.1 * t60) << c.name;
            } else {
                EXPECT_TRUE(std::isnan(value)) << c.name << ": " << value;
            }
        }
    }
}

TEST(BandDecayTimes, OnlyTheUsablePartAfterThePeakIsAnalysed) {
    const auto band = third_octave_band(8000, 1000);
    std::vector<double> b;
    filter_band_backwards(band, decaying_tone(0.5, 0.0, 3), b);
    const DecayLengths lengths{.noise = 800, .shortest = 400};
    // 399 usable samples after the peak are fewer than the shortest decay; a peak at the end of the usable
    // part leaves none.
    for (auto [usable, peak] : {std::pair<std::size_t, std::size_t>{499, 100}, {4000, 4000}, {4000, 5000}}) {
        const auto times =
            band_decay_times(b, {.peak = peak, .usable = usable, .sample_rate_hz = 8000, .lengths = lengths});
        EXPECT_TRUE(std::isnan(times.edt) && std::isnan(times.t20) && std::isnan(times.t30))
            << usable << " " << peak;
    }
    // The tone decays 60 dB per 0.5 s, so 0.5 s after the peak it still shows its slope.
    const auto times =
        band_decay_times(b, {.peak = 0, .usable = 4000, .sample_rate_hz = 8000, .lengths = lengths});
    EXPECT_NEAR(times.t20, 0.5, 0.05);
}

TEST(BandGroupDecayTimes, GiveEachBandTheBitsOfItsOwnFilterAndDecayOnEveryLaneWidth) {
    // A decaying tone in noise at 8 kHz, whose bands decay, stay in the noise or see nothing, and the same
    // with one sample not a number (the curves then hold NaNs): every band group of the width, with the
    // usable part ending inside the response, at its end or past it; a noise part as long as the decay; a
    // peak that leaves too short a decay or none.
    const double fs = 8000;
    const auto tone = decaying_tone(0.5, 1e-3, 7);
    std::vector<double> broken = tone;
    broken[3000] = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> centers{1000, 125, 2500, 800, 1250, 50, 3150};
    struct Case {
        std::size_t usable, peak;
        DecayLengths lengths;
    };
    const Case cases[] = {{4000, 0, {800, 400}},    {8000, 30, {800, 400}},  {9000, 10, {800, 400}},
                          {4000, 3700, {800, 400}}, {1200, 0, {2000, 400}},  {4000, 3800, {800, 400}},
                          {4000, 4000, {800, 400}}, {4000, 5000, {800, 400}}};
    for (std::size_t lanes : {2, 4}) {
        if (lanes > kelmo::analysis_detail::band_lanes()) continue;
        for (const auto& [usable, peak, lengths] : cases) {
            const kelmo::analysis_detail::DecayRange range{
                .peak = peak, .usable = usable, .sample_rate_hz = fs, .lengths = lengths};
            for (const std::vector<double>* response :
                 std::initializer_list<const std::vector<double>*>{&tone, &broken}) {
                const auto& a = *response;
                for (std::size_t j = 0; j < centers.size(); j += lanes) {
                    std::vector<ThirdOctaveBand> bands;
                    for (std::size_t l = j; l < std::min(centers.size(), j + lanes); ++l)
                        bands.push_back(third_octave_band(fs, centers[l]));
                    std::vector<std::vector<double>> curves(lanes);
                    std::vector<kelmo::analysis_detail::DecayTimes> got(bands.size());
                    kelmo::analysis_detail::band_group_decay_times(lanes, bands, a, range, curves, got);
                    for (std::size_t l = 0; l < bands.size(); ++l) {
                        std::vector<double> b;
                        filter_band_backwards(bands[l], a, peak, usable, b);
                        const auto want = band_decay_times(b, range);
                        const std::string label =
                            fmt::format("{} Hz on {} lanes, usable {} from {}{}", centers[j + l], lanes,
                                        usable, peak, response == &broken ? ", a NaN" : "");
                        EXPECT_EQ(got[l].noise_limited, want.noise_limited) << label;
                        for (auto [g, w] : {std::pair{got[l].edt, want.edt},
                                            {got[l].t20, want.t20},
                                            {got[l].t30, want.t30}})
                            EXPECT_EQ(std::memcmp(&g, &w, sizeof g), 0) << label << ": " << g << " vs " << w;
                    }
                }
            }
        }
    }
}

TEST(BandDecayTimes, EachBandReadsItsOwnDecayAtTheRigsRateWithTheDirectSoundAtTheCriticalDistance) {
    // Responses at 24 kHz whose bands decay each at its own time: band noise (white noise through the
    // band's own filter) under an envelope falling 60 dB per that band's T, with a direct sound about as
    // strong as the reverberant sound and, in one case, white noise 55 dB below each band's start (T30's
    // range then ends 20 dB above it). Over 24 responses the mean of each band's T20 and T30 must lie within
    // 5 % of its T, widened by 2.5 of ISO 3382-2's standard deviations of the mean. Two octaves apart, no
    // band's leakage into another reaches the fit ranges.
    const double fs = 24000;
    struct Band {
        double fc, t60;
    };
    const Band bands[] = {{250, 0.6}, {1000, 0.3}, {4000, 0.45}};
    struct Case {
        const char* name;
        double noise_rms;
    };
    const Case cases[] = {{"clean", 0.0}, {"noise 55 dB down", std::pow(10.0, -55.0 / 20)}};
    const std::size_t responses = 24, length = 24000, peak = 200;
    for (const auto& c : cases) {
        Gaussian draw(11);
        std::vector<std::vector<double>> t20(std::size(bands)), t30(std::size(bands));
        for (std::size_t r = 0; r < responses; ++r) {
            std::vector<double> h(length, 0.0);
            for (const auto& band : bands) {
                std::vector<double> white(length), noise;
                for (double& v : white) v = draw.next();
                filter_band_backwards(third_octave_band(fs, band.fc), white, noise);
                for (std::size_t k = peak; k < length; ++k)
                    h[k] += std::exp(-kLn1000 * static_cast<double>(k - peak) / fs / band.t60) * noise[k];
            }
            h[peak] += 20.0;
            for (double& v : h) v += c.noise_rms * draw.next();
            for (std::size_t b = 0; b < std::size(bands); ++b) {
                std::vector<double> out;
                filter_band_backwards(third_octave_band(fs, bands[b].fc), h, out);
                const auto times = band_decay_times(out, {.peak = peak,
                                                          .usable = length,
                                                          .sample_rate_hz = fs,
                                                          .lengths = {.noise = 2400, .shortest = 1200}});
                t20[b].push_back(times.t20);
                t30[b].push_back(times.t30);
            }
        }
        for (std::size_t b = 0; b < std::size(bands); ++b) {
            const double bt = bands[b].fc * (kR - 1 / kR) * bands[b].t60;
            const std::pair<const std::vector<double>*, double> measures[] = {
                {&t20[b], 0.88 * std::sqrt(1.19 / bt)}, {&t30[b], 0.55 * std::sqrt(1.15 / bt)}};
            for (const auto& [values, sd] : measures) {
                double sum = 0.0;
                for (double v : *values) {
                    ASSERT_TRUE(std::isfinite(v)) << c.name << " at " << bands[b].fc << " Hz";
                    sum += v;
                }
                const double n = static_cast<double>(values->size());
                EXPECT_NEAR(sum / n / bands[b].t60, 1.0, 0.05 + 2.5 * sd / std::sqrt(n))
                    << c.name << ", " << (values == &t20[b] ? "T20" : "T30") << " at " << bands[b].fc
                    << " Hz";
            }
        }
    }
}

// One sweep capture of a room seen by `channels` microphones: each hears a direct sound 20 dB above the
// start of its own diffuse tail (white noise under an envelope falling 60 dB per t60) and, when given,
// white noise that many dB below the tail's start. The sweep is 0.8 s, followed by 1.0 s of silence.
struct RoomCapture {
    double fs = 8000;
    std::vector<double> sweep;
    kelmo::Capture capture;
};

RoomCapture record_room(double t60, std::optional<double> noise_db, std::size_t channels,
                        std::uint64_t seed) {
    RoomCapture r;
    r.sweep = kelmo::generate_exponential_sweep(0.8, r.fs, 100, 3000, 0.0).value();
    const std::size_t frames = r.sweep.size() + 8000;
    const std::size_t direct_at = 40;
    r.capture.assign(frames, kelmo::Frame(channels, 0.0));
    Gaussian draw(seed);
    for (std::size_t c = 0; c < channels; ++c) {
        std::vector<double> h(frames, 0.0);
        for (std::size_t k = direct_at; k < frames; ++k)
            h[k] = std::exp(-kLn1000 * static_cast<double>(k - direct_at) / r.fs / t60) * draw.next();
        h[direct_at] += 10.0;
        if (noise_db)
            for (auto& v : h) v += std::pow(10.0, *noise_db / 20) * draw.next();
        const auto recorded = convolve(r.sweep, h, frames);
        for (std::size_t k = 0; k < frames; ++k) r.capture[k][c] = recorded[k];
    }
    return r;
}

struct DecayCase {
    double t60;
    std::optional<double> noise_db;
    std::uint64_t seed;
};

void PrintTo(const DecayCase& c, std::ostream* out) {
    *out << "T60 " << c.t60 << " s, noise " << (c.noise_db ? fmt::format("{} dB", *c.noise_db) : "none");
}

// Each room is a test of its own, so that the rooms are analysed side by side.
class ExponentialDecays : public ::testing::TestWithParam<DecayCase> {};

TEST_P(ExponentialDecays, GiveTheirDecayTimesOrNullWhereTheNoiseIsTooClose) {
    // Each band's decay times are judged by their mean over 16 microphones with independent tails: a single
    // tail scatters by itself in a narrow band (ISO 3382-2 puts the standard deviation of T20 at
    // 0.88 sqrt(1.19 / (B T)) for bandwidth B and decay time T, of T30 at 0.55 sqrt(1.15 / (B T)); EDT, with
    // half the range, scatters about twice as much as T20). A mean must lie within 10 % of the truth from
    // 250 Hz up, 15 % below, 20 % for EDT, widened by 2.5 standard deviations of the mean.
    // The noise rule: the fit ranges end 10, 25 and 35 dB below the tail's start, and must end 10 dB above
    // the noise: with noise 60 dB down everything is kept, with noise 40 dB down T30 is left out.
    const DecayCase& c = GetParam();
    const std::size_t channels = 16;
    const auto r = record_room(c.t60, c.noise_db, channels, c.seed);
    const auto analysis =
        kelmo::SweepAnalysis(
            r.sweep, {.sample_rate_hz = r.fs, .fmin_hz = 100, .fmax_hz = 3000, .stimulus_type = "sweep"})
            .room_acoustics({r.capture}, {.positions = 1, .repeats = 1, .channels = channels});
    const auto& rt = analysis.room.one_third_octave_rt;
    ASSERT_EQ(analysis.room.method, "regularized_sweep_deconvolution");
    ASSERT_EQ(rt.center_frequencies_hz.size(), 14u);  // 125 ... 2500 Hz
    const bool noisy = c.noise_db == -40.0;
    const std::string name =
        fmt::format("T60 {} s, noise {}", c.t60, c.noise_db ? fmt::format("{} dB", *c.noise_db) : "none");
    std::uint64_t nulls = 0;
    for (std::size_t j = 0; j < rt.center_frequencies_hz.size(); ++j) {
        const double fc = rt.center_frequencies_hz[j];
        const double bt = fc * (kR - 1 / kR) * c.t60;
        const double sd_t20 = 0.88 * std::sqrt(1.19 / bt);
        const double sd_t30 = 0.55 * std::sqrt(1.15 / bt);
        const double bound = fc >= 250 ? 0.10 : 0.15;
        struct Measure {
            const char* name;
            const kelmo::Matrix* values;
            double bound, sd;
            bool kept;
        };
        const Measure measures[] = {{"EDT", &rt.edt_s, 0.20, 2 * sd_t20, true},
                                    {"T20", &rt.t20_s, bound, sd_t20, true},
                                    {"T30", &rt.t30_s, bound, sd_t30, !noisy}};
        for (const auto& m : measures) {
            double sum = 0.0;
            std::size_t count = 0;
            for (const auto& row : *m.values) {
                const double v = row[j];
                if (!std::isfinite(v)) {
                    ++nulls;
                    continue;
                }
                sum += v;
                ++count;
                // A single value may scatter, but not to twice the truth while the band is wide enough
                // for the decay (B T of 16 or more). Where the range ends 10 to 15 dB above noise, the
                // noise compensation's own error can exceed that (see the report of the noise case).
                if (!noisy && m.values != &rt.edt_s && bt >= 16) {
                    EXPECT_LT(v, 2 * c.t60) << name << ", " << m.name << " at " << fc << " Hz";
                }
            }
            if (!m.kept) {
                // The rule may keep a stray value whose noise estimate came out low, but not many.
                EXPECT_LE(count, 2u) << name << ", " << m.name << " at " << fc << " Hz";
                continue;
            }
            // Kept ranges: a noisy capture's low, narrow bands lose values to the rule. Where the band is
            // too narrow for the decay as well (B T below 16), what the rule keeps of the T20 range
            // ending 15 dB above the noise is not judged: the noise estimate of 100 ms of such a band
            // scatters by several dB, and the compensation with it.
            ASSERT_GE(count, !noisy     ? channels
                             : fc < 250 ? channels / 8
                                        : channels / 4)
                << name << ", " << m.name << " at " << fc << " Hz";
            if (noisy && bt < 16 && m.values == &rt.t20_s) continue;
            const double mean = sum / static_cast<double>(count);
            const double allowed = m.bound + 2.5 * m.sd / std::sqrt(static_cast<double>(count));
            EXPECT_NEAR(mean / c.t60, 1.0, allowed) << name << ", " << m.name << " at " << fc << " Hz";
        }
    }
    EXPECT_EQ(analysis.noise_limited_decay_times, nulls) << name;
}

const DecayCase kDecayCases[] = {{0.3, {}, 101},    {0.5, {}, 102},    {1.0, {}, 103},
                                 {0.3, -60.0, 104}, {0.5, -60.0, 105}, {1.0, -60.0, 106},
                                 {0.3, -40.0, 107}, {0.5, -40.0, 108}, {1.0, -40.0, 109}};

INSTANTIATE_TEST_SUITE_P(RoomAcoustics, ExponentialDecays, ::testing::ValuesIn(kDecayCases),
                         [](const ::testing::TestParamInfo<DecayCase>& info) {
                             std::string name = fmt::format(
                                 "T60_{}ms_noise_{}", std::lround(info.param.t60 * 1000),
                                 info.param.noise_db ? fmt::format("{}dB", std::lround(-*info.param.noise_db))
                                                     : "none");
                             return name;
                         });

TEST(RoomAcousticsSummary, NamesTheMethodAndCountsTheDecayTimesTheNoiseRuleLeftOut) {
    kelmo::RoomAcousticsAnalysis analysis;
    analysis.room.method = "regularized_sweep_deconvolution";
    EXPECT_EQ(kelmo::room_acoustics_summary(analysis), "regularized_sweep_deconvolution");
    analysis.noise_limited_decay_times = 3;
    EXPECT_EQ(
        kelmo::room_acoustics_summary(analysis),
        "regularized_sweep_deconvolution; 3 decay time(s) left out: fit range ends less than 10 dB above "
        "the band noise");
}

}  // namespace
