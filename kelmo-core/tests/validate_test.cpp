#include "kelmo/core/validate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis_test_files.hpp"
#include "kelmo/core/alignment.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/core/synthetic.hpp"

namespace {

using kelmo::testing::shipped_case;
using kelmo::testing::TempFolder;
using kelmo::testing::write_text;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ValidateCase, EveryShippedCasePassesAllNineChecks) {
    const auto files = kelmo::discover_case_files(KELMO_SOURCE_DIR);
    ASSERT_TRUE(files) << files.error().message();
    ASSERT_FALSE(files->empty());
    for (const auto& file : *files) {
        const auto report = kelmo::validate_case(file);
        ASSERT_TRUE(report) << file << ": " << report.error().message();
        EXPECT_TRUE(report->passed) << file;
        EXPECT_EQ(report->name, file.parent_path().filename().string());
        ASSERT_EQ(report->details.size(), 9u) << file;
        for (const auto& line : report->details)
            EXPECT_TRUE(line.starts_with("PASS ")) << file << ": " << line;
        EXPECT_TRUE(kelmo::ensure_passed(*report));
    }
}

// The nine checks leave the decay times out; the reference analysis computes them as well, and every value
// must come out the same, including where the noise rule leaves one out (the case files write 0.0 for the
// null a result file would hold).
TEST(ValidateCase, EveryShippedCaseReproducesTheReferenceDecayTimes) {
    const auto files = kelmo::discover_case_files(KELMO_SOURCE_DIR);
    ASSERT_TRUE(files) << files.error().message();
    for (const auto& file : *files) {
        const auto c = kelmo::read_case(file);
        ASSERT_TRUE(c) << c.error().message();
        const auto computed = kelmo::run_synthetic_pipeline(*c);
        ASSERT_TRUE(computed) << computed.error().message();
        const auto& want = c->expected.export_payload.room_acoustics.one_third_octave_rt;
        const auto& got = computed->room_acoustics.one_third_octave_rt;
        EXPECT_EQ(got.center_frequencies_hz, want.center_frequencies_hz) << file;
        std::size_t finite = 0;
        const std::pair<const kelmo::Matrix*, const kelmo::Matrix*> matrices[] = {
            {&want.edt_s, &got.edt_s}, {&want.t20_s, &got.t20_s}, {&want.t30_s, &got.t30_s}};
        for (auto [expected, actual] : matrices) {
            ASSERT_EQ(actual->size(), expected->size()) << file;
            for (std::size_t i = 0; i < expected->size(); ++i) {
                ASSERT_EQ((*actual)[i].size(), (*expected)[i].size()) << file;
                for (std::size_t j = 0; j < (*expected)[i].size(); ++j) {
                    const double e = (*expected)[i][j];
                    const double a = (*actual)[i][j];
                    if (e == 0.0) {
                        EXPECT_TRUE(std::isnan(a)) << file << " row " << i << " band " << j << ": " << a;
                    } else {
                        ++finite;
                        EXPECT_NEAR(a, e, 1e-9 * e) << file << " row " << i << " band " << j;
                    }
                }
            }
        }
        if (kelmo::ascii_lower(c->config.stimulus_type) == "sweep") {
            EXPECT_GT(finite, 0u) << file;
        }
    }
}

TEST(ValidateCase, APerturbedCaseFailsWithTheRightLine) {
    // The shipped case with a stimulus one sample too long and a pressure off by 2 %: both checks fail,
    // every other check still runs and passes.
    auto c = kelmo::read_case(shipped_case("sweep_3x3_two_heights")).value();
    c.stimulus.push_back(0.0);
    auto& real = c.expected.export_payload.pressures.real;
    real[4][7] = real[4][7] == 0.0 ? 1.0 : real[4][7] * 1.02;
    TempFolder folder;
    const auto path = folder.path() / "case.json";
    write_text(path, kelmo::json::write_compact(c));

    const auto report = kelmo::validate_case(path);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_FALSE(report->passed);
    ASSERT_EQ(report->details.size(), 9u);
    EXPECT_EQ(report->details[0], "FAIL stimulus sample count: 1201 vs 1200");
    EXPECT_EQ(report->details[1], "PASS alignment max lag error: 0.000000 samples");
    EXPECT_TRUE(report->details[6].starts_with("FAIL pressure component relative error: 0.0"))
        << report->details[6];
    for (std::size_t i : {2, 3, 4, 5, 7, 8})
        EXPECT_TRUE(report->details[i].starts_with("PASS ")) << report->details[i];
    const auto passed = kelmo::ensure_passed(*report);
    ASSERT_FALSE(passed);
    EXPECT_EQ(passed.error().message(), "validation failed for sweep_3x3_two_heights");
}

TEST(ValidateCase, UnreadableAndMalformedCasesAreErrors) {
    TempFolder folder;
    const auto missing = folder.path() / "case.json";
    const auto absent = kelmo::validate_case(missing);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message(),
              "reading " + missing.string() + ": No such file or directory (os error 2)");

    auto c = kelmo::read_case(shipped_case("sweep_3x3_two_heights")).value();
    c.raw.resize(1);
    write_text(missing, kelmo::json::write_compact(c));
    const auto short_case = kelmo::validate_case(missing);
    ASSERT_FALSE(short_case);
    EXPECT_EQ(short_case.error().message(), "golden case has 1 captures for 2 positions x 2 repeats");
}

