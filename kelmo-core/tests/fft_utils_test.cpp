/*
 * Checks the transform, window, median, interpolation, column and plan cache helpers against
 * results worked out independently. The complex transform is held against a direct summation over
 * a repeatable signal, while the real and symmetric forms use small spectra solved by hand. The
 * plan tests compare pointers first and then bit-equal output from several threads. The tests
 * share a NaN constant and two pure helpers, so their order does not matter.
 */
#include "kelmo/core/fft_utils.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace {

using kelmo::Complex;
using kelmo::ComplexVector;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sums x[t] * exp(sign * 2 pi i k t / n) straight from the definition, dividing by n on the
// inverse. It therefore fixes the sign and the scaling that fft_complex must follow, at quadratic
// cost.
ComplexVector naive_dft(const ComplexVector& x, bool inverse) {
    const std::size_t n = x.size();
    ComplexVector out(n);
    const double sign = inverse ? 1.0 : -1.0;
    for (std::size_t k = 0; k < n; ++k) {
        long double re = 0.0L, im = 0.0L;
        for (std::size_t t = 0; t < n; ++t) {
            // A whole turn changes nothing, so k * t is reduced modulo n to keep the angle small
            // and the sine and cosine accurate. For n = 8, k = 5, t = 7, 35 becomes 3, which is
            // 3/8 of a turn.
            const long double a = sign * 2.0L * 3.14159265358979323846264338327950288L *
                                  static_cast<long double>((k * t) % n) / static_cast<long double>(n);
            re += x[t].real() * std::cos(a) - x[t].imag() * std::sin(a);
            im += x[t].real() * std::sin(a) + x[t].imag() * std::cos(a);
        }
        if (inverse) {
            re /= n;
            im /= n;
        }
        out[k] = Complex(static_cast<double>(re), static_cast<double>(im));
    }
    return out;
}

// The real and imaginary parts follow unrelated patterns, so swapped parts or a wrong sign change
// the spectrum.
ComplexVector test_signal(std::size_t n) {
    ComplexVector x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = Complex(std::sin(0.7 * i + 0.3) + 0.25 * (i % 3), std::cos(1.3 * i) - 0.1 * (i % 5));
    return x;
}

// Zero counts as 1, and inputs above 2^63 stay at 2^63 because 2^64 does not fit the type.
TEST(NextPow2, RoundsUpToAPowerOfTwoWithoutOverflow) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 1},
        {1, 1},
        {2, 2},
        {3, 4},
        {5, 8},
        {1024, 1024},
        {1025, 2048},
        {std::uint64_t{1} << 63, std::uint64_t{1} << 63},
        {(std::uint64_t{1} << 63) + 1, std::uint64_t{1} << 63},
        {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 63},
    };
    for (auto [n, expected] : cases) EXPECT_EQ(kelmo::next_pow2(n), expected) << n;
}

TEST(FftComplex, MatchesTheNaiveDftForEveryLengthInBothDirections) {
    // Powers of two, primes and composite lengths: the transform must be exact for any length.
    for (std::size_t n : {1, 2, 3, 4, 5, 7, 8, 12, 16, 17, 30, 64, 97, 128}) {
        for (bool inverse : {false, true}) {
            const ComplexVector x = test_signal(n);
            const ComplexVector expected = naive_dft(x, inverse);
            // The transform works in place, so it gets a copy.
            ComplexVector got = x;
            kelmo::fft_complex(got, inverse);
            for (std::size_t k = 0; k < n; ++k) {
                // The tolerance grows with the number of summed terms, from 1e-11 at n = 1 to
                // 1.28e-9 at n = 128.
                EXPECT_NEAR(got[k].real(), expected[k].real(), 1e-11 * n) << "n=" << n << " k=" << k;
                EXPECT_NEAR(got[k].imag(), expected[k].imag(), 1e-11 * n) << "n=" << n << " k=" << k;
            }
        }
    }
}

// The inverse already divides by n, so the round trip needs no scaling by the caller.
TEST(FftComplex, ForwardThenInverseReturnsTheInputAndAnEmptyBufferIsLeftAlone) {
    const ComplexVector x = test_signal(100);
    ComplexVector y = x;
    kelmo::fft_complex(y, false);
    kelmo::fft_complex(y, true);
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(std::abs(y[i] - x[i]), 0.0, 1e-13);
    ComplexVector empty;
    kelmo::fft_complex(empty, true);
    EXPECT_TRUE(empty.empty());
}

