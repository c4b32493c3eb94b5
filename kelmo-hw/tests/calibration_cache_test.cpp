/*
 * Checks how a calibration is chosen and parsed for a profile and serial suffix, through a status
 * query and a full load that take the same three arguments. An empty folder name leads to the
 * built-in texts, a folder holding the asset under its expected name wins over them, and a folder
 * without it falls back. Tests that need a folder create their own ScratchDir and write the asset
 * before calling, so they share no files. Message wording is compared too, so changing an error
 * text breaks these tests.
 */
#include "kelmo/hw/calibration_cache.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "motion_test_support.hpp"

using namespace kelmo::hw;
using kelmo::hw::testing::ScratchDir;

namespace {

// The asset name that 3x3_10mic with 1710 resolves to. Scratch files must be written under exactly
// this name, otherwise the lookup falls back to the built-in text.
constexpr const char* k1710 = "AAC10_423855W260301Y51710_plane_wave_sensitivity.json";

// A small calibration text: two frequencies, nine channels.
std::string small_calibration(const std::string& source_file, double first_real) {
    // Both frequencies reuse this row, so first_real shows up as channel 0 at either index.
    // std::to_string writes six decimals, so 1.0 becomes 1.000000.
    std::string row_re = "[" + std::to_string(first_real) + ",2,3,4,5,6,7,8,9]";
    std::string row_im = "[0.5,0,0,0,0,0,0,0,0]";
    // source_file is pasted in without JSON escaping, so it must not contain quotes or
    // backslashes. The extra arrayId member shows that a field the tests never read back does not
    // stop the load.
    return R"({"sourceFile":")" + source_file + R"(","arrayId":"x","freq":[20,30],"real":[)" + row_re + "," +
           row_re + R"(],"imag":[)" + row_im + "," + row_im + "]}";
}

}  // namespace

TEST(BuiltinCalibrations, EveryAssetHasTheShippedGridAndShape) {
    ASSERT_EQ(builtin_calibrations().size(), 4u);
    for (const auto& builtin : builtin_calibrations()) {
        auto loaded = load_calibration_cache("", builtin.profile, builtin.serial_suffix);
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(loaded->source_kind, "builtin_fallback");
        EXPECT_EQ(loaded->asset_name, builtin.asset_name);
        EXPECT_FALSE(loaded->source_path);
        // The grid runs from 20 to 10000 in steps of 0.5: 9980 / 0.5 = 19960 steps, plus one for
        // the starting point, gives 19961. Multiples of 0.5 are exact in binary, so the
        // frequencies below can be compared with plain equality.
        ASSERT_EQ(loaded->frequencies.size(), 19961u) << builtin.asset_name;
        EXPECT_EQ(loaded->frequencies.front(), 20.0);
        EXPECT_EQ(loaded->frequencies[1], 20.5);
        EXPECT_EQ(loaded->frequencies.back(), 10000.0);
        ASSERT_EQ(loaded->sensitivity.size(), 19961u);
        for (const auto& row : {loaded->sensitivity.front(), loaded->sensitivity.back()}) {
            ASSERT_EQ(row.size(), builtin.channel_count);
            // The magnitude is tested rather than either part, because the imaginary part may be
            // almost zero: 13130.9 and 1116.5 combine to about 13178, well over the floor.
            for (const auto& value : row) EXPECT_GT(std::hypot(value.real, value.imag), 1000.0);
        }
        const std::string mat_suffix = "_plane_wave_sensitivity.mat";
        EXPECT_TRUE(loaded->source_file.ends_with(mat_suffix)) << loaded->source_file;
    }
}

// A built-in calibration's status is known without reading its text: what it says is what the text says.
TEST(BuiltinCalibrations, TheStatusNamesTheSourceFileOfTheWholeText) {
    for (const auto& builtin : builtin_calibrations()) {
        const auto status = calibration_cache_status("", builtin.profile, builtin.serial_suffix);
        const auto loaded = load_calibration_cache("", builtin.profile, builtin.serial_suffix);
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_TRUE(status.ready) << builtin.asset_name;
        // The status holds an optional name, and an empty optional never equals a string, so a
        // status without a name fails here as well.
        EXPECT_EQ(status.source_file, loaded->source_file) << builtin.asset_name;
    }
}

