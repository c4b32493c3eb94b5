// A result analysed position by position gives the numbers of the whole-result steps, bit for bit: every
// golden case (sweeps and pink noise, repeats, captures of uneven lengths), with each position's rows made
// as it comes or all at the end, on one worker and on four; what the whole-result steps refuse it refuses.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "analysis_test_files.hpp"
#include "golden_case_sensitivity.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/pressure.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/result_analysis.hpp"
#include "kelmo/core/synthetic.hpp"

namespace {

// Runs the same captures through two routes and compares what comes out. The reference route
// aligns all captures at once, then computes pressures, reference quality and room acoustics from
// that one alignment; the other feeds a ResultAnalysis one position at a time and reads its
// results at the end. CaseSetup derives the layout, sweep and band centres that both routes share.
// In the position route the order matters: position 0 is aligned first, the pressure grid is set
// next, and rows are made only for positions already aligned. The last two tests turn to bad
// input, where the two routes must agree on the error text.
bool same_bits(double a, double b) {
    // Comparing bytes lets a NaN match a NaN of the same bits, which == would reject, and tells
    // 0.0 from -0.0, which == would accept.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The sizes are asserted before the elements are read, because a shorter `parts` would be indexed
// past its end. A failed ASSERT leaves only this helper, so the calling test goes on to its next
// comparison.
void expect_same_rows(const std::vector<std::vector<double>>& whole,
                      const std::vector<std::vector<double>>& parts, const std::string& what) {
    ASSERT_EQ(whole.size(), parts.size()) << what;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(whole[i].size(), parts[i].size()) << what << " row " << i;
        for (std::size_t j = 0; j < whole[i].size(); ++j)
            EXPECT_TRUE(same_bits(whole[i][j], parts[i][j]))
                << what << " [" << i << "][" << j << "]: " << whole[i][j] << " vs " << parts[i][j];
    }
}

// Real and imaginary parts are compared separately by their bits, so a NaN or a signed zero in
// either part counts as it does for plain rows.
void expect_same_pressure(const std::vector<std::vector<kelmo::Complex>>& whole,
                          const std::vector<std::vector<kelmo::Complex>>& parts, const std::string& what) {
    ASSERT_EQ(whole.size(), parts.size()) << what;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(whole[i].size(), parts[i].size()) << what << " row " << i;
        for (std::size_t j = 0; j < whole[i].size(); ++j)
            EXPECT_TRUE(same_bits(whole[i][j].real(), parts[i][j].real()) &&
                        same_bits(whole[i][j].imag(), parts[i][j].imag()))
                << what << " [" << i << "][" << j << "]";
    }
}

// Every channel of every aligned capture and the lags.
void expect_same_alignment(const kelmo::ChannelAlignment& whole, const kelmo::ChannelAlignment& parts,
                           const std::string& what) {
    ASSERT_EQ(whole.captures(), parts.captures()) << what;
    // The lags are one flat list, so each side is wrapped as a matrix of one row to go through the
    // same bitwise check.
    expect_same_rows({whole.lags()}, {parts.lags()}, what + " lags");
    for (std::size_t c = 0; c < whole.captures(); ++c) {
        ASSERT_EQ(whole.channels(c), parts.channels(c)) << what << " capture " << c;
        for (std::size_t j = 0; j < whole.channels(c); ++j) {
            const auto a = whole.channel(c, j), b = parts.channel(c, j);
            // Equal lengths must hold before the memcmp below, which reads a.size() doubles from
            // both sides. Captures may differ in length, so this is checked for each channel.
            ASSERT_EQ(a.size(), b.size()) << what << " capture " << c << " channel " << j;
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0)
                << what << " capture " << c << " channel " << j;
        }
    }
}

// One case's settings for both ways of analysing it.
struct CaseSetup {
    explicit CaseSetup(const kelmo::SyntheticCase& c)
        : profile(kelmo::measurement_profile(c.config.profile).value()),
          layout{.positions = c.config.measurement_z_mm.size(),
                 .repeats = c.config.repeats_per_pos,
                 .channels = profile.num_array_channels},
          sweep{.sample_rate_hz = c.config.fs,
                .fmin_hz = c.config.f0,
                .fmax_hz = c.config.f1,
                .stimulus_type = c.config.stimulus_type},
          centers(kelmo::one_third_octave_centers(sweep)) {}

    // Returns a fresh value at each call, so a test can change one field, as the refusal test does
    // with the reference channel, without touching the setup.
    kelmo::ResultAnalysisSettings settings() const {
        return {.layout = layout, .ref_channel = profile.ref_channel, .sweep = sweep, .centers_hz = centers};
    }
    // Position p's repeats among the case's captures.
    std::vector<const kelmo::Capture*> repeats(const kelmo::SyntheticCase& c, std::size_t p) const {
        std::vector<const kelmo::Capture*> out;
        // Captures are stored repeat by repeat, with all positions inside each repeat. With 3
        // positions and 2 repeats, position 1 has captures 1 and 4. The pointers refer into c.raw,
        // so the case must outlive their use.
        for (std::size_t r = 0; r < layout.repeats; ++r) out.push_back(&c.raw.at(p + r * layout.positions));
        return out;
    }