TEST(FftReal, CutsOrZeroPadsToTheTransformLength) {
    // The 3 is cut off, leaving 1 + 2 = 3 and 1 - 2 = -1.
    const auto two = kelmo::fft_real({1, 2, 3}, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], Complex(3, 0));
    EXPECT_EQ(two[1], Complex(-1, 0));
    // The input becomes 1, 2, 3, 0. Bin 1 is 1 - 2i - 3 = -2 - 2i, and bin 3 is its conjugate: the
    // full spectrum comes back, not just half of it.
    const auto four = kelmo::fft_real({1, 2, 3}, 4);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_NEAR(std::abs(four[0] - Complex(6, 0)), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(four[1] - Complex(-2, -2)), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(four[2] - Complex(2, 0)), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(four[3] - Complex(-2, 2)), 0.0, 1e-15);
}

TEST(IfftComplex, ScalesByOneOverN) {
    const auto x = kelmo::ifft_complex(ComplexVector{{4, 0}, {0, 0}, {0, 0}, {0, 0}});
    for (const auto& v : x) EXPECT_NEAR(std::abs(v - Complex(1, 0)), 0.0, 1e-15);
}

TEST(IfftSymmetricReal, DropsTheImaginaryDcAndNyquistPartsAndIgnoresTheUpperHalf) {
    struct Case {
        ComplexVector spectrum;
        std::vector<double> expected;
    };
    // In the first row the DC value gives 1 / 4 and its imaginary 5 is dropped. In the second, bin
    // 2 is Nyquist and alternates as +-1 / 4, while bin 3 is replaced by the mirror of the zero
    // bin 1. In the third, sample i is 2 * 1.5 * cos(2 pi i / 3) / 3, giving 1, -0.5, -0.5.
    const Case cases[] = {
        {{{1, 5}, {0, 0}, {0, 0}, {0, 0}}, {0.25, 0.25, 0.25, 0.25}},
        {{{0, 0}, {0, 0}, {1, 3}, {9, 9}}, {0.25, -0.25, 0.25, -0.25}},
        // Odd length: bin 1 mirrors onto bin 2; the given bin 2 is never read.
        {{{0, 0}, {1.5, 0}, {7, 7}}, {1.0, -0.5, -0.5}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        const auto got = kelmo::ifft_symmetric_real(c.spectrum);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-15) << i;
    }
}

TEST(CosineWindow, IsTheSymmetricHannWindow) {
    EXPECT_TRUE(kelmo::cosine_window(0).empty());
    // The symmetric formula divides by n - 1, which is zero here, so a length of one has its own
    // result.
    EXPECT_EQ(kelmo::cosine_window(1), std::vector<double>{1.0});
    const auto three = kelmo::cosine_window(3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0], 0.0);
    EXPECT_NEAR(three[1], 1.0, 1e-15);
    EXPECT_NEAR(three[2], 0.0, 1e-15);
    const auto eight = kelmo::cosine_window(8);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(eight[i], eight[7 - i], 1e-15);
}

TEST(Median, TakesTheMiddleOrTheMeanOfTheTwoMiddleValues) {
    EXPECT_TRUE(std::isnan(kelmo::median({})));
    EXPECT_EQ(kelmo::median({7.0}), 7.0);
    // The input is unsorted; the median has to order it itself.
    EXPECT_EQ(kelmo::median({3, 1, 2}), 2.0);
    EXPECT_EQ(kelmo::median({4, 1, 3, 2}), 2.5);
}

TEST(Median, NanValuesSortLastAndLeaveTheFiniteOrderIntact) {
    // With an ordinary less-than a NaN breaks the sort's ordering and can scramble the finite values.
    EXPECT_EQ(kelmo::median({5, kNaN, 1, kNaN, 3, 2, 4}), 4.0);  // 1 2 3 4 5 NaN NaN
    EXPECT_EQ(kelmo::median({kNaN, 2, 1}), 2.0);                 // 1 2 NaN
}