TEST(ValidateAlignment, ComparesTheLagsWithAStrictTenthOfASample) {
    const auto base = kelmo::read_case(shipped_case("sweep_3x3_two_heights")).value();
    const auto computed = kelmo::signal_align(base.raw, 10).lags;
    struct Case {
        double offset;  // added to the last expected lag
        bool drop_one;
        const char* line;
    };
    const Case cases[] = {
        {0.0999, false, "PASS alignment max lag error: 0.099900 samples"},
        {0.1, false, "FAIL alignment max lag error: 0.100000 samples"},
        {0.0, true, "FAIL alignment max lag error: inf samples"},
    };
    for (const auto& test : cases) {
        auto c = base;
        c.expected.alignment.lags = computed;
        c.expected.alignment.lags.back() += test.offset;
        if (test.drop_one) c.expected.alignment.lags.pop_back();
        kelmo::ValidationReport report;
        ASSERT_TRUE(kelmo::validate_alignment(c, report));
        ASSERT_EQ(report.details.size(), 1u);
        EXPECT_EQ(report.details[0], test.line);
    }
    // No finite pair: NaN, which fails.
    auto c = base;
    for (auto& lag : c.expected.alignment.lags) lag = std::numeric_limits<double>::infinity();
    kelmo::ValidationReport report;
    ASSERT_TRUE(kelmo::validate_alignment(c, report));
    EXPECT_EQ(report.details[0], "FAIL alignment max lag error: NaN samples");
}

kelmo::ExportPayload payload_with_pressure(kelmo::Matrix real, kelmo::Matrix imag) {
    kelmo::ExportPayload p;
    p.pressures.real = std::move(real);
    p.pressures.imag = std::move(imag);
    return p;
}

TEST(ValidatePressure, UsesARelativeErrorWithAFlooredDenominator) {
    struct Case {
        kelmo::ExportPayload expected, computed;
        const char* line;
    };
    const Case cases[] = {
        {payload_with_pressure({{0.0}}, {{0.0}}), payload_with_pressure({{1e-13}}, {{0.0}}),
         "FAIL pressure component relative error: 0.100000"},
        {payload_with_pressure({{100.0, -200.0}}, {{1.0}}), payload_with_pressure({{100.5, -200.0}}, {{1.0}}),
         "PASS pressure component relative error: 0.005000"},
        {payload_with_pressure({{1.0}, {1.0, 2.0}}, {{0.0}, {0.0}}),
         payload_with_pressure({{1.0}, {1.0}}, {{0.0}, {0.0}}),
         "FAIL pressure component relative error: inf"},
        {payload_with_pressure({{1.0}}, {{kNaN}}), payload_with_pressure({{1.0}}, {{3.0}}),
         "PASS pressure component relative error: 0.000000"},
    };
    for (const auto& test : cases) {
        kelmo::ValidationReport report;
        kelmo::validate_pressure(test.expected, test.computed, report);
        EXPECT_EQ(report.details.at(0), test.line);
    }
    // A second row longer on one side still passes the shape check, which compares the first row only.
    kelmo::ValidationReport shape;
    kelmo::validate_export_shape(cases[2].expected, cases[2].computed, shape);
    EXPECT_EQ(shape.details.at(2), "PASS pressure matrix shape exact");
}

TEST(ValidateAcoustics, NanDrrPassesAndUnequalSnrRowsFail) {
    kelmo::ExportPayload expected, computed;
    expected.room_acoustics.drr_db = {1.0, 2.0};
    computed.room_acoustics.drr_db = {kNaN, kNaN};
    expected.reference_quality.snr_db = {{1.0, 2.0}, {3.0}};
    computed.reference_quality.snr_db = {{1.0, 2.0}};
    kelmo::ValidationReport report;
    kelmo::validate_acoustics(expected, computed, report);
    EXPECT_EQ(report.details,
              (std::vector<std::string>{"PASS DRR max error: NaN dB", "FAIL SNR max error: inf dB"}));
    EXPECT_FALSE(report.passed);

    computed.room_acoustics.drr_db = {1.4, 2.6};
    computed.reference_quality.snr_db = {{1.5, kNaN}, {3.9}};
    kelmo::ValidationReport close;
    kelmo::validate_acoustics(expected, computed, close);
    EXPECT_EQ(close.details, (std::vector<std::string>{"FAIL DRR max error: 0.600000 dB",
                                                       "PASS SNR max error: 0.900000 dB"}));
}

TEST(Push, AFailedCheckClearsPassedForGood) {
    kelmo::ValidationReport report{"demo", true, {}};
    kelmo::push(report, true, "a");
    kelmo::push(report, false, "b");
    kelmo::push(report, true, "c");
    EXPECT_EQ(report.details, (std::vector<std::string>{"PASS a", "FAIL b", "PASS c"}));
    EXPECT_FALSE(report.passed);
    EXPECT_EQ(kelmo::ensure_passed(report).error().message(), "validation failed for demo");
}

}  // namespace
