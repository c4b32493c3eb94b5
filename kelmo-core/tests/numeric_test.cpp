/*
 * Pins down the edge-case behaviour of the numeric helpers in kelmo/core/numeric.hpp: conversion
 * to integers, rounding, ordering, medians, overflow and number text. Many tests run a table of
 * inputs through one function and compare exactly, with no tolerance. Where == cannot tell results
 * apart, as with the two zeros, or cannot match them, as with NaN, they look at the sign bit,
 * isnan or the raw bits. The sort tests come before the median tests, which use sort_nan_last as
 * their reference.
 */
#include "kelmo/core/numeric.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

using namespace kelmo;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();
}  // namespace

TEST(SaturatingCast, NegativeAndNaNGiveZeroAndHugeValuesGiveTheLargestCount) {
    // Fractions are cut towards zero, so 41.99 gives 41. The top limit has to be judged against
    // 2^64, because 2^64 - 1 is not representable as a double. Doubles just below 2^64 lie 2048
    // apart, which makes 2^64 - 2048 the last input that still converts exactly.
    const std::pair<double, std::uint64_t> cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {0.9, 0},
        {41.99, 41},
        {-1.0, 0},
        {-1e300, 0},
        {kNaN, 0},
        {-kNaN, 0},
        {-kInf, 0},
        {kInf, kMaxCount},
        {18446744073709551616.0, kMaxCount},                // 2^64
        {18446744073709549568.0, 18446744073709549568ULL},  // the largest double below 2^64
        {1e30, kMaxCount},
    };
    for (auto [value, expected] : cases) EXPECT_EQ(saturating_u64(value), expected) << value;
}

TEST(SaturatingCast, SignedAndNarrowTargetsClampAtTheirOwnBounds) {
    EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturating_cast<std::int64_t>(-9.3e18), std::numeric_limits<std::int64_t>::min());
    // -2^63 is exactly representable as a double and is in range, so this is a plain conversion
    // that lands on the bound, unlike the clamped -9.3e18 above.
    EXPECT_EQ(saturating_cast<std::int64_t>(-9223372036854775808.0),
              std::numeric_limits<std::int64_t>::min());
    // Truncation goes towards zero for negative values too; a floor would give -3.
    EXPECT_EQ(saturating_cast<std::int64_t>(-2.7), -2);
    EXPECT_EQ(saturating_cast<std::int64_t>(kNaN), 0);
    EXPECT_EQ(saturating_cast<std::int32_t>(2147483648.0), 2147483647);
    // The bound is spelled as a subtraction because 2147483648 does not fit a 32-bit int, so
    // negating that literal would not be an int expression.
    EXPECT_EQ(saturating_cast<std::int32_t>(-2147483649.0), -2147483647 - 1);
    EXPECT_EQ(saturating_cast<std::uint32_t>(4294967296.0), 4294967295u);
    EXPECT_EQ(saturating_cast<std::uint32_t>(4294967295.0), 4294967295u);
}

TEST(Rounding, HalvesGoAwayFromZeroNotToEven) {
    // Rounding to even would turn 0.5 into 0 and 2.5 into 2. The last row is the double just below
    // 2.5, which must still go down.
    const std::pair<double, double> cases[] = {
        {0.5, 1.0},
        {1.5, 2.0},
        {2.5, 3.0},
        {-0.5, -1.0},
        {-2.5, -3.0},
        {200.5, 201.0},
        {2.4999999999999996, 2.0},
    };
    for (auto [value, expected] : cases) EXPECT_EQ(round_half_away(value), expected) << value;
}

TEST(SampleCount, DurationTimesRateRoundsHalfAwayAndSaturates) {
    EXPECT_EQ(sample_count(1.0, 24000.0), 24000u);
    EXPECT_EQ(sample_count(0.75, 24000.0), 18000u);
    EXPECT_EQ(sample_count(0.5, 3.0), 2u);   // 1.5 samples -> 2
    EXPECT_EQ(sample_count(0.25, 2.0), 1u);  // 0.5 samples -> 1
    EXPECT_EQ(sample_count(-1.0, 24000.0), 0u);
    EXPECT_EQ(sample_count(kNaN, 24000.0), 0u);
    EXPECT_EQ(sample_count(kInf, 0.0), 0u);  // inf x 0 is NaN
    // The product overflows to infinity, which then saturates like any other value that is too
    // large.
    EXPECT_EQ(sample_count(1e300, 1e300), kMaxCount);
    EXPECT_EQ(rounded_count(-0.4), 0u);
}