    // The declaration order of these members is the order they are initialised in: layout reads
    // profile, and centers reads sweep. Moving either pair around would read a member before it is
    // built.
    kelmo::MeasurementProfile profile;
    kelmo::CaptureLayout layout;
    kelmo::SweepSettings sweep;
    std::vector<double> centers;
};

std::vector<kelmo::SyntheticCase> shipped_cases() {
    std::vector<kelmo::SyntheticCase> cases;
    const auto files = kelmo::discover_case_files(KELMO_SOURCE_DIR).value();
    for (const auto& file : files) cases.push_back(kelmo::read_case(file).value());
    return cases;
}

TEST(ResultAnalysis, PositionByPositionGivesTheWholeResultsNumbersBitForBit) {
    const auto cases = shipped_cases();
    // Without a fixed count, an empty or shortened list of cases would let the loop pass with
    // little or nothing compared.
    ASSERT_EQ(cases.size(), 7u);
    for (const auto& c : cases) {
        const CaseSetup setup(c);
        for (const std::size_t workers : {1u, 4u}) {
            // Two worker counts and two row timings give four runs per case. Both routes run on
            // the same pool in each run, so the routes are compared with each other, not one
            // worker count with another.
            for (const bool rows_as_they_come : {true, false}) {
                const std::string what = c.case_name + " on " + std::to_string(workers) +
                                         " worker(s), rows " +
                                         (rows_as_they_come ? "as the positions come" : "at the end");
                kelmo::WorkerPool pool(workers);

                // Each route has a workspace of its own, so nothing one route leaves in its
                // buffers can reach the other.
                kelmo::AnalysisWorkspace whole_space;
                const auto whole =
                    kelmo::align_by_channel(c.raw, setup.profile.ref_channel, pool, whole_space);
                // The bins depend on the aligned length of capture 0. The same bins and
                // sensitivities go to both routes, so a difference in pressure cannot come from
                // the grid.
                const auto axis = kelmo::target_frequency_axis(
                                      whole.frames(0), setup.sweep.sample_rate_hz,
                                      {.fmin_hz = c.config.f0, .fmax_hz = c.config.f1, .step_hz = 10.0})
                                      .value();
                const auto sensitivity =
                    kelmo::testing::case_sensitivity(c, axis.frequencies_hz, setup.layout.channels);
                const auto pressure = kelmo::compute_pressure_spectrum(whole, setup.layout, axis.bins,
                                                                       sensitivity, pool, whole_space);
                ASSERT_TRUE(pressure) << what << ": " << pressure.error().message();
                kelmo::SweepAnalysis sweep(c.stimulus, setup.sweep, &whole_space);
                const auto quality = sweep.reference_quality(whole, setup.profile.ref_channel, setup.centers,
                                                             setup.layout, pool);
                const auto room = sweep.room_acoustics(whole, setup.layout, pool);

                kelmo::AnalysisWorkspace parts_space;
                kelmo::ResultAnalysis parts(setup.settings(), c.stimulus, pool, parts_space);
                for (std::size_t p = 0; p < setup.layout.positions; ++p) {
                    parts.align_position(p, setup.repeats(c, p));
                    // Set once, after capture 0 is aligned, since the grid is derived from its
                    // aligned length, and before the first pressure rows are asked for.
                    if (p == 0) parts.set_pressure_grid(axis.bins, sensitivity);
                    // Skipping the row calls leaves all rows to be made by the final reads below,
                    // which must then give the same numbers.
                    if (!rows_as_they_come) continue;
                    parts.pressure_rows(p);
                    parts.reference_rows(p);
                    parts.room_rows(p);
                }
                expect_same_alignment(whole, parts.aligned(), what);
                const auto parts_pressure = parts.pressure();
                ASSERT_TRUE(parts_pressure) << what << ": " << parts_pressure.error().message();
                expect_same_pressure(*pressure, *parts_pressure, what + " pressures");
                const auto parts_quality = parts.reference_quality();
                EXPECT_EQ(kelmo::json::write_compact(parts_quality), kelmo::json::write_compact(quality))
                    << what;
                // JSON has no number for NaN or infinity, and its text does not show a double's
                // bits, so the matrices are compared again as doubles.
                expect_same_rows(quality.snr_db, parts_quality.snr_db, what + " reference SNR");
                const auto parts_room = parts.room_acoustics();
                EXPECT_EQ(kelmo::json::write_compact(parts_room.room), kelmo::json::write_compact(room.room))
                    << what;
                const auto& rt = room.room.one_third_octave_rt;
                const auto& parts_rt = parts_room.room.one_third_octave_rt;
                expect_same_rows(rt.edt_s, parts_rt.edt_s, what + " EDT");
                expect_same_rows(rt.t30_s, parts_rt.t30_s, what + " T30");
                expect_same_rows({room.room.drr_db}, {parts_room.room.drr_db}, what + " DRR");
                EXPECT_EQ(parts_room.noise_limited_decay_times, room.noise_limited_decay_times) << what;
            }
        }
    }
}

