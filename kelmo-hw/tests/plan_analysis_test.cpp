// A planned file's analysis made height by height on a thread of its own gives what the batch's own steps
// make of the same captures, bit for bit: the alignment, the repeats' residual lags, the preview's texts, the
// pressure grid, the pressures, the reference rating and the room figures, for every golden case. Asked to
// stop with heights still to come, it stops; where a step fails, it hands every capture back in the batch's
// order, for the batch to meet the failure itself.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/pressure.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/synthetic.hpp"
#include "kelmo/hw/measurement.hpp"
#include "measurement/plan_analysis.hpp"
#include "measurement/rendered_preview.hpp"

namespace {

using kelmo::hw::detail::PlanAnalysis;
using kelmo::hw::detail::PlanAnalysisInputs;

bool same_bits(const double* a, const double* b, std::size_t n) {
    return std::memcmp(a, b, n * sizeof(double)) == 0;
}

void expect_same_alignment(const kelmo::ChannelAlignment& whole, const kelmo::ChannelAlignment& parts,
                           const std::string& what) {
    ASSERT_EQ(whole.captures(), parts.captures()) << what;
    ASSERT_EQ(whole.lags().size(), parts.lags().size()) << what;
    EXPECT_TRUE(same_bits(whole.lags().data(), parts.lags().data(), whole.lags().size())) << what << " lags";
    for (std::size_t c = 0; c < whole.captures(); ++c) {
        ASSERT_EQ(whole.channels(c), parts.channels(c)) << what << " capture " << c;
        for (std::size_t j = 0; j < whole.channels(c); ++j) {
            const auto a = whole.channel(c, j), b = parts.channel(c, j);
            ASSERT_EQ(a.size(), b.size()) << what << " capture " << c << " channel " << j;
            EXPECT_TRUE(same_bits(a.data(), b.data(), a.size()))
                << what << " capture " << c << " channel " << j;
        }
    }
}

void expect_same_complex_rows(const std::vector<std::vector<kelmo::Complex>>& whole,
                              const std::vector<std::vector<kelmo::Complex>>& parts,
                              const std::string& what) {
    ASSERT_EQ(whole.size(), parts.size()) << what;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(whole[i].size(), parts[i].size()) << what << " row " << i;
        EXPECT_EQ(std::memcmp(whole[i].data(), parts[i].data(), whole[i].size() * sizeof(kelmo::Complex)), 0)
            << what << " row " << i;
    }
}

// A golden case as a batch holds it: its profile, its layout and settings, its calibration.
struct Plan {
    explicit Plan(const kelmo::SyntheticCase& c)
        : profile(kelmo::measurement_profile(c.config.profile).value()), stimulus(c.stimulus) {
        for (const auto& row : c.scomplex) {
            auto& out = sensitivity.emplace_back();
            for (const auto& v : row) out.emplace_back(v.real, v.imag);
        }
        calibration_frequencies = c.calibration_frequencies_hz;
        layout = {.positions = c.config.measurement_z_mm.size(),
                  .repeats = c.config.repeats_per_pos,
                  .channels = profile.num_array_channels};
        sweep = {.sample_rate_hz = c.config.fs,
                 .fmin_hz = c.config.f0,
                 .fmax_hz = c.config.f1,
                 .stimulus_type = c.config.stimulus_type};
        grid = {.fmin_hz = c.config.f0, .fmax_hz = c.config.f1, .step_hz = 10.0};
    }

    PlanAnalysisInputs inputs(kelmo::WorkerPool& pool, kelmo::AnalysisWorkspace& workspace) const {
        return {.profile = profile,
                .stimulus = stimulus,
                .layout = layout,
                .sweep = sweep,
                .grid = grid,
                .calibration_frequencies = calibration_frequencies,
                .sensitivity = sensitivity,
                .pool = pool,
                .workspace = workspace};
    }

    // Position p's repeats among the captures (repeat-major), copied as the batch hands them over.
    std::vector<kelmo::hw::AudioCapture> repeats(const std::vector<kelmo::Capture>& raw,
                                                 std::size_t p) const {
        std::vector<kelmo::hw::AudioCapture> out;
        for (std::size_t r = 0; r < layout.repeats; ++r) out.push_back(raw.at(p + r * layout.positions));
        return out;
    }

    kelmo::MeasurementProfile profile;
    std::vector<double> stimulus;
    std::vector<double> calibration_frequencies;
    std::vector<std::vector<kelmo::Complex>> sensitivity;
    kelmo::CaptureLayout layout;
    kelmo::SweepSettings sweep;
    kelmo::FrequencyGrid grid;
};

std::vector<kelmo::SyntheticCase> shipped_cases() {
    std::vector<kelmo::SyntheticCase> cases;
    const auto files = kelmo::discover_case_files(KELMO_SOURCE_DIR).value();
    for (const auto& file : files) cases.push_back(kelmo::read_case(file).value());
    return cases;
}

}  // namespace

