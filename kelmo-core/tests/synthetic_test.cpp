/*
 * Checks how golden cases are found and read, how the synthetic pipeline runs on them and how its
 * payload is exported. Tests that need files of their own build them in a TempFolder, while the
 * pipeline tests run shipped cases. Tests that damage a case change a copy of the shared sweep
 * case and compare the whole error message, so a new wording in the library shows up here. The
 * export test ends by comparing the written file with a fresh run of the pipeline.
 */
#include "kelmo/core/synthetic.hpp"

#include <gtest/gtest.h>

#include "analysis_test_files.hpp"
#include "export.hpp"
#include "kelmo/core/fft_utils.hpp"

namespace {

using kelmo::testing::read_text;
using kelmo::testing::shipped_case;
using kelmo::testing::TempFolder;
using kelmo::testing::write_text;

// Parsed on first use and then shared by the tests. The reference is const, so a test that changes
// the case takes a copy with `auto c = sweep_case()`, which drops both the reference and the
// const.
const kelmo::SyntheticCase& sweep_case() {
    static const kelmo::SyntheticCase c = kelmo::read_case(shipped_case("sweep_3x3_two_heights")).value();
    return c;
}

TEST(DiscoverCaseFiles, ListsTheCaseFilesSortedByteWise) {
    TempFolder root;
    // Created out of order on purpose. By bytes, A (0x41) comes before a (0x61) and a before b
    // (0x62), so the expected list differs from the order of creation.
    for (const char* name : {"b", "A", "a"})
        write_text(root.path() / "golden_cases" / name / "case.json", "{}");
    write_text(root.path() / "golden_cases" / "no_case" / "other.json", "{}");
    write_text(root.path() / "golden_cases" / "plain_file", "{}");
    // A folder that bears the name of the case file. It must not be listed, so it is not enough
    // for the path to exist.
    std::filesystem::create_directories(root.path() / "golden_cases" / "folder_case" / "case.json");
    const auto files = kelmo::discover_case_files(root.path());
    ASSERT_TRUE(files) << files.error().message();
    const auto folder = root.path() / "golden_cases";
    EXPECT_EQ(*files,
              (std::vector<std::filesystem::path>{folder / "A" / "case.json", folder / "a" / "case.json",
                                                  folder / "b" / "case.json"}));
}

TEST(DiscoverCaseFiles, AnEmptyFolderGivesNoCaseAndAMissingOneAnError) {
    TempFolder root;
    std::filesystem::create_directories(root.path() / "golden_cases");
    const auto none = kelmo::discover_case_files(root.path());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Here the parent folder is missing too, yet the message names the golden_cases path below it,
    // because that is the path the search opens.
    const auto missing = kelmo::discover_case_files(root.path() / "elsewhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "reading " + (root.path() / "elsewhere" / "golden_cases").string() +
                                             ": No such file or directory (os error 2)");
}

TEST(ReadCase, NamesThePathOfAFileThatCannotBeReadOrParsed) {
    TempFolder root;
    const auto missing = root.path() / "missing.json";
    const auto not_utf8 = root.path() / "latin1.json";
    // The single byte E9 would have to start a longer sequence in UTF-8, but a quote follows it.
    // The fault is found while the text is read, so its message starts with "reading" and not with
    // "parsing".
    write_text(not_utf8, "{\"case_name\": \"caf\xe9\"}");
    const auto not_a_case = root.path() / "empty.json";
    write_text(not_a_case, "{}");
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {missing, "reading " + missing.string() + ": No such file or directory (os error 2)"},
        {not_utf8, "reading " + not_utf8.string() + ": stream did not contain valid UTF-8"},
        {not_a_case, "parsing " + not_a_case.string() + ": missing field `case_name` at line 1 column 2"},
        {root.path(), "reading " + root.path().string() + ": Is a directory (os error 21)"},
    };
    for (const auto& [path, message] : cases) {
        const auto c = kelmo::read_case(path);
        ASSERT_FALSE(c) << path;
        EXPECT_EQ(c.error().message(), message);
    }
}