// Asking for rows on a bad grid must not throw; the error comes only from pressure(), with the
// text the whole-result step gives.
TEST(ResultAnalysis, AGridTheCapturesDoNotFitMakesNoEarlyRowAndFailsAsTheWholeResultFails) {
    const auto cases = shipped_cases();
    const auto& c = cases.front();
    const CaseSetup setup(c);
    kelmo::WorkerPool pool(4);
    kelmo::AnalysisWorkspace whole_space, parts_space;
    const auto whole = kelmo::align_by_channel(c.raw, setup.profile.ref_channel, pool, whole_space);
    struct Grid {
        const char* name;
        std::vector<std::uint64_t> bins;
        std::vector<std::vector<kelmo::Complex>> sensitivity;
    };
    const std::vector<kelmo::Complex> row(setup.layout.channels, kelmo::Complex(1.0, 0.0));
    // Each grid breaks one rule and keeps the others. A transform of N points has bins 0 to N - 1,
    // so with 1000 frames padded to 1024, bin 1024 is one past the end. The last grid is short
    // only if the layout has more than one channel.
    const Grid grids[] = {
        {"a bin beyond the transform", {1, kelmo::next_pow2(whole.frames(0))}, {row, row}},
        {"fewer sensitivity rows than bins", {1, 2}, {row}},
        {"a sensitivity row short of a channel", {1}, {std::vector<kelmo::Complex>(1)}},
    };
    for (const auto& grid : grids) {
        kelmo::ResultAnalysis parts(setup.settings(), c.stimulus, pool, parts_space);
        for (std::size_t p = 0; p < setup.layout.positions; ++p) {
            parts.align_position(p, setup.repeats(c, p));
            if (p == 0) parts.set_pressure_grid(grid.bins, grid.sensitivity);
            parts.pressure_rows(p);
        }
        const auto expected = kelmo::compute_pressure_spectrum(whole, setup.layout, grid.bins,
                                                               grid.sensitivity, pool, whole_space);
        const auto got = parts.pressure();
        // Both results must be failures before their error() is read for the comparison.
        ASSERT_FALSE(expected) << grid.name;
        ASSERT_FALSE(got) << grid.name;
        EXPECT_EQ(got.error().message(), expected.error().message()) << grid.name;
    }
}

TEST(ResultAnalysis, RefusesWhatTheWholeAlignmentRefusesAndPositionsOutOfOrder) {
    const auto cases = shipped_cases();
    const auto& c = cases.front();
    const CaseSetup setup(c);
    // With a single position, position 1 would lie outside the layout and be refused for that, not
    // for coming before position 0.
    ASSERT_GE(setup.layout.positions, 2u);
    kelmo::WorkerPool pool(2);
    kelmo::AnalysisWorkspace space;
    struct Refusal {
        const char* name;
        std::uint64_t ref_channel;
        std::size_t first_position;
        std::size_t repeats_given;
        std::string message;
    };
    const Refusal refusals[] = {
        {"reference channel 0", 0, 0, setup.layout.repeats,
         "index out of range: reference channel 0 (channels count from 1)"},
        {"a second position before the first", setup.profile.ref_channel, 1, setup.layout.repeats,
         "the first capture aligned must be capture 0"},
        {"a position beyond the layout", setup.profile.ref_channel, setup.layout.positions,
         setup.layout.repeats, "position or repeats outside the result's layout"},
        {"one repeat too many", setup.profile.ref_channel, 0, setup.layout.repeats + 1,
         "position or repeats outside the result's layout"},
    };
    for (const auto& refusal : refusals) {
        auto settings = setup.settings();
        settings.ref_channel = refusal.ref_channel;
        // Built outside the try block, so the constructor has to accept even reference channel 0;
        // the refusal is expected from align_position.
        kelmo::ResultAnalysis parts(settings, c.stimulus, pool, space);
        // Every entry points to capture 0, since these refusals turn on the channel, the position
        // and the number of repeats, not on the samples. It also allows one repeat more than the
        // layout has.
        std::vector<const kelmo::Capture*> repeats(refusal.repeats_given, &c.raw.at(0));
        try {
            parts.align_position(refusal.first_position, repeats);
            ADD_FAILURE() << refusal.name << ": accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), refusal.message) << refusal.name;
        }
    }
    // The whole alignment's own words for the first refusal.
    try {
        kelmo::align_by_channel(c.raw, 0, pool, space);
        ADD_FAILURE() << "reference channel 0 accepted";
    } catch (const std::out_of_range& e) {
        // Checked against the table's first row, which ties both routes to one wording. Here the
        // type counts too: anything but out_of_range escapes the catch and fails the test.
        EXPECT_EQ(std::string(e.what()), refusals[0].message);
    }
}

}  // namespace