TEST(PlanAnalysis, EveryPartIsWhatTheBatchsOwnStepsMakeOfTheSameCaptures) {
    const auto cases = shipped_cases();
    ASSERT_EQ(cases.size(), 7u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.case_name);
        const Plan plan(c);
        const std::uint64_t P = plan.layout.positions, R = plan.layout.repeats;
        const std::uint64_t ref = plan.profile.ref_channel;
        kelmo::WorkerPool pool(4);

        // The batch's own steps, as it makes them when the analysis gives nothing.
        kelmo::AnalysisWorkspace whole_space;
        const auto whole_inputs = plan.inputs(pool, whole_space);
        const auto whole = kelmo::align_by_channel(c.raw, ref, pool, whole_space);
        const auto grid = kelmo::hw::detail::pressure_grid(whole.frames(0), whole_inputs).value();
        const auto pressure = kelmo::compute_pressure_spectrum(whole, plan.layout, grid.axis.bins,
                                                               grid.sensitivity, pool, whole_space)
                                  .value();
        kelmo::SweepAnalysis sweep(plan.stimulus, plan.sweep, &whole_space);
        const auto quality = sweep.reference_quality(whole, ref, kelmo::one_third_octave_centers(plan.sweep),
                                                     plan.layout, pool);
        const auto room = sweep.room_acoustics(whole, plan.layout, pool);
        auto preview = kelmo::hw::detail::preview_shape(plan.profile, whole, plan.sweep.sample_rate_hz, P);
        for (std::size_t k = 0; k < preview.channels.size(); ++k)
            kelmo::hw::detail::render_preview_run(preview, k, whole, pool);

        kelmo::AnalysisWorkspace parts_space;
        PlanAnalysis analysis(plan.inputs(pool, parts_space));
        for (std::size_t p = 0; p < P; ++p) analysis.add_position(p, plan.repeats(c.raw, p));

        const auto aligned = analysis.aligned();
        ASSERT_TRUE(aligned);
        expect_same_alignment(whole, *aligned, "alignment");
        const auto residual = analysis.residual_lags();
        ASSERT_TRUE(residual);
        ASSERT_EQ(residual->size(), P);
        for (std::size_t p = 0; p < P; ++p)
            EXPECT_EQ((*residual)[p], kelmo::hw::repeat_residual_lags(whole, p, P, R, ref))
                << "position " << p;

        auto texts = analysis.take_preview();
        ASSERT_TRUE(texts);
        EXPECT_EQ(texts->channels, preview.channels);
        // The batch sets the lags once every capture is aligned; the rest of the head is the same.
        texts->head.alignment_lags_samples = preview.head.alignment_lags_samples = whole.lags();
        EXPECT_EQ(kelmo::hw::detail::inspection_preview_json(*texts),
                  kelmo::hw::detail::inspection_preview_json(preview));

        auto made_grid = analysis.grid();
        ASSERT_TRUE(made_grid && *made_grid);
        EXPECT_EQ((*made_grid)->axis.bins, grid.axis.bins);
        EXPECT_TRUE(same_bits((*made_grid)->axis.frequencies_hz.data(), grid.axis.frequencies_hz.data(),
                              grid.axis.frequencies_hz.size()));
        expect_same_complex_rows((*made_grid)->sensitivity, grid.sensitivity, "sensitivity");
        const auto made_pressure = analysis.pressure();
        ASSERT_TRUE(made_pressure && *made_pressure);
        expect_same_complex_rows(**made_pressure, pressure, "pressures");
        const auto made_quality = analysis.reference_quality();
        ASSERT_TRUE(made_quality);
        EXPECT_EQ(kelmo::json::write_compact(*made_quality), kelmo::json::write_compact(quality));
        const auto made_room = analysis.room_acoustics();
        ASSERT_TRUE(made_room);
        EXPECT_EQ(kelmo::json::write_compact(made_room->room), kelmo::json::write_compact(room.room));
        EXPECT_EQ(made_room->noise_limited_decay_times, room.noise_limited_decay_times);
    }
}

// A cancel with heights still to come ends the batch: the analysis, waiting for a height that never comes,
// stops when it goes and its thread is joined (else this test would never end).
TEST(PlanAnalysis, StopsWhenItGoesWithHeightsStillToCome) {
    const auto cases = shipped_cases();
    for (const auto& c : cases) {
        const Plan plan(c);
        if (plan.layout.positions < 2) continue;
        SCOPED_TRACE(c.case_name);
        kelmo::WorkerPool pool(4);
        kelmo::AnalysisWorkspace space;
        { PlanAnalysis nothing_added(plan.inputs(pool, space)); }
        PlanAnalysis first_only(plan.inputs(pool, space));
        first_only.add_position(0, plan.repeats(c.raw, 0));
    }
}

// A capture whose frames are not all as wide as its first is a broken invariant the alignment refuses: the
// analysis stops short of its height and gives every capture back in the batch's order, so that the batch's
// own alignment meets the same refusal.
TEST(PlanAnalysis, AStepThatFailsHandsEveryCaptureBackForTheBatchToMeetTheFailure) {
    const auto cases = shipped_cases();
    // Two heights of two repeats, so that the batch's order (repeat by repeat) is not the heights' own.
    const kelmo::SyntheticCase* two_heights = nullptr;
    for (const auto& c : cases)
        if (c.config.measurement_z_mm.size() >= 2 && c.config.repeats_per_pos >= 2) two_heights = &c;
    ASSERT_NE(two_heights, nullptr);
    const Plan plan(*two_heights);
    const std::size_t P = plan.layout.positions;
    auto raw = two_heights->raw;
    raw.at(1).at(10).pop_back();  // the second height's first capture

    kelmo::WorkerPool pool(4);
    kelmo::AnalysisWorkspace space, whole_space;
    PlanAnalysis analysis(plan.inputs(pool, space));
    for (std::size_t p = 0; p < P; ++p) analysis.add_position(p, plan.repeats(raw, p));
    EXPECT_FALSE(analysis.aligned());
    EXPECT_FALSE(analysis.residual_lags());
    EXPECT_FALSE(analysis.take_preview());
    EXPECT_FALSE(analysis.pressure());
    EXPECT_FALSE(analysis.reference_quality());
    EXPECT_FALSE(analysis.room_acoustics());
    const auto back = analysis.take_captures();
    EXPECT_EQ(back, raw);
    EXPECT_THROW((void)kelmo::align_by_channel(back, plan.profile.ref_channel, pool, whole_space),
                 std::out_of_range);
}
