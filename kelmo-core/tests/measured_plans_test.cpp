// Measured transform plans: the golden cases still reproduce the reference analysis, a pool of workers still
// writes the payload of one, and a later run that reads the kept measurements writes the same payload again.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis_test_files.hpp"
#include "kelmo/core/fft_utils.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/synthetic.hpp"
#include "kelmo/core/validate.hpp"
#include "kelmo/core/worker_pool.hpp"

namespace {

using kelmo::testing::TempFolder;

// Every later test in this process plans as before.
struct MeasuredPlans {
    explicit MeasuredPlans(const std::filesystem::path& wisdom) { kelmo::use_measured_fft_plans(wisdom); }
    ~MeasuredPlans() { kelmo::use_estimated_fft_plans(); }
};

// The decay times against the reference's to 1e-9 of their value; 0.0 in the case file stands for a time
// the noise rule leaves out.
void expect_reference_decay_times(const kelmo::SyntheticCase& c, const kelmo::ExportPayload& computed) {
    const auto& want = c.expected.export_payload.room_acoustics.one_third_octave_rt;
    const auto& got = computed.room_acoustics.one_third_octave_rt;
    const std::pair<const kelmo::Matrix*, const kelmo::Matrix*> matrices[] = {
        {&want.edt_s, &got.edt_s}, {&want.t20_s, &got.t20_s}, {&want.t30_s, &got.t30_s}};
    for (auto [expected, actual] : matrices) {
        ASSERT_EQ(actual->size(), expected->size()) << c.case_name;
        for (std::size_t i = 0; i < expected->size(); ++i) {
            ASSERT_EQ((*actual)[i].size(), (*expected)[i].size()) << c.case_name;
            for (std::size_t j = 0; j < (*expected)[i].size(); ++j) {
                const double e = (*expected)[i][j], a = (*actual)[i][j];
                if (e == 0.0)
                    EXPECT_TRUE(std::isnan(a)) << c.case_name << " row " << i << " band " << j << ": " << a;
                else
                    EXPECT_NEAR(a, e, 1e-9 * e) << c.case_name << " row " << i << " band " << j;
            }
        }
    }
}

TEST(MeasuredFftPlans, KeepTheGoldenCasesAndThePoolsNumbersAndAreTheSameInALaterRun) {
    TempFolder folder;
    const auto wisdom = folder.path() / "fft-wisdom";
    const auto files = kelmo::discover_case_files(KELMO_SOURCE_DIR).value();
    ASSERT_FALSE(files.empty());
    std::vector<kelmo::SyntheticCase> cases;
    for (const auto& file : files) cases.push_back(kelmo::read_case(file).value());

    kelmo::WorkerPool one(1);
    kelmo::WorkerPool four(4);
    std::vector<std::string> first_run;
    {
        const MeasuredPlans measured(wisdom);
        for (const auto& c : cases) {
            const auto report = kelmo::validate_case(c);
            ASSERT_TRUE(report) << report.error().message();
            EXPECT_TRUE(report->passed) << c.case_name;
            const auto serial = kelmo::run_synthetic_pipeline(c, one);
            const auto parallel = kelmo::run_synthetic_pipeline(c, four);
            ASSERT_TRUE(serial && parallel) << c.case_name;
            expect_reference_decay_times(c, *serial);
            first_run.push_back(kelmo::json::write_compact(*serial));
            EXPECT_EQ(first_run.back(), kelmo::json::write_compact(*parallel)) << c.case_name;
        }
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(wisdom));

    // A later run: the measurements are gone from memory and come back from the file only.
    const MeasuredPlans later(wisdom);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto again = kelmo::run_synthetic_pipeline(cases[i], four);
        ASSERT_TRUE(again) << cases[i].case_name;
        EXPECT_EQ(kelmo::json::write_compact(*again), first_run[i]) << cases[i].case_name;
    }
}

TEST(MeasuredFftPlans, ADamagedWisdomFileIsMeasuredAnewAndReplaced) {
    TempFolder folder;
    const auto wisdom = folder.path() / "fft-wisdom";
    kelmo::testing::write_text(wisdom, "(fftw-3.3.10 fftw_wisdom #x");
    std::vector<double> signal(96, 0.0);
    signal[3] = 1.0;
    {
        const MeasuredPlans measured(wisdom);
        const auto spectrum = kelmo::fft_real(signal, signal.size());
        EXPECT_NEAR(std::abs(spectrum[5]), 1.0, 1e-12);
    }
    const std::string kept = kelmo::testing::read_text(wisdom);
    EXPECT_EQ(kept.rfind("(fftw-3", 0), 0u) << kept;
    EXPECT_NE(kept, "(fftw-3.3.10 fftw_wisdom #x");
}

}  // namespace