TEST(BuiltinCalibrations, The1710AssetStartsWithTheRecognitionValues) {
    auto loaded = load_calibration_cache("", "3x3_10mic", "1710");
    ASSERT_TRUE(loaded) << loaded.error().message();
    const auto& row = loaded->sensitivity.front();
    // Exact equality is intended: the digits must parse to the same double, so a parser that is
    // off in the last bit fails. The tiny imaginary value below also exercises a negative
    // exponent.
    EXPECT_EQ(row[0].real, 14103.46880956499);
    EXPECT_EQ(row[1].real, 13130.947189232338);
    EXPECT_EQ(row[2].real, 14816.198758086413);
    EXPECT_EQ(row[0].imag, 3.1102373125953207e-15);
    EXPECT_EQ(row[1].imag, 1116.506465419802);
    EXPECT_EQ(row[2].imag, 1125.740870940182);
    EXPECT_EQ(loaded->source_file, "AAC10_423855W260301Y51710_plane_wave_sensitivity.mat");
    // The text itself writes whole frequencies without a fraction.
    const std::string_view text = builtin_calibration_text(*calibration_file("3x3_10mic", "1710"));
    EXPECT_NE(text.find(R"("freq":[20,20.5,21,)"), std::string_view::npos);
    EXPECT_TRUE(text.starts_with(R"({"sourceFile":"AAC10_423855W260301Y51710_plane_wave_sensitivity.mat",)"));
}

TEST(CalibrationStatus, ReportsWhichCalibrationWouldBeUsed) {
    ScratchDir with_file;
    // The name external.mat differs from the built-in source file, so the result shows which text
    // was read.
    with_file.write(k1710, small_calibration("external.mat", 1.0));
    ScratchDir without_file;
    ScratchDir unparsable;
    // Valid JSON without the required fields, so the file is found but cannot become a
    // calibration.
    unparsable.write(k1710, "{}");
    const std::string builtin_message =
        "Built-in fallback calibration is available; sync verified calibration before production "
        "measurement.";

    struct Case {
        std::string name;
        std::string dir;
        std::string profile;
        std::string serial;
        // Filled by position in the order profile, serial suffix, asset name, source file, source
        // kind, path tried, ready, production safe, message. Swapping neighbours of one type would
        // still compile.
        CalibrationCacheStatus expected;
    };
    const Case cases[] = {
        {"built-in without a folder",
         "",
         "3x3_10mic",
         "1710",
         {"3x3_10mic", "1710", k1710, "AAC10_423855W260301Y51710_plane_wave_sensitivity.mat",
          "builtin_fallback", std::nullopt, true, false, builtin_message}},
        {"the folder holds the asset",
         with_file.path().string(),
         "3x3_10mic",
         "1710",
         {"3x3_10mic", "1710", k1710, "external.mat", "external_cache", (with_file.path() / k1710).string(),
          true, true, "Calibration loaded from external cache."}},
        {"a folder without the asset falls back and names the path tried",
         without_file.path().string(),
         "3x3_10mic",
         "1710",
         {"3x3_10mic", "1710", k1710, "AAC10_423855W260301Y51710_plane_wave_sensitivity.mat",
          "builtin_fallback", (without_file.path() / k1710).string(), true, false, builtin_message}},
        {"a profile in capitals has no calibration",
         "",
         "4X4_18MIC",
         "1611",
         {"4X4_18MIC", "1611", "", std::nullopt, "missing", std::nullopt, false, false,
          "no calibration cache for profile=4X4_18MIC, serial=1611"}},
        {"a serial suffix with a trailing blank has no calibration",
         with_file.path().string(),
         "3x3_10mic",
         "1710 ",
         {"3x3_10mic", "1710 ", "", std::nullopt, "missing", std::nullopt, false, false,
          "no calibration cache for profile=3x3_10mic, serial=1710 "}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calibration_cache_status(c.dir, c.profile, c.serial), c.expected) << c.name;

    // A file that is present but unreadable as a calibration is reported as such; the built-in
    // does not silently take its place. The path stays filled in so the bad file can be located.
    const auto failed = calibration_cache_status(unparsable.path().string(), "3x3_10mic", "1710");
    EXPECT_EQ(failed.source_kind, "parse_failed");
    EXPECT_EQ(failed.asset_name, k1710);
    EXPECT_EQ(failed.source_path, (unparsable.path() / k1710).string());
    EXPECT_FALSE(failed.source_file);
    EXPECT_FALSE(failed.ready);
    EXPECT_FALSE(failed.production_safe);
    EXPECT_TRUE(
        failed.message.starts_with("Calibration cache could not be parsed: missing field `sourceFile`"))
        << failed.message;
}

TEST(CalibrationLoad, ExternalFileWinsAndIsReadAnewEachTime) {
    ScratchDir dir;
    dir.write(k1710, small_calibration("first.mat", 1.0));
    auto first = load_calibration_cache(dir.path().string(), "3x3_10mic", "1710");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->source_kind, "external_cache");
    EXPECT_EQ(first->source_path, (dir.path() / k1710).string());
    EXPECT_EQ(first->frequencies, (std::vector<double>{20.0, 30.0}));
    ASSERT_EQ(first->sensitivity.size(), 2u);
    EXPECT_EQ(first->sensitivity[0][0], (kelmo::ComplexValue{1.0, 0.5}));

    // Overwrites the same path, so a result cached by path or asset name would still give
    // first.mat and 1.0 below.
    dir.write(k1710, small_calibration("second.mat", 7.0));
    auto second = load_calibration_cache(dir.path().string(), "3x3_10mic", "1710");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->source_file, "second.mat");
    EXPECT_EQ(second->sensitivity[1][0], (kelmo::ComplexValue{7.0, 0.5}));
}

