// A workspace carried from one analysis to the next changes no number: each result is that of a fresh
// analysis, whatever size the results before it had.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "golden_case_sensitivity.hpp"
#include "kelmo/core/acoustics.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/analysis_workspace.hpp"
#include "kelmo/core/calibration.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/pressure.hpp"
#include "kelmo/core/profiles.hpp"
#include "kelmo/core/synthetic.hpp"
#include "kelmo/core/worker_pool.hpp"

namespace {

// The shipped cases, one of them again with its last capture cut short, in an order where each case's
// captures differ in count, length or width from the one before; then the same list backwards, so that
// every case follows both a larger and a smaller one.
std::vector<kelmo::SyntheticCase> cases_of_changing_sizes() {
    std::vector<kelmo::SyntheticCase> cases;
    const auto files = kelmo::discover_case_files(KELMO_SOURCE_DIR).value();
    for (const auto& file : files) {
        cases.push_back(kelmo::read_case(file).value());
        if (cases.back().case_name == "sweep_4x4_three_repeats") {
            kelmo::SyntheticCase cut = cases.back();
            cut.raw.back().resize(2000);
            cut.case_name += " with a short last capture";
            cases.push_back(std::move(cut));
        }
    }
    const std::vector<kelmo::SyntheticCase> forward = cases;
    cases.insert(cases.end(), forward.rbegin() + 1, forward.rend());
    return cases;
}

// What the measurement steps take from a case besides its captures (the sweep's type views the case's).
struct StepSettings {
    kelmo::MeasurementProfile profile;
    kelmo::CaptureLayout layout;
    kelmo::SweepSettings sweep;
};

StepSettings settings_of(const kelmo::SyntheticCase& c) {
    auto profile = kelmo::measurement_profile(c.config.profile).value();
    const kelmo::CaptureLayout layout{.positions = c.config.measurement_z_mm.size(),
                                      .repeats = c.config.repeats_per_pos,
                                      .channels = profile.num_array_channels};
    return {std::move(profile),
            layout,
            {.sample_rate_hz = c.config.fs,
             .fmin_hz = c.config.f0,
             .fmax_hz = c.config.f1,
             .stimulus_type = c.config.stimulus_type}};
}

TEST(AnalysisWorkspace, CasesOfChangingSizesThroughOneWorkspaceWriteTheirFreshPayloads) {
    const auto cases = cases_of_changing_sizes();
    ASSERT_GE(cases.size(), 15u);
    for (const std::size_t workers : {1, 4}) {
        kelmo::WorkerPool pool(workers);
        kelmo::AnalysisWorkspace workspace;
        for (const auto& c : cases) {
            const auto fresh = kelmo::run_synthetic_pipeline(c, pool);
            const auto reused = kelmo::run_synthetic_pipeline(c, pool, workspace);
            ASSERT_TRUE(fresh && reused) << c.case_name;
            // The written form prints every number to its shortest round trip: equal texts are equal numbers.
            EXPECT_EQ(kelmo::json::write_compact(*reused), kelmo::json::write_compact(*fresh))
                << c.case_name << " on " << workers << " worker(s)";
        }
    }
}

// The steps shift as many captures at a time as the pool has workers and share what they keep between their
// passes, so a workspace handed from one pool to a larger or smaller one still gives the fresh numbers.
TEST(AnalysisWorkspace, OneWorkspaceThroughPoolsOfChangingSizesGivesTheFreshPayloads) {
    const auto cases = cases_of_changing_sizes();
    std::vector<std::string> fresh;
    for (const auto& c : cases)
        fresh.push_back(kelmo::json::write_compact(kelmo::run_synthetic_pipeline(c).value()));
    kelmo::AnalysisWorkspace workspace;
    for (const std::size_t workers : {1, 5, 2, 8, 1}) {
        kelmo::WorkerPool pool(workers);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto reused = kelmo::run_synthetic_pipeline(cases[i], pool, workspace);
            ASSERT_TRUE(reused) << cases[i].case_name;
            EXPECT_EQ(kelmo::json::write_compact(*reused), fresh[i])
                << cases[i].case_name << " on " << workers << " worker(s)";
        }
    }
}

