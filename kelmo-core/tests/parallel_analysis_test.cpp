// The analysis on a pool of workers gives exactly the numbers of one worker: every golden case, through the
// pipeline and through the public steps a measurement calls.

#include <gtest/gtest.h>

#include <cstring>

#include "analysis_test_files.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/calibration.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/pressure.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/synthetic.hpp"
#include "kelmo/core/worker_pool.hpp"

namespace {

// Equal bit for bit, NaN payloads and the sign of zero included.
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class Rows>
void expect_same_bits(const Rows& serial, const Rows& parallel, const std::string& what) {
    ASSERT_EQ(serial.size(), parallel.size()) << what;
    for (std::size_t i = 0; i < serial.size(); ++i) {
        ASSERT_EQ(serial[i].size(), parallel[i].size()) << what << " row " << i;
        for (std::size_t j = 0; j < serial[i].size(); ++j) {
            const auto s = serial[i][j], p = parallel[i][j];
            if constexpr (std::is_same_v<std::decay_t<decltype(s)>, double>) {
                EXPECT_TRUE(same_bits(s, p)) << what << " [" << i << "][" << j << "]: " << s << " vs " << p;
            } else {
                EXPECT_TRUE(same_bits(s.real(), p.real()) && same_bits(s.imag(), p.imag()))
                    << what << " [" << i << "][" << j << "]";
            }
        }
    }
}

using OneRow = std::vector<std::vector<double>>;

std::vector<kelmo::SyntheticCase> shipped_cases() {
    std::vector<kelmo::SyntheticCase> cases;
    const auto files = kelmo::discover_case_files(KELMO_SOURCE_DIR).value();
    for (const auto& file : files) cases.push_back(kelmo::read_case(file).value());
    return cases;
}

TEST(ParallelAnalysis, ThePipelineOnFourWorkersWritesThePayloadOfOne) {
    kelmo::WorkerPool one(1);
    kelmo::WorkerPool four(4);
    const auto cases = shipped_cases();
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto serial = kelmo::run_synthetic_pipeline(c, one);
        const auto parallel = kelmo::run_synthetic_pipeline(c, four);
        ASSERT_TRUE(serial && parallel) << c.case_name;
        // The written form prints every number to its shortest round trip: equal texts are equal numbers.
        EXPECT_EQ(kelmo::json::write_compact(*serial), kelmo::json::write_compact(*parallel)) << c.case_name;
        expect_same_bits(serial->pressures.real, parallel->pressures.real, c.case_name + " pressures");
        expect_same_bits(serial->room_acoustics.one_third_octave_rt.t30_s,
                         parallel->room_acoustics.one_third_octave_rt.t30_s, c.case_name + " T30");
    }
}

TEST(ParallelAnalysis, TheMeasurementStepsOnFourWorkersGiveTheNumbersOfOne) {
    kelmo::WorkerPool one(1);
    kelmo::WorkerPool four(4);
    for (const auto& c : shipped_cases()) {
        const auto profile = kelmo::measurement_profile(c.config.profile).value();
        const std::uint64_t P = c.config.measurement_z_mm.size(), R = c.config.repeats_per_pos,
                            C = profile.num_array_channels;
        const double fs = c.config.fs;
        const std::string name = c.case_name;

        const auto serial = kelmo::signal_align(c.raw, profile.ref_channel, one);
        const auto parallel = kelmo::signal_align(c.raw, profile.ref_channel, four);
        ASSERT_EQ(serial.captures.size(), parallel.captures.size()) << name;
        for (std::size_t i = 0; i < serial.captures.size(); ++i)
            expect_same_bits(serial.captures[i], parallel.captures[i], name + " aligned capture");
        expect_same_bits(OneRow{serial.lags}, OneRow{parallel.lags}, name + " lags");
        const auto& aligned = serial.captures;

        const auto axis =
            kelmo::target_frequency_axis(aligned[0].size(), fs, c.config.f0, c.config.f1, 10.0).value();
        std::vector<std::vector<kelmo::Complex>> calibration;
        for (const auto& row : c.scomplex) {
            calibration.emplace_back();
            for (const auto& v : row) calibration.back().emplace_back(v.real, v.imag);
        }
        const auto sensitivity =
            kelmo::interpolate_scomplex(c.calibration_frequencies_hz, calibration, axis.frequencies_hz, C)
                .value();
        expect_same_bits(
            kelmo::compute_pressure_spectrum(aligned, P, R, C, fs, axis.bins, sensitivity, one).value(),
            kelmo::compute_pressure_spectrum(aligned, P, R, C, fs, axis.bins, sensitivity, four).value(),
            name + " pressures");

        const auto centers = kelmo::one_third_octave_centers(c.config.f0, c.config.f1, fs);
        const auto quality = [&](kelmo::WorkerPool& pool) {
            return kelmo::compute_reference_quality(aligned, profile.ref_channel, c.stimulus, fs, centers,
                                                    c.config.stimulus_type, c.config.f0, c.config.f1, P, R,
                                                    pool);
        };
        expect_same_bits(quality(one).snr_db, quality(four).snr_db, name + " reference SNR");

        const auto room = [&](kelmo::WorkerPool& pool) {
            return kelmo::compute_room_acoustics(aligned, c.stimulus, fs, c.config.f0, c.config.f1, P, R, C,
                                                 c.config.stimulus_type, pool);
        };
        const auto room_one = room(one), room_four = room(four);
        expect_same_bits(OneRow{room_one.drr_db}, OneRow{room_four.drr_db}, name + " DRR");
        expect_same_bits(room_one.one_third_octave_rt.edt_s, room_four.one_third_octave_rt.edt_s,
                         name + " EDT");
    }
}

TEST(ParallelAnalysis, ABrokenInvariantInATaskReachesTheCaller) {
    // The second capture's frames are too narrow for the array channels: the row that reads them throws on
    // whichever worker takes it.
    const kelmo::Capture wide(64, kelmo::Frame(2, 1.0));
    const kelmo::Capture narrow(64, kelmo::Frame(1, 1.0));
    std::vector<double> stimulus(32, 0.0);
    stimulus[3] = 1.0;
    kelmo::WorkerPool four(4);
    EXPECT_THROW(
        kelmo::compute_room_acoustics({wide, narrow}, stimulus, 8000, 100, 3000, 1, 2, 2, "sweep", four),
        std::out_of_range);
}

}  // namespace
