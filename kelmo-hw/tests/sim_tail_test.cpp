// The simulated room's diffuse tail: one room drawn from its seed, heard at each microphone's place with the
// spatial coherence of a diffuse field, and played by its convolution exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "kelmo/core/fft_utils.hpp"
#include "kelmo/hw/sim_room.hpp"

namespace kelmo::hw {
namespace {

TEST(SimulatedTail, MicrophonesHearItWithTheCoherenceOfADiffuseFieldAtOneHeightAndAcrossHeights) {
    // Averaged over rooms and over a band, the normalised cross-spectrum of the tails at two points a
    // distance d apart is sin(kd) / (kd), d in three dimensions: beside each other at one height, above each
    // other 30 mm apart, and both.
    SimRoom room;
    const double rate = 24000.0;
    const std::vector<SimPoint> points = {
        {0.0, 0.0, 0.02}, {0.025, 0.0, 0.02}, {0.0, 0.0, 0.05}, {0.0375, 0.0375, 0.05}, {-0.075, 0.0, 0.02}};
    const std::size_t n = 32768;
    struct Band {
        double low, high;
        std::vector<Complex> cross;
        std::vector<double> power;
    };
    std::vector<Band> bands = {{900.0, 1100.0, {}, {}}, {3600.0, 4400.0, {}, {}}};
    for (auto& band : bands) {
        band.cross.assign(points.size(), Complex{});
        band.power.assign(points.size(), 0.0);
    }
    for (std::uint64_t seed = 1; seed <= 24; ++seed) {
        room.room_seed = seed;
        const SimDiffuseTail tail(room, sim_tail_reflections(room), points, rate);
        std::vector<ComplexVector> spectra;
        for (std::size_t mic = 0; mic < points.size(); ++mic)
            spectra.push_back(fft_real(tail.response(mic), n));
        for (auto& band : bands)
            for (auto bin = static_cast<std::size_t>(band.low * n / rate); bin * rate / n <= band.high; ++bin)
                for (std::size_t mic = 0; mic < points.size(); ++mic) {
                    band.cross[mic] += spectra[0][bin] * std::conj(spectra[mic][bin]);
                    band.power[mic] += std::norm(spectra[mic][bin]);
                }
    }
    for (const auto& band : bands) {
        const double k = 2.0 * std::numbers::pi * 0.5 * (band.low + band.high) / room.speed_of_sound_m_s;
        for (std::size_t mic = 1; mic < points.size(); ++mic) {
            const SimPoint& a = points[0];
            const SimPoint& b = points[mic];
            const double kd = k * std::hypot(a.x_m - b.x_m, a.y_m - b.y_m, a.z_m - b.z_m);
            const double coherence = band.cross[mic].real() / std::sqrt(band.power[0] * band.power[mic]);
            EXPECT_NEAR(coherence, std::sin(kd) / kd, 0.08) << band.low << " Hz, point " << mic;
        }
    }
}

TEST(SimulatedTail, OneSeedIsOneRoomAndAnotherSeedAnother) {
    SimRoom room;
    const std::vector<SimPoint> one = {{0.0125, 0.0375, 0.02}};
    room.room_seed = 7;
    const auto reflections = sim_tail_reflections(room);
    room.room_seed = 8;
    const auto others = sim_tail_reflections(room);
    room.room_seed = 7;
    const SimDiffuseTail first(room, reflections, one, 24000.0),
        again(room, sim_tail_reflections(room), one, 24000.0), other(room, others, one, 24000.0);
    EXPECT_EQ(first.response(0), again.response(0));
    EXPECT_EQ(first.start_s(), again.start_s());
    double together = 0.0, apart = 0.0;
    for (std::size_t t = 0; t < std::min(first.response(0).size(), other.response(0).size()); ++t) {
        together += first.response(0)[t] * first.response(0)[t];
        apart += first.response(0)[t] * other.response(0)[t];
    }
    EXPECT_LT(std::abs(apart), 0.1 * together);
}

TEST(SimulatedTail, ItsReflectionsKeepTheirTimesFromTheEmissionWhereverTheMicrophoneIs) {
    // The first reflection passes the floor under the array's centre the tail's onset after the direct sound
    // gets there, and reaches a point x early by u . x / c: where the point is moves it by no more than the
    // point's distance over the speed of sound, whatever the array's direct sound does.
    SimRoom room;
    const auto reflections = sim_tail_reflections(room);
    ASSERT_FALSE(reflections.empty());
    EXPECT_NEAR(reflections.front().arrival_s, sim_direct_delay_s(room, SimPoint{}) + room.tail_onset_s,
                0.5e-3 + 1e-12);
    const double rate = 24000.0;
    for (const SimPoint& x :
         {SimPoint{0.0, 0.0, 0.0}, SimPoint{0.0375, -0.0125, 0.05}, SimPoint{0.0, 0.0, 0.3}}) {
        const SimDiffuseTail tail(room, reflections, {x}, rate);
        const SimPoint& u = reflections.front().direction;
        const double expected = reflections.front().arrival_s -
                                (u.x_m * x.x_m + u.y_m * x.y_m + u.z_m * x.z_m) / room.speed_of_sound_m_s;
        // Where the first reflection's band-limited pulse lies: the first sample holding half of it.
        const auto& h = tail.response(0);
        const double size = std::abs(reflections.front().gain) * std::sqrt(rate);
        std::size_t first = 0;
        while (first < h.size() && std::abs(h[first]) < 0.5 * size) ++first;
        const double heard = tail.start_s() + (static_cast<double>(first) - SimDiffuseTail::kLead) / rate;
        EXPECT_LE(tail.start_s(), expected + 1e-12);
        EXPECT_NEAR(heard, expected, 1.5 / rate) << x.z_m;
    }
}

TEST(SimulatedTail, PlaysItsResponsesWithoutDelayInBlocksOfAnyLength) {
    // The block convolution against the plain sum, fed in uneven pieces across many of its blocks.
    SimRoom room;
    room.decay_time_s = 0.03;
    room.room_seed = 3;
    SimDiffuseTail tail(room, sim_tail_reflections(room), {{0.0, 0.0, 0.02}, {0.05, -0.02, 0.05}}, 24000.0);
    std::mt19937_64 rng(11);
    std::normal_distribution<double> normal;
    std::vector<double> feed(3000);
    for (double& x : feed) x = normal(rng);
    std::vector<std::vector<double>> played(2, std::vector<double>(feed.size(), 0.0));
    std::size_t done = 0;
    for (std::size_t piece : {1, 7, 128, 300, 129, 5, 1000}) {
        std::vector<std::vector<double>> part(2, std::vector<double>(piece, 0.0));
        tail.process(std::span<const double>(feed).subspan(done, piece), part);
        for (std::size_t mic = 0; mic < 2; ++mic)
            std::copy(part[mic].begin(), part[mic].end(), played[mic].begin() + done);
        done += piece;
    }
    ASSERT_LE(done, feed.size());
    for (std::size_t mic = 0; mic < 2; ++mic) {
        const auto& h = tail.response(mic);
        double worst = 0.0, size = 0.0;
        for (std::size_t n = 0; n < done; ++n) {
            double sum = 0.0;
            for (std::size_t t = 0; t < h.size() && t <= n; ++t) sum += h[t] * feed[n - t];
            worst = std::max(worst, std::abs(played[mic][n] - sum));
            size = std::max(size, std::abs(sum));
        }
        EXPECT_LT(worst, 1e-12 * size) << mic;
    }
}

}  // namespace
}  // namespace kelmo::hw