TEST(CalibrationLoad, PairsRowsUpToTheShorterSide) {
    ScratchDir dir;
    dir.write(k1710, R"({"sourceFile":"s","freq":[1,2,3],"real":[[1,2,3],[4,5,6],[7,8,9]],)"
                     R"("imag":[[0.1,0.2],[0.4,0.5]]})");
    auto loaded = load_calibration_cache(dir.path().string(), "3x3_10mic", "1710");
    ASSERT_TRUE(loaded) << loaded.error().message();
    // The frequencies are not trimmed to match: three remain beside two sensitivity rows, so code
    // that indexes the rows by frequency must check both sizes. Each row is cut too, from three
    // real values to the two imaginary ones.
    EXPECT_EQ(loaded->frequencies.size(), 3u);
    const std::vector<std::vector<kelmo::ComplexValue>> expected = {{{1, 0.1}, {2, 0.2}},
                                                                    {{4, 0.4}, {5, 0.5}}};
    EXPECT_EQ(loaded->sensitivity, expected);
}

TEST(CalibrationLoad, RefusesTextsThatAreNotACalibration) {
    const std::pair<const char*, const char*> cases[] = {
        {"{}", "missing field `sourceFile`"},
        {R"({"sourceFile":"s","freq":[1,null],"real":[],"imag":[]})", "invalid type: null"},
        {R"({"sourceFile":"s","freq":[],"real":[],"imag":[]} x)", "trailing characters"},
        {R"({"sourceFile":"s","freq":[],"real":[],"imag":[],"freq":[]})", "duplicate field `freq`"},
    };
    for (auto [text, cause] : cases) {
        ScratchDir dir;
        dir.write(k1710, text);
        auto loaded = load_calibration_cache(dir.path().string(), "3x3_10mic", "1710");
        ASSERT_FALSE(loaded) << text;
        // The outermost text names only the step and the asset, while the full message also
        // carries the parser's cause, which is why the next check searches within it.
        EXPECT_EQ(loaded.error().outermost(), std::string("parsing calibration cache ") + k1710);
        EXPECT_NE(loaded.error().message().find(cause), std::string::npos) << loaded.error().message();
    }
}

TEST(CalibrationLoad, AcceptsTheArrayFormOfTheRecord) {
    ScratchDir dir;
    // The values stand in the order source file, frequencies, real rows, imaginary rows. Channel 1
    // therefore pairs real 2 with imaginary 4.
    dir.write(k1710, R"(["s",[20],[[1,2]],[[3,4]]])");
    auto loaded = load_calibration_cache(dir.path().string(), "3x3_10mic", "1710");
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->sensitivity[0][1], (kelmo::ComplexValue{2, 4}));
}

TEST(CalibrationLoad, UnknownPairFailsWithTheMissingText) {
    // Serial 1710 does exist under 3x3_10mic, so this shows that both parts of the pair must
    // match.
    auto loaded = load_calibration_cache("", "4x4_18mic", "1710");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "no calibration cache for profile=4x4_18mic, serial=1710");
}
