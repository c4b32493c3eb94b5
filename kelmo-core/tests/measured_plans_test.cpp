// Measured transform plans: the golden cases still reproduce the reference analysis, a pool of workers still
// writes the payload of one, and a later run that reads the kept measurements writes the same payload again.

#include <gtest/gtest.h>

#include <cctype>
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

// The shipped case files; an empty list fails the test below rather than leaving it with no cases.
std::vector<std::filesystem::path> shipped_case_files() {
    auto files = kelmo::discover_case_files(KELMO_SOURCE_DIR);
    return files && !files->empty() ? *files : std::vector<std::filesystem::path>{{}};
}

// One test per golden case, so that the cases run side by side (under the sanitizers each takes many
// seconds).
class MeasuredFftPlansOfACase : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(MeasuredFftPlansOfACase, KeepTheGoldenCaseAndThePoolsNumbersAndAreTheSameInALaterRun) {
    ASSERT_FALSE(GetParam().empty()) << "no golden case files were found";
    TempFolder folder;
    const auto wisdom = folder.path() / "fft-wisdom";
    const kelmo::SyntheticCase c = kelmo::read_case(GetParam()).value();

    kelmo::WorkerPool one(1);
    kelmo::WorkerPool four(4);
    std::string first_run;
    {
        const MeasuredPlans measured(wisdom);
        const auto report = kelmo::validate_case(c);
        ASSERT_TRUE(report) << report.error().message();
        EXPECT_TRUE(report->passed) << c.case_name;
        const auto serial = kelmo::run_synthetic_pipeline(c, one);
        const auto parallel = kelmo::run_synthetic_pipeline(c, four);
        ASSERT_TRUE(serial && parallel) << c.case_name;
        expect_reference_decay_times(c, *serial);
        first_run = kelmo::json::write_compact(*serial);
        EXPECT_EQ(first_run, kelmo::json::write_compact(*parallel)) << c.case_name;
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(wisdom));

    // A later run: the measurements are gone from memory and come back from the file only.
    const MeasuredPlans later(wisdom);
    const auto again = kelmo::run_synthetic_pipeline(c, four);
    ASSERT_TRUE(again) << c.case_name;
    EXPECT_EQ(kelmo::json::write_compact(*again), first_run) << c.case_name;
}

INSTANTIATE_TEST_SUITE_P(GoldenCases, MeasuredFftPlansOfACase, ::testing::ValuesIn(shipped_case_files()),
                         [](const ::testing::TestParamInfo<std::filesystem::path>& info) {
                             std::string name = info.param.parent_path().filename().string();
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name.empty() ? std::string("none") : name;
                         });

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

TEST(MeasuredFftPlans, AWisdomFileThatCannotBeWrittenOnlyCostsTheMeasuring) {
    TempFolder folder;
    const auto wisdom = folder.path() / "no such folder" / "fft-wisdom";
    std::vector<double> signal(80, 0.0);
    signal[2] = 1.0;
    const MeasuredPlans measured(wisdom);
    const auto spectrum = kelmo::fft_real(signal, signal.size());
    EXPECT_NEAR(std::abs(spectrum[5]), 1.0, 1e-12);
    EXPECT_FALSE(std::filesystem::exists(wisdom.parent_path()));
}

}  // namespace
