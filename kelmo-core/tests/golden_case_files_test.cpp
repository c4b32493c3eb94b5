// The golden cases shipped in golden_cases/ must read with the typed reader and be complete: the
// reader refuses null anywhere, so every expected value is a finite number.

#include "analysis_test_files.hpp"
#include "kelmo/core/stimulus.hpp"
#include "kelmo/core/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using namespace kelmo;
using kelmo::testing::read_text;

namespace {

// Looks one level down for case.json and passes over entries without one. The iteration order is
// unspecified, so callers must not rely on it.
std::vector<std::filesystem::path> shipped_case_files() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(KELMO_SOURCE_DIR) / "golden_cases")) {
        auto file = entry.path() / "case.json";
        if (std::filesystem::is_regular_file(file)) files.push_back(file);
    }
    return files;
}

}  // namespace

TEST(GoldenCaseFiles, EveryShippedCaseReadsAndHoldsOneCapturePerPositionAndRepeat) {
    const auto files = shipped_case_files();
    // Without this floor, an empty listing would let the loop pass with nothing checked.
    ASSERT_GE(files.size(), 5u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        auto parsed = json::read<SyntheticCase>(read_text(file));
        ASSERT_TRUE(parsed) << parsed.error().message();
        const SyntheticCase& c = *parsed;
        EXPECT_EQ(c.case_name, file.parent_path().filename().string());
        // Captures are counted as positions times repeats, so 5 positions with 2 repeats need 10.
        const auto captures = c.config.measurement_z_mm.size() * c.config.repeats_per_pos;
        EXPECT_EQ(c.raw.size(), captures);
        EXPECT_EQ(c.expected.alignment.lags.size(), captures);
        // The product is rounded because it can fall just under a whole number: 0.29 * 100 is
        // 28.999999999999996 in doubles and would truncate to 28.
        EXPECT_EQ(c.stimulus.size(), static_cast<std::size_t>(std::llround(c.config.duration * c.config.fs)));
        for (const auto& capture : c.raw) {
            // front() below needs at least one frame. The frames of a capture must then share one
            // width.
            ASSERT_FALSE(capture.empty());
            for (const auto& frame : capture) ASSERT_EQ(frame.size(), capture.front().size());
        }
        EXPECT_EQ(c.calibration_frequencies_hz.size(), c.scomplex.size());
        EXPECT_EQ(c.expected.export_payload.frequencies.size(), c.target_frequencies_hz.size());
    }
}

TEST(GoldenCaseFiles, EachCaseCarriesTheStimulusTheGeneratorMakesForItsConfiguration) {
    for (const auto& file : shipped_case_files()) {
        SCOPED_TRACE(file.string());
        auto parsed = json::read<SyntheticCase>(read_text(file));
        ASSERT_TRUE(parsed) << parsed.error().message();
        const MeasurementConfig& cfg = parsed->config;
        // The stimulus is generated anew from the case's own type, duration, rate and frequency
        // limits, so a change in the generator shows up against the stored samples.
        auto made = generate_measurement_stimulus(
            cfg.stimulus_type,
            {.duration_s = cfg.duration, .sample_rate_hz = cfg.fs, .fmin_hz = cfg.f0, .fmax_hz = cfg.f1});
        ASSERT_TRUE(made) << made.error().message();
        // The loop indexes both lists by the length of one, so unequal sizes must stop the test
        // here.
        ASSERT_EQ(made->size(), parsed->stimulus.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < made->size(); ++i)
            worst = std::fmax(worst, std::fabs((*made)[i] - parsed->stimulus[i]));
        // The largest deviation is tested once per file, which avoids a failure line for each
        // sample.
        EXPECT_LT(worst, 1e-9);
    }
}