// Every signal is transformed once and every spectrum inverted once. sweep_4x4_three_repeats (3 captures,
// 16 array channels and the reference of 18 inputs, 5 bands): the alignment 3 + 2 for the lags and 2 x 17 x
// 2 for the shifts, the pressures 3 x 16, the reference quality 1 + 3 + 3 + 3 + 3 x 5, the room 3 x 16 + 16
// (the repeats averaged before one inverse per channel); the stimulus is transformed once for both steps.
// pinknoise_4x4_two_repeats has no sweep steps: 2 + 1 + 1 x 17 x 2 and 2 x 16.
TEST(RunSyntheticPipeline, TransformsEachSignalOnce) {
    const std::pair<const char*, std::uint64_t> cases[] = {{"sweep_4x4_three_repeats", 210},
                                                           {"pinknoise_4x4_two_repeats", 69}};
    for (auto [name, transforms] : cases) {
        const auto c = kelmo::read_case(shipped_case(name)).value();
        // The counter is not reset between runs, so only the difference around the call counts.
        // The case is read before this point to keep the measured span to the pipeline alone.
        const std::uint64_t before = kelmo::fft_transforms_done();
        ASSERT_TRUE(kelmo::run_synthetic_pipeline(c));
        // The terms listed above add up to 5 + 68 + 48 + 25 + 64 = 210 for the sweep case and 37 +
        // 32 = 69 for the pink noise case.
        EXPECT_EQ(kelmo::fft_transforms_done() - before, transforms) << name;
    }
}

TEST(RunSyntheticPipeline, IsDeterministicAndShapedLikeTheCase) {
    const auto& c = sweep_case();
    const auto a = kelmo::run_synthetic_pipeline(c);
    const auto b = kelmo::run_synthetic_pipeline(c);
    ASSERT_TRUE(a && b);
    // Compared as text because a NaN is unequal to itself but is written as null in both runs.
    EXPECT_EQ(kelmo::json::write_compact(*a), kelmo::json::write_compact(*b));
    EXPECT_FALSE(a->schema_version || a->client_measurement_id || a->metadata);
    EXPECT_EQ(a->temperature, 290.75);
    EXPECT_EQ(a->impedance.real.size(), a->frequencies.size());
    EXPECT_EQ(a->impedance.imag.size(), a->frequencies.size());
    // Each height contributes one row for each of the nine positions of the 3x3 array, so two
    // heights give 18 rows.
    const std::size_t rows = c.config.measurement_z_mm.size() * 9;
    EXPECT_EQ(a->coordinates.size(), rows);
    ASSERT_EQ(a->pressures.real.size(), rows);
    EXPECT_EQ(a->pressures.real[0].size(), a->frequencies.size());
    // The corners go round the square from the smallest x and y: along x, then along y, then back,
    // all at height 0.
    EXPECT_EQ(a->surface_vertices,
              (kelmo::Matrix{
                  {-0.025, -0.025, 0.0}, {0.025, -0.025, 0.0}, {0.025, 0.025, 0.0}, {-0.025, 0.025, 0.0}}));
}

TEST(RunSyntheticPipeline, ACalibrationRowOneValueShortFailsInItsContext) {
    auto c = sweep_case();
    c.scomplex[3].pop_back();
    const auto p = kelmo::run_synthetic_pipeline(c);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(),
              "interpolating synthetic Scomplex: Scomplex channel count does not match active profile");
}