TEST(NanMinMax, ANaNArgumentNeverWinsOverANumber) {
    EXPECT_EQ(nan_min(kNaN, 3.0), 3.0);
    EXPECT_EQ(nan_min(3.0, kNaN), 3.0);
    EXPECT_EQ(nan_max(kNaN, -3.0), -3.0);
    EXPECT_EQ(nan_max(-3.0, kNaN), -3.0);
    // NaN compares unequal to itself, so EXPECT_EQ could not confirm this result.
    EXPECT_TRUE(std::isnan(nan_min(kNaN, kNaN)));
    EXPECT_EQ(nan_min(kInf, 1.0), 1.0);
    EXPECT_EQ(nan_max(-kInf, 1.0), 1.0);
}

TEST(TotalOrder, OrdersEveryBitPatternFromNegativeNaNToPositiveNaN) {
    // Listed in strictly ascending order, so the index of an element is its rank. The built-in <
    // cannot produce this order: it treats -0.0 and 0.0 as equal and is false for every comparison
    // with a NaN.
    const double ordered[] = {-kNaN, -kInf, -1e300, -1.0, -5e-324, -0.0, 0.0, 5e-324, 1.0, 1e300, kInf, kNaN};
    for (std::size_t i = 0; i < std::size(ordered); ++i) {
        for (std::size_t j = 0; j < std::size(ordered); ++j) {
            // Running over all pairs checks both directions, and i == j checks that no value is
            // less than itself.
            EXPECT_EQ(total_order_less(ordered[i], ordered[j]), i < j) << i << " vs " << j;
            EXPECT_EQ(total_order(ordered[i], ordered[j]) == 0, i == j) << i << " vs " << j;
        }
    }
}

TEST(SortNanLast, SortsNumbersAscendingWithNaNAtTheEndAndKeepsTheOrderOfEqualZeros) {
    std::vector<double> values = {3.0, kNaN, -1.0, 0.0, kNaN, -0.0, 2.0, -kInf};
    sort_nan_last(values);
    ASSERT_EQ(values.size(), 8u);
    EXPECT_EQ(values[0], -kInf);
    EXPECT_EQ(values[1], -1.0);
    EXPECT_FALSE(std::signbit(values[2]));  // +0.0 came first and stays first
    EXPECT_TRUE(std::signbit(values[3]));
    EXPECT_EQ(values[4], 2.0);
    EXPECT_EQ(values[5], 3.0);
    EXPECT_TRUE(std::isnan(values[6]));
    EXPECT_TRUE(std::isnan(values[7]));
}

TEST(SortNanLast, ManyNaNsAmongNumbersStillSortSafely) {
    // A comparator that is not a strict weak order is undefined behaviour in std::sort; this one is.
    std::vector<double> values;
    // Every third index from 0 to 1998 gives a NaN, 667 in all. The other 1333 values fall in 0 to
    // 999, so duplicates are certain to occur among them.
    for (int i = 0; i < 2000; ++i)
        values.push_back(i % 3 == 0 ? kNaN : static_cast<double>((i * 7919) % 1000));
    sort_nan_last(values);
    // Splits the result at the first NaN, so that is_sorted sees only numbers and all_of proves
    // that no number follows a NaN.
    const auto first_nan = std::find_if(values.begin(), values.end(), [](double v) { return std::isnan(v); });
    EXPECT_TRUE(std::is_sorted(values.begin(), first_nan));
    EXPECT_TRUE(std::all_of(first_nan, values.end(), [](double v) { return std::isnan(v); }));
    EXPECT_EQ(values.end() - first_nan, 667);
}

TEST(Median, MiddleValueOrMeanOfTheTwoMiddleValues) {
    EXPECT_TRUE(std::isnan(median({})));
    // The second argument is what an empty input returns; without it the result is NaN.
    EXPECT_EQ(median({}, 0.0), 0.0);
    EXPECT_EQ(median({7.0}), 7.0);
    EXPECT_EQ(median({3.0, 1.0, 2.0}), 2.0);
    EXPECT_EQ(median({4.0, 1.0, 3.0, 2.0}), 2.5);
    EXPECT_EQ(median({3.0, 1.0, 2.0, 4.0}), 2.5);
    EXPECT_EQ(median({1.0, kNaN, 2.0}), 2.0);  // NaN sorts last
}