TEST(InterpLinear, InterpolatesInsideTheTableAndGivesNanOutside) {
    const std::vector<double> xs{0, 10};
    const std::vector<double> ys{1, 3};
    EXPECT_EQ(kelmo::interp_linear(xs, ys, 5), 2.0);
    EXPECT_EQ(kelmo::interp_linear(xs, ys, 10), 3.0);
    EXPECT_EQ(kelmo::interp_linear(xs, ys, 0), 1.0);
    // NaN compares false with both ends of the table, so a plain test for below or above would let
    // it through.
    for (double x : {-0.1, 10.1, kNaN}) EXPECT_TRUE(std::isnan(kelmo::interp_linear(xs, ys, x))) << x;
    // Tables of unequal length and empty tables give NaN too, instead of an error.
    EXPECT_TRUE(std::isnan(kelmo::interp_linear(xs, {1}, 5)));
    EXPECT_TRUE(std::isnan(kelmo::interp_linear({}, {}, 0)));
    // On uneven spacing the weight comes from the interval itself: 3 is halfway from 2 to 4, hence
    // 30.
    EXPECT_EQ(kelmo::interp_linear({0, 1, 2, 4}, {0, 10, 20, 40}, 3), 30.0);
}

TEST(InterpLinearComplex, InterpolatesBothPartsApart) {
    const std::vector<double> xs{100, 200};
    const std::vector<Complex> ys{{1, 2}, {3, 6}};
    EXPECT_EQ(kelmo::interp_linear_complex(xs, ys, 150), Complex(2, 4));
    EXPECT_EQ(kelmo::interp_linear_complex(xs, ys, 100), Complex(1, 2));
    // Past the end, no values, and fewer values than positions: each must set both parts to NaN.
    for (const Complex& v :
         {kelmo::interp_linear_complex(xs, ys, 250), kelmo::interp_linear_complex(xs, {}, 150),
          kelmo::interp_linear_complex(xs, {{1, 1}}, 150)}) {
        EXPECT_TRUE(std::isnan(v.real()));
        EXPECT_TRUE(std::isnan(v.imag()));
    }
}

TEST(TakeColumn, TakesOneValuePerRowAndRefusesAShortRow) {
    const std::vector<std::vector<double>> rows{{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(kelmo::take_column(rows, 1), (std::vector<double>{2, 5}));
    const std::vector<std::vector<double>> ragged{{1, 2, 3}, {4}};
    // Column 2 does not exist in the second row, which must throw instead of reading past its end.
    EXPECT_THROW(kelmo::take_column(ragged, 2), std::out_of_range);
}

TEST(FftPlanCache, ReturnsTheSamePlanPerLengthAndDirectionAndOneCachePerThread) {
    const auto a = kelmo::fft_plan(48, false);
    // Shared pointers compare by address, so this proves the same plan object came back.
    EXPECT_EQ(kelmo::fft_plan(48, false), a);
    EXPECT_NE(kelmo::fft_plan(48, true), a);
    std::shared_ptr<const kelmo::FftPlan> other;
    // Joining first makes the write to other visible here. As a still holds its plan, the two
    // addresses cannot coincide by reuse.
    std::thread([&] { other = kelmo::fft_plan(48, false); }).join();
    EXPECT_NE(other, a);
    // The plan outlives the thread that made it.
    ComplexVector x = test_signal(48);
    other->execute(x.data());
}

TEST(FftPlanCache, ThreadsTransformingAtOnceGetIdenticalResults) {
    const ComplexVector x = test_signal(4096);
    ComplexVector reference = x;
    kelmo::fft_complex(reference, false);
    // The vector has its final size before the threads start, so the captured references stay
    // valid and each thread writes its own element without a lock.
    std::vector<ComplexVector> results(4, x);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r] {
            // Other lengths and the other direction go first, so the threads are handling several
            // plans at the same time before the compared transform.
            for (std::size_t n : {1000u, 777u, 2048u}) {
                ComplexVector y(n);
                kelmo::fft_complex(y, true);
            }
            kelmo::fft_complex(r, false);
        });
    for (auto& t : threads) t.join();
    // Equality is exact on purpose: the same input must give the same bits on whichever thread it
    // runs.
    for (const auto& r : results) EXPECT_EQ(r, reference);
}

}  // namespace
