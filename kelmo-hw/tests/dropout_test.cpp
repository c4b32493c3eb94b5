// The dropout check on small frame patterns (frames of 4 rows, two array channels and a reference on 3).

#include <gtest/gtest.h>

#include "dropout.hpp"

namespace kelmo::hw {
namespace {

constexpr std::uint64_t kFrame = 4;

// One entry per frame in each vector. The array and reference levels must be equally long, because
// capture_of walks the array's length and indexes the reference with it.
struct Pattern {
    std::vector<double> stimulus;  // per-frame level
    std::vector<double> array;     // per-frame level of both array channels
    std::vector<double> reference;
};

std::vector<double> stimulus_of(const std::vector<double>& levels) {
    std::vector<double> s;
    // Alternating signs over four samples give a mean of zero and an RMS equal to the level, so
    // the patterns can be read directly as RMS values.
    for (double level : levels)
        for (std::uint64_t i = 0; i < kFrame; ++i) s.push_back(i % 2 == 0 ? level : -level);
    return s;
}

std::vector<std::vector<double>> capture_of(const Pattern& p) {
    std::vector<std::vector<double>> rows;
    // The second array channel is the first one inverted: summing the two would cancel to zero,
    // yet each has the RMS given in the pattern.
    for (std::size_t k = 0; k < p.array.size(); ++k)
        for (std::uint64_t i = 0; i < kFrame; ++i) rows.push_back({p.array[k], -p.array[k], p.reference[k]});
    return rows;
}

std::vector<double> repeat(double v, std::size_t n) {
    return std::vector<double>(n, v);
}

TEST(DropoutCheck, JudgesFramePatterns) {
    struct Case {
        const char* name;
        Pattern pattern;
        const char* error;  // nullptr: passes
        // Channels count from one, so 3 is the last value of a row; 0 means no reference and 4
        // lies past the end. Cases that leave this out get 3.
        std::uint64_t reference_channel = 3;
    };
    const auto ten = [](double v) { return repeat(v, 10); };
    // Two active low frames in a row make a dropout. With silence in stimulus frame 3, low frames
    // 2, 3 and 4 leave only 2 and 4 active, which are not adjacent and pass; low frames 3, 4 and 5
    // leave 4 and 5, which fail. A reference of 9.5 is under one percent of 1000, and 0.96 is
    // printed as 1.0 because messages keep one decimal. In the case beyond the limit the array
    // starts four frames late out of nine, where three are allowed.
    const Case cases[] = {
        {"steady energy", {ten(1), ten(100), ten(50)}, nullptr},
        {"silent array", {ten(1), ten(0), ten(50)}, "array channels did not show reliable active energy"},
        {"one low frame", {ten(1), {100, 100, 100, 2, 100, 100, 100, 100, 100, 100}, ten(50)}, nullptr},
        {"two low frames",
         {ten(1), {100, 100, 100, 2, 2, 100, 100, 100, 100, 100}, ten(50)},
         "dropout suspected: active frames below 8.0 counts RMS"},
        {"low frames split by stimulus silence",
         {{1, 1, 1, 0, 1, 1, 1, 1, 1, 1}, {100, 100, 2, 2, 2, 100, 100, 100, 100, 100}, ten(50)},
         nullptr},
        {"two low frames after stimulus silence",
         {{1, 1, 1, 0, 1, 1, 1, 1, 1, 1}, {100, 100, 100, 2, 2, 2, 100, 100, 100, 100}, ten(50)},
         "dropout suspected: active frames below 8.0 counts RMS"},
        {"no reference channel",
         {ten(1), ten(100), ten(50)},
         "reference channel did not show reliable active energy",
         0},
        {"reference beyond the row",
         {ten(1), ten(100), ten(50)},
         "reference channel did not show reliable active energy",
         4},
        {"weak reference",
         {ten(1), ten(100), ten(0.96)},
         "reference channel energy is too low: median 1.0 counts RMS"},
        {"reference under one percent",
         {ten(1), ten(1000), ten(9.5)},
         "reference channel energy is too low: median 9.5 counts RMS"},
        {"array trailing the stimulus by two frames",
         {{0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
          {0, 0, 0, 0, 100, 100, 100, 100, 100, 100, 0, 0},
          {0, 0, 0, 0, 50, 50, 50, 50, 50, 50, 0, 0}},
         nullptr},
        {"a trailing lag beyond the limit is not applied",
         {{0, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 100, 100, 100, 0}, {0, 0, 0, 0, 0, 50, 50, 50, 0}},
         "array channels did not show reliable active energy"},
        {"two frames are too short to judge", {{1, 1}, {0, 0}, {0, 0}}, nullptr},
    };
    for (const auto& c : cases) {
        auto result = validate_capture(capture_of(c.pattern), stimulus_of(c.pattern.stimulus), kFrame, 2,
                                       c.reference_channel);
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message(), c.error) << c.name;
        } else {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message();
        }
    }
}

TEST(DropoutCheck, ALagExactlyAtTheLimitIsApplied) {
    // Nine frames: the limit is three frames; the array starts exactly three frames late.
    const Pattern p{
        {0, 1, 1, 1, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 100, 100, 100, 100, 0}, {0, 0, 0, 0, 50, 50, 50, 50, 0}};
    // Passing proves the shift was made: unshifted, active stimulus frames 1 to 3 would meet a
    // silent array.
    EXPECT_TRUE(validate_capture(capture_of(p), stimulus_of(p.stimulus), kFrame, 2, 3));
}

TEST(DropoutCheck, EmptyInputsComeBeforeTheFrameLength) {
    const std::vector<std::vector<double>> one_row{{1.0, 1.0, 1.0}};
    // The frame length is zero here as well, so the message shows that emptiness is tested first.
    EXPECT_EQ(validate_capture({}, {1.0}, 0, 2, 3).error().message(), "capture or stimulus is empty");
    EXPECT_EQ(validate_capture(one_row, {}, 1024, 2, 3).error().message(), "capture or stimulus is empty");
    EXPECT_EQ(validate_capture(one_row, {1.0}, 0, 2, 3).error().message(), "frame length must be positive");
}

TEST(DropoutCheck, FramesCountFromTheShorterOfCaptureAndStimulus) {
    Pattern p{repeat(1, 6), repeat(100, 6), repeat(50, 6)};
    auto capture = capture_of(p);
    // A silent stretch after the stimulus has ended is not examined.
    for (int i = 0; i < 40; ++i) capture.push_back({0.0, 0.0, 0.0});
    // The capture has 24 + 40 = 64 rows, but the stimulus has only 24 samples, so six frames are
    // judged.
    EXPECT_TRUE(validate_capture(capture, stimulus_of(p.stimulus), kFrame, 2, 3));
}

TEST(DropoutCheck, AnAllZeroStimulusCountsEveryFrameAsActive) {
    // With no stimulus level to mark activity, frames 2 and 3 still count, and being low and
    // adjacent they are reported.
    const Pattern p{repeat(0, 6), {100, 100, 2, 2, 100, 100}, repeat(50, 6)};
    EXPECT_EQ(validate_capture(capture_of(p), stimulus_of(p.stimulus), kFrame, 2, 3).error().message(),
              "dropout suspected: active frames below 8.0 counts RMS");
}

TEST(DropoutMedian, MiddleValueOrMeanOfTheTwoMiddleValues) {
    // An empty list gives 0.0 instead of failing. Input need not be sorted: 4, 1, 3, 2 has the
    // middle values 2 and 3, hence 2.5.
    const std::pair<std::vector<double>, double> cases[] = {
        {{}, 0.0}, {{3.0}, 3.0}, {{5.0, 1.0, 3.0}, 3.0}, {{4.0, 1.0, 3.0, 2.0}, 2.5}};
    for (const auto& [values, expected] : cases) EXPECT_EQ(median(values), expected);
}

}  // namespace
}  // namespace kelmo::hw
