// The analysis on a pool of workers gives exactly the numbers of one worker: every golden case, through the
// pipeline and through the public steps a measurement calls.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "analysis_test_files.hpp"
#include "golden_case_sensitivity.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/core/calibration.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/pressure.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/synthetic.hpp"
#include "kelmo/core/worker_pool.hpp"

namespace {

// Equal bit for bit, NaN payloads and the sign of zero included.
bool same_bits(double a, double b) {
    // The built-in == would fail in both directions here: it takes +0.0 and -0.0 as equal, and a
    // NaN as different from itself.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Compares two tables of rows whose elements are either double or a complex type. A failed ASSERT
// leaves only this helper, so the calling test carries on with its next step.
template <class Rows>
void expect_same_bits(const Rows& serial, const Rows& parallel, const std::string& what) {
    ASSERT_EQ(serial.size(), parallel.size()) << what;
    for (std::size_t i = 0; i < serial.size(); ++i) {
        // The row lengths must agree before the inner loop, which indexes both rows by the length
        // of the serial one.
        ASSERT_EQ(serial[i].size(), parallel[i].size()) << what << " row " << i;
        for (std::size_t j = 0; j < serial[i].size(); ++j) {
            const auto s = serial[i][j], p = parallel[i][j];
            // The choice has to be made at compile time, since a double has no real() or imag()
            // and the other branch would not compile for it. decay_t removes the const of the
            // local copy so that the type can match double.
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

// Reads all case files again on each call and returns them by value, so a test may alter its
// copies without affecting another test.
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
    // Without this, an empty case list would let the loop below pass without checking anything.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto serial = kelmo::run_synthetic_pipeline(c, one);
        const auto parallel = kelmo::run_synthetic_pipeline(c, four);
        // Both results are dereferenced below, so a failed run has to end the test here.
        ASSERT_TRUE(serial && parallel) << c.case_name;
        // The written form prints every number to its shortest round trip: equal texts are equal numbers.
        EXPECT_EQ(kelmo::json::write_compact(*serial), kelmo::json::write_compact(*parallel)) << c.case_name;
        // The text comparison above covers the whole payload but shows only that two long texts
        // differ. These two checks name the row and column of a difference in the pressures and
        // the T30 values.
        expect_same_bits(serial->pressures.real, parallel->pressures.real, c.case_name + " pressures");
        expect_same_bits(serial->room_acoustics.one_third_octave_rt.t30_s,
                         parallel->room_acoustics.one_third_octave_rt.t30_s, c.case_name + " T30");
    }
}

// Runs the steps in the order of a measurement: alignment, frequency axis, sensitivity, pressures,
// reference quality and room acoustics. Each step that takes a pool runs once on one worker and
// once on four, and the two results must agree bit for bit.
TEST(ParallelAnalysis, TheMeasurementStepsOnFourWorkersGiveTheNumbersOfOne) {
    kelmo::WorkerPool one(1);
    kelmo::WorkerPool four(4);
    for (const auto& c : shipped_cases()) {
        const auto profile = kelmo::measurement_profile(c.config.profile).value();
        const std::uint64_t P = c.config.measurement_z_mm.size(), R = c.config.repeats_per_pos,
                            C = profile.num_array_channels;
        const double fs = c.config.fs;
        const std::string name = c.case_name;
        const kelmo::CaptureLayout layout{.positions = P, .repeats = R, .channels = C};
        const kelmo::SweepSettings sweep{.sample_rate_hz = fs,
                                         .fmin_hz = c.config.f0,
                                         .fmax_hz = c.config.f1,
                                         .stimulus_type = c.config.stimulus_type};

        const auto serial = kelmo::signal_align(c.raw, profile.ref_channel, one);
        const auto parallel = kelmo::signal_align(c.raw, profile.ref_channel, four);
        ASSERT_EQ(serial.captures.size(), parallel.captures.size()) << name;
        for (std::size_t i = 0; i < serial.captures.size(); ++i)
            expect_same_bits(serial.captures[i], parallel.captures[i], name + " aligned capture");
        // Lags are a flat list, so each is wrapped as a table of one row to fit expect_same_bits.
        expect_same_bits(OneRow{serial.lags}, OneRow{parallel.lags}, name + " lags");
        // From here on both pools work on the serially aligned captures. A mismatch in a later
        // step therefore belongs to that step and not to the alignment.
        const auto& aligned = serial.captures;

        const auto axis =
            kelmo::target_frequency_axis(aligned[0].size(), fs,
                                         {.fmin_hz = c.config.f0, .fmax_hz = c.config.f1, .step_hz = 10.0})
                .value();
        const auto sensitivity = kelmo::testing::case_sensitivity(c, axis.frequencies_hz, C);
        expect_same_bits(
            kelmo::compute_pressure_spectrum(aligned, layout, fs, axis.bins, sensitivity, one).value(),
            kelmo::compute_pressure_spectrum(aligned, layout, fs, axis.bins, sensitivity, four).value(),
            name + " pressures");

        const auto centers = kelmo::one_third_octave_centers(sweep);
        // Builds a new SweepAnalysis on every call, so the four-worker run cannot reuse a stimulus
        // transform made by the one-worker run. The room lambda below does the same.
        const auto quality = [&](kelmo::WorkerPool& pool) {
            return kelmo::SweepAnalysis(c.stimulus, sweep)
                .reference_quality(aligned, profile.ref_channel, centers, layout, pool);
        };
        expect_same_bits(quality(one).snr_db, quality(four).snr_db, name + " reference SNR");

        const auto room = [&](kelmo::WorkerPool& pool) {
            return kelmo::SweepAnalysis(c.stimulus, sweep).room_acoustics(aligned, layout, pool).room;
        };
        const auto room_one = room(one), room_four = room(four);
        expect_same_bits(OneRow{room_one.drr_db}, OneRow{room_four.drr_db}, name + " DRR");
        expect_same_bits(room_one.one_third_octave_rt.edt_s, room_four.one_third_octave_rt.edt_s,
                         name + " EDT");
    }
}

// The transform lengths the deconvolution of the first `count` captures takes.
std::size_t deconvolution_lengths(const std::vector<kelmo::Capture>& aligned, std::size_t count,
                                  std::size_t stimulus) {
    // A set, because captures that lead to the same transform length share one stimulus transform.
    // With a stimulus of 500 samples, captures of 1000 and 3000 samples need 1499 and 3499 points,
    // which go to 2048 and 4096 and count as two lengths.
    std::set<std::uint64_t> lengths;
    for (std::size_t i = 0; i < count; ++i)
        lengths.insert(kelmo::next_pow2(aligned[i].size() + stimulus - 1));
    return lengths.size();
}

// Runs both analysis steps on separate SweepAnalysis objects and then on a shared one. The results
// must be the same, and the shared run must do fewer transforms by exactly the number of stimulus
// transforms it can reuse.
TEST(SweepAnalysis, BothStepsFromOneStimulusTransformGiveTheNumbersOfEachStepAlone) {
    kelmo::WorkerPool one(1);
    kelmo::WorkerPool four(4);
    struct Variant {
        kelmo::SyntheticCase c;
        std::string name;
    };
    std::vector<Variant> variants;
    for (auto& c : shipped_cases()) {
        // Copied out first, because c is moved from below while the name is still needed to build
        // the variant's label.
        std::string name = c.case_name;
        // Stores a copy, so cutting the last capture below changes only the second variant.
        variants.push_back({c, name});
        // The last capture cut short enough to need a shorter transform than the others.
        if (name == "sweep_4x4_three_repeats") {
            c.raw.back().resize(2000);
            variants.push_back({std::move(c), name + " with a short last capture"});
        }
    }
    // One entry per shipped case plus the shortened copy. Adding a case, or renaming the one that
    // gets shortened, changes this count.
    ASSERT_EQ(variants.size(), 8u);
    for (auto& [c, name] : variants) {
        const auto profile = kelmo::measurement_profile(c.config.profile).value();
        const std::uint64_t P = c.config.measurement_z_mm.size(), R = c.config.repeats_per_pos,
                            C = profile.num_array_channels;
        const double fs = c.config.fs, f0 = c.config.f0, f1 = c.config.f1;
        const std::string& type = c.config.stimulus_type;
        const kelmo::CaptureLayout layout{.positions = P, .repeats = R, .channels = C};
        const kelmo::SweepSettings settings{
            .sample_rate_hz = fs, .fmin_hz = f0, .fmax_hz = f1, .stimulus_type = type};
        // Aligned once and before the counter is read, so transforms made by the alignment do not
        // enter the counts below.
        const auto aligned = kelmo::signal_align(c.raw, profile.ref_channel, one).captures;
        const auto centers = kelmo::one_third_octave_centers(settings);
        for (kelmo::WorkerPool* pool : {&one, &four}) {
            const auto what = name + " on " + std::to_string(pool->size()) + " worker(s)";
            // The counter is a running total, so only differences mean anything. Any transform
            // added between this reading and the last one would upset the equality checked below.
            const std::uint64_t start = kelmo::fft_transforms_done();
            const auto quality_alone =
                kelmo::SweepAnalysis(c.stimulus, settings)
                    .reference_quality(aligned, profile.ref_channel, centers, layout, *pool);
            const auto room_alone =
                kelmo::SweepAnalysis(c.stimulus, settings).room_acoustics(aligned, layout, *pool);
            const std::uint64_t alone = kelmo::fft_transforms_done() - start;

            kelmo::SweepAnalysis sweep(c.stimulus, settings);
            const auto quality =
                sweep.reference_quality(aligned, profile.ref_channel, centers, layout, *pool);
            const auto room = sweep.room_acoustics(aligned, layout, *pool);
            // Takes off both the starting value and the separate runs. With readings of 100, 140
            // and 179, alone is 40 and shared is 39, which means one transform was saved.
            const std::uint64_t shared = kelmo::fft_transforms_done() - start - alone;

            EXPECT_EQ(kelmo::json::write_compact(quality), kelmo::json::write_compact(quality_alone)) << what;
            EXPECT_EQ(kelmo::json::write_compact(room.room), kelmo::json::write_compact(room_alone.room))
                << what;
            expect_same_bits(quality.snr_db, quality_alone.snr_db, what + " reference SNR");
            expect_same_bits(room.room.one_third_octave_rt.t30_s, room_alone.room.one_third_octave_rt.t30_s,
                             what + " T30");
            EXPECT_EQ(room.noise_limited_decay_times, room_alone.noise_limited_decay_times) << what;
            // The second step reuses the stimulus's transform at every length the first one made.
            const bool is_sweep = kelmo::ascii_lower(type) == "sweep";
            // Only a sweep stimulus is expected to save anything, whatever the letter case of its
            // type. P x R is the number of captures the layout covers, and each distinct length
            // among them saves one transform.
            const std::size_t saved = is_sweep ? deconvolution_lengths(aligned, P * R, c.stimulus.size()) : 0;
            EXPECT_EQ(shared, alone - saved) << what;
            if (name.ends_with("short last capture")) {
                // One length for the full captures and one for the cut one. This makes sure the
                // cut really crosses a power of two; otherwise the variant would test nothing new.
                EXPECT_EQ(saved, 2u) << what;
            }
        }
    }
}

TEST(ParallelAnalysis, ABrokenInvariantInATaskReachesTheCaller) {
    // The second capture's frames are too narrow for the array channels: the row that reads them throws on
    // whichever worker takes it.
    const kelmo::Capture wide(64, kelmo::Frame(2, 1.0));
    // One value per frame where the layout below asks for two channels. The number of captures
    // does match the layout, one position by two repeats, so the width is the only mismatch.
    const kelmo::Capture narrow(64, kelmo::Frame(1, 1.0));
    std::vector<double> stimulus(32, 0.0);
    stimulus[3] = 1.0;
    kelmo::WorkerPool four(4);
    // An exception that escapes a thread's own function ends the program, so the pool has to carry
    // it back to the caller. The exact type is checked as well, which shows that it arrives
    // unchanged.
    EXPECT_THROW(
        kelmo::SweepAnalysis(
            stimulus, {.sample_rate_hz = 8000, .fmin_hz = 100, .fmax_hz = 3000, .stimulus_type = "sweep"})
            .room_acoustics({wide, narrow}, {.positions = 1, .repeats = 2, .channels = 2}, four)
            .room,
        std::out_of_range);
}

}  // namespace