TEST(RunSyntheticPipeline, MalformedCasesGiveClearErrorsInsteadOfStoppingTheThread) {
    struct Case {
        const char* what;
        void (*change)(kelmo::SyntheticCase&);
        const char* message;
    };
    // Each row damages one property of an otherwise good case with 2 x 2 = 4 captures. In the
    // overflow row 2 x 2^63 is 2^64, which wraps to 0 in 64 bits, so the message shows the two
    // factors instead of a product. The unbounded range would give (1000000000 - 250) / 10 + 1 =
    // 99999976 points, far beyond the limit of 1000000.
    const Case cases[] = {
        {"no captures", [](kelmo::SyntheticCase& c) { c.raw.clear(); }, "golden case has no captures"},
        {"too few captures", [](kelmo::SyntheticCase& c) { c.raw.pop_back(); },
         "golden case has 3 captures for 2 positions x 2 repeats"},
        {"repeats overflow",
         [](kelmo::SyntheticCase& c) { c.config.repeats_per_pos = std::uint64_t{1} << 63; },
         "golden case has 4 captures for 2 positions x 9223372036854775808 repeats"},
        {"zero frames", [](kelmo::SyntheticCase& c) { c.raw[1].clear(); }, "capture 1 has no frames"},
        {"narrow frames",
         [](kelmo::SyntheticCase& c) {
             // All frames of the capture shrink alike, so they still agree with each other and
             // only the comparison with the profile can fail. The next row shortens a single frame
             // to reach the other check.
             for (auto& frame : c.raw[0]) frame.resize(9);
         },
         "capture 0 has 9 channels per frame; profile 3x3_10mic needs 10"},
        {"unequal widths", [](kelmo::SyntheticCase& c) { c.raw[1][7].pop_back(); },
         "capture 1 frame 7 has 9 channels, frame 0 has 10"},
        {"unbounded range", [](kelmo::SyntheticCase& c) { c.config.f1 = 1e9; },
         "frequency grid from 250 to 1000000000 Hz in steps of 10 Hz has more than 1000000 points"},
        {"unknown profile", [](kelmo::SyntheticCase& c) { c.config.profile = "5x5"; },
         "unsupported measurement profile: 5x5"},
    };
    for (const auto& test : cases) {
        auto c = sweep_case();
        test.change(c);
        const auto p = kelmo::run_synthetic_pipeline(c);
        ASSERT_FALSE(p) << test.what;
        EXPECT_EQ(p.error().message(), test.message) << test.what;
    }
}

TEST(WriteExport, WritesThePrettyPayloadWithoutItsOptionalMembers) {
    TempFolder root;
    const auto path = root.path() / "out.json";
    write_text(path, std::string(100000, 'x'));  // replaced whole
    ASSERT_TRUE(kelmo::write_export(path, sweep_case()));
    const std::string text = read_text(path);
    EXPECT_TRUE(text.starts_with("{\n  \"frequencies\": [\n")) << text.substr(0, 40);
    EXPECT_TRUE(text.ends_with("\n}"));
    EXPECT_EQ(text.find("schemaVersion"), std::string::npos);
    EXPECT_EQ(text.find("clientMeasurementId"), std::string::npos);
    EXPECT_EQ(text.find("metadata"), std::string::npos);
    EXPECT_NE(text.find("\"temperature\": 290.75,"), std::string::npos);
    EXPECT_EQ(text, kelmo::json::write_pretty(kelmo::run_synthetic_pipeline(sweep_case()).value()));
}

TEST(WriteExport, AMissingFolderFailsWithThePath) {
    TempFolder root;
    const auto path = root.path() / "absent" / "out.json";
    const auto written = kelmo::write_export(path, sweep_case());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(),
              "writing " + path.string() + ": No such file or directory (os error 2)");
    // A failing pipeline must be reported before the target is created. The folder exists this
    // time, so the file's absence at the end comes from that order and not from a bad path.
    auto broken = sweep_case();
    broken.raw.clear();
    const auto failed = kelmo::write_export(root.path() / "out.json", broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "golden case has no captures");
    EXPECT_FALSE(std::filesystem::exists(root.path() / "out.json"));
}

}  // namespace