TEST(AnalysisWorkspace, TheMeasurementStepsThroughOneWorkspaceGiveTheirFreshNumbers) {
    kelmo::WorkerPool pool(4);
    kelmo::AnalysisWorkspace workspace;
    for (const auto& c : cases_of_changing_sizes()) {
        const auto [profile, layout, sweep] = settings_of(c);
        const auto [fs, f0, f1, type] = sweep;
        const std::string& name = c.case_name;

        const auto fresh = kelmo::signal_align(c.raw, profile.ref_channel, pool);
        const auto reused = kelmo::signal_align(c.raw, profile.ref_channel, pool, workspace);
        EXPECT_EQ(kelmo::json::write_compact(reused.captures), kelmo::json::write_compact(fresh.captures))
            << name;
        EXPECT_EQ(kelmo::json::write_compact(reused.lags), kelmo::json::write_compact(fresh.lags)) << name;
        const auto& aligned = fresh.captures;

        const auto axis = kelmo::target_frequency_axis(aligned[0].size(), fs,
                                                       {.fmin_hz = f0, .fmax_hz = f1, .step_hz = 10.0})
                              .value();
        const auto sensitivity = kelmo::testing::case_sensitivity(c, axis.frequencies_hz, layout.channels);
        const auto pressure_of = [&](auto&... kept) {
            return kelmo::pressure_payload(
                kelmo::compute_pressure_spectrum(aligned, layout, fs, axis.bins, sensitivity, pool, kept...)
                    .value());
        };
        EXPECT_EQ(kelmo::json::write_compact(pressure_of(workspace)),
                  kelmo::json::write_compact(pressure_of()))
            << name;

        const auto centers = kelmo::one_third_octave_centers(sweep);
        kelmo::SweepAnalysis fresh_sweep(c.stimulus, sweep);
        kelmo::SweepAnalysis reused_sweep(c.stimulus, sweep, &workspace);
        EXPECT_EQ(kelmo::json::write_compact(
                      reused_sweep.reference_quality(aligned, profile.ref_channel, centers, layout, pool)),
                  kelmo::json::write_compact(
                      fresh_sweep.reference_quality(aligned, profile.ref_channel, centers, layout, pool)))
            << name;
        EXPECT_EQ(kelmo::json::write_compact(reused_sweep.room_acoustics(aligned, layout, pool).room),
                  kelmo::json::write_compact(fresh_sweep.room_acoustics(aligned, layout, pool).room))
            << name;
    }
}

// The steps the measurement runner takes from captures aligned by channel give the numbers of the same steps
// on the frame-form captures signal_align gives, case by case through one workspace.
TEST(AnalysisWorkspace, TheStepsOnCapturesAlignedByChannelGiveTheNumbersOfTheFrameForm) {
    kelmo::WorkerPool pool(4);
    kelmo::AnalysisWorkspace workspace;
    for (const auto& c : cases_of_changing_sizes()) {
        const auto [profile, layout, sweep] = settings_of(c);
        const auto [fs, f0, f1, type] = sweep;
        const std::string& name = c.case_name;

        const auto frames = kelmo::signal_align(c.raw, profile.ref_channel, pool);
        const kelmo::ChannelAlignment channels =
            kelmo::align_by_channel(c.raw, profile.ref_channel, pool, workspace);
        EXPECT_EQ(kelmo::json::write_compact(channels.lags()), kelmo::json::write_compact(frames.lags))
            << name;
        ASSERT_EQ(channels.captures(), frames.captures.size()) << name;
        for (std::size_t k = 0; k < frames.captures.size(); ++k) {
            const auto& capture = frames.captures[k];
            ASSERT_EQ(channels.frames(k), capture.size()) << name;
            for (std::size_t j = 0; j < channels.channels(k); ++j) {
                std::vector<double> column;
                for (const auto& frame : capture) column.push_back(frame[j]);
                const auto laid_out = channels.channel(k, j);
                EXPECT_EQ(std::vector<double>(laid_out.begin(), laid_out.end()), column)
                    << name << ", capture " << k << ", channel " << j;
            }
        }

        const auto axis = kelmo::target_frequency_axis(channels.frames(0), fs,
                                                       {.fmin_hz = f0, .fmax_hz = f1, .step_hz = 10.0})
                              .value();
        const auto sensitivity = kelmo::testing::case_sensitivity(c, axis.frequencies_hz, layout.channels);
        const auto pressure_of = [&](const auto& aligned) {
            if constexpr (std::is_same_v<std::decay_t<decltype(aligned)>, kelmo::ChannelAlignment>)
                return kelmo::pressure_payload(
                    kelmo::compute_pressure_spectrum(aligned, layout, axis.bins, sensitivity, pool, workspace)
                        .value());
            else
                return kelmo::pressure_payload(
                    kelmo::compute_pressure_spectrum(aligned, layout, fs, axis.bins, sensitivity, pool)
                        .value());
        };
        EXPECT_EQ(kelmo::json::write_compact(pressure_of(channels)),
                  kelmo::json::write_compact(pressure_of(frames.captures)))
            << name;

        const auto centers = kelmo::one_third_octave_centers(sweep);
        kelmo::SweepAnalysis frame_sweep(c.stimulus, sweep);
        kelmo::SweepAnalysis channel_sweep(c.stimulus, sweep, &workspace);
        EXPECT_EQ(kelmo::json::write_compact(
                      channel_sweep.reference_quality(channels, profile.ref_channel, centers, layout, pool)),
                  kelmo::json::write_compact(frame_sweep.reference_quality(
                      frames.captures, profile.ref_channel, centers, layout, pool)))
            << name;
        EXPECT_EQ(kelmo::json::write_compact(channel_sweep.room_acoustics(channels, layout, pool).room),
                  kelmo::json::write_compact(frame_sweep.room_acoustics(frames.captures, layout, pool).room))
            << name;
    }
}

}  // namespace