TEST(Median, IsBitForBitTheMiddleOfTheStableSortWhereZerosOfBothSignsOrNaNsAreInTheMiddle) {
    // The median selects instead of sorting; where equivalent values that differ (+0.0 and -0.0, NaNs)
    // stand in the middle, the stable sort's order decides which one it is.
    const std::vector<double> cases[] = {
        {0.0, -0.0, 1.0},       {-0.0, 0.0, -1.0},          {-0.0, 0.0, 1.0, -1.0},
        {0.0, -0.0, 0.0, -0.0}, {kNaN, -kNaN, 1.0},         {kNaN, 1.0, -kNaN, kNaN},
        {5.0, 3.0, -0.0, 0.0},  {2.0, 1.0, 0.0, 3.0, -0.0}, {9.0, 1.0, 8.0, 2.0, 7.0}};
    for (const auto& values : cases) {
        std::vector<double> sorted = values;
        sort_nan_last(sorted);
        const std::size_t n = sorted.size();
        // An even count takes the mean of the two middle values in sorted order. For {-0.0, 0.0,
        // 1.0, -1.0} these are -0.0 and 0.0, and their mean is +0.0.
        const double expected = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
        // Compares the bits because == would accept +0.0 for -0.0 and would reject a NaN that
        // matches exactly.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(median(values)), std::bit_cast<std::uint64_t>(expected))
            << values[0] << " " << values[1] << " ... (" << n << " values)";
    }
}

TEST(CheckedArithmetic, OverflowIsReportedInsteadOfWrapping) {
    // 2^32 x (2^32 - 1) is 2^64 - 2^32 and still fits; one more in the second factor gives 2^64,
    // the first value that does not.
    EXPECT_EQ(checked_mul(4294967296ULL, 4294967295ULL), 18446744069414584320ULL);
    EXPECT_EQ(checked_mul(4294967296ULL, 4294967296ULL), std::nullopt);
    EXPECT_EQ(checked_mul(0, kMaxCount), 0u);
    EXPECT_EQ(checked_add(kMaxCount, 1), std::nullopt);
    EXPECT_EQ(saturating_mul(kMaxCount, 2), kMaxCount);
    // Reaches the maximum exactly without overflowing, whereas the next line gets the same result
    // by clamping.
    EXPECT_EQ(saturating_add(kMaxCount - 1, 1), kMaxCount);
    EXPECT_EQ(saturating_add(kMaxCount, 1), kMaxCount);
}

TEST(TrimFloat, WritesSixDecimalsWithoutTrailingZeros) {
    // Only zeros after the point are dropped, along with a point left bare, so 80 keeps its zero.
    // 1e-7 rounds to 0.000000 and becomes "0".
    const std::pair<double, const char*> cases[] = {
        {45.0, "45"},
        {12.5, "12.5"},
        {0.30000000000000004, "0.3"},
        {1e-7, "0"},
        {15.0, "15"},
        {0.1234567, "0.123457"},
        {-5.0, "-5"},
        {80.0, "80"},
        {62.5, "62.5"},
        {0.0, "0"},
        {1234567.125, "1234567.125"},
        {kNaN, "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(trim_float(value), text) << value;
}

TEST(ShortestDecimal, WholeValuesHaveNoPointAndNothingUsesAnExponent) {
    // Unlike trim_float, this keeps every digit needed to read the same double back: 1e-7 stays
    // visible, and 0.037500000000000006 is not shortened to 0.0375, which is a different double.
    const std::pair<double, const char*> cases[] = {
        {48000.0, "48000"},
        {0.1, "0.1"},
        {290.75, "290.75"},
        {1e-7, "0.0000001"},
        {-2.5, "-2.5"},
        {0.0, "0"},
        {1e21, "1000000000000000000000"},
        {0.037500000000000006, "0.037500000000000006"},
        {123456.789, "123456.789"},
        {kNaN, "NaN"},
        {-kInf, "-inf"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(shortest_decimal(value), text) << value;
}
