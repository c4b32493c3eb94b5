// The simulated room's diffuse tail: a new draw for every capture, heard at each microphone with the
// spatial coherence of a diffuse field, and played by its convolution exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "kelmo/core/fft_utils.hpp"
#include "kelmo/hw/sim_room.hpp"

namespace kelmo::hw {
namespace {

TEST(SimulatedTail, MicrophonesHearItWithTheCoherenceOfADiffuseField) {
    // Averaged over draws and over a band, the normalised cross-spectrum of two microphones' tails a
    // distance d apart is sin(kd) / (kd).
    SimRoom room;
    const double rate = 24000.0;
    const std::vector<std::pair<double, double>> line = {
        {0.0, 0.0}, {0.025, 0.0}, {0.0, 0.05}, {-0.075, 0.0}};
    const std::size_t n = 32768;
    struct Band {
        double low, high;
        std::vector<Complex> cross;
        std::vector<double> power;
    };
    std::vector<Band> bands = {{900.0, 1100.0, {}, {}}, {3600.0, 4400.0, {}, {}}};
    for (auto& band : bands) {
        band.cross.assign(line.size(), Complex{});
        band.power.assign(line.size(), 0.0);
    }
    for (std::uint64_t seed = 1; seed <= 24; ++seed) {
        const SimDiffuseTail tail(room, line, rate, seed);
        std::vector<ComplexVector> spectra;
        for (std::size_t mic = 0; mic < line.size(); ++mic)
            spectra.push_back(fft_real(tail.response(mic), n));
        for (auto& band : bands)
            for (auto bin = static_cast<std::size_t>(band.low * n / rate); bin * rate / n <= band.high; ++bin)
                for (std::size_t mic = 0; mic < line.size(); ++mic) {
                    band.cross[mic] += spectra[0][bin] * std::conj(spectra[mic][bin]);
                    band.power[mic] += std::norm(spectra[mic][bin]);
                }
    }
    for (const auto& band : bands) {
        const double k = 2.0 * std::numbers::pi * 0.5 * (band.low + band.high) / room.speed_of_sound_m_s;
        for (std::size_t mic = 1; mic < line.size(); ++mic) {
            const double kd = k * std::hypot(line[mic].first, line[mic].second);
            const double coherence = band.cross[mic].real() / std::sqrt(band.power[0] * band.power[mic]);
            EXPECT_NEAR(coherence, std::sin(kd) / kd, 0.08) << band.low << " Hz, microphone " << mic;
        }
    }
}

TEST(SimulatedTail, EverySeedDrawsATailOfItsOwn) {
    SimRoom room;
    const std::vector<std::pair<double, double>> one = {{0.0125, 0.0375}};
    const SimDiffuseTail first(room, one, 24000.0, 7), again(room, one, 24000.0, 7),
        other(room, one, 24000.0, 8);
    EXPECT_EQ(first.response(0), again.response(0));
    double together = 0.0, apart = 0.0;
    for (std::size_t t = 0; t < first.response(0).size(); ++t) {
        together += first.response(0)[t] * first.response(0)[t];
        apart += first.response(0)[t] * other.response(0)[t];
    }
    EXPECT_LT(std::abs(apart), 0.1 * together);
}

TEST(SimulatedTail, PlaysItsResponsesWithoutDelayInBlocksOfAnyLength) {
    // The block convolution against the plain sum, fed in uneven pieces across many of its blocks.
    SimRoom room;
    room.decay_time_s = 0.03;
    const std::vector<std::pair<double, double>> two = {{0.0, 0.0}, {0.05, -0.02}};
    SimDiffuseTail tail(room, two, 24000.0, 3);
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
