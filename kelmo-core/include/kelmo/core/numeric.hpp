#pragma once
// Numeric helpers that are undefined behaviour or subtly wrong when written naively in C++:
// float -> integer conversions, rounding, NaN-aware minimum and maximum, sorting doubles that may hold NaN,
// medians, overflow-checked integer arithmetic, and the two number-to-text forms used in messages.

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace kelmo {

// ---------------------------------------------------------------------------------------------------------
// Conversions and rounding

// Converts a double to an integer type with saturation: the value is truncated toward zero, NaN gives 0, and
// a value beyond the type's range gives its smallest or largest value. Never undefined behaviour.
template <class Int>
constexpr Int saturating_cast(double value) {
    static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
    using Limits = std::numeric_limits<Int>;
    if (std::isnan(value)) return 0;
    // The bounds are exact powers of two, so the comparisons below are exact.
    constexpr double upper = static_cast<double>(Limits::max() / 2 + 1) * 2.0;  // 2^bits (or 2^(bits-1))
    constexpr double lower = static_cast<double>(Limits::min());                // 0 or -2^(bits-1)
    if (value >= upper) return Limits::max();
    if (value <= lower) return Limits::min();
    return static_cast<Int>(value);
}

// Saturating double -> u64: negative and NaN give 0, 2^64 and beyond give the largest count.
constexpr std::uint64_t saturating_u64(double value) {
    return saturating_cast<std::uint64_t>(value);
}

// Rounds to the nearest integer with halves away from zero (2.5 -> 3, -2.5 -> -3); NaN and infinities pass.
inline double round_half_away(double value) {
    return std::round(value);
}

// A count from a measured quantity: rounded half away from zero, then saturated (negative or NaN -> 0,
// beyond the largest count -> the largest count).
inline std::uint64_t rounded_count(double value) {
    return saturating_u64(round_half_away(value));
}

// The number of samples in a duration at a sample rate: duration x rate, rounded half away from zero and
// saturated like `rounded_count`.
inline std::uint64_t sample_count(double duration_s, double rate_hz) {
    return rounded_count(duration_s * rate_hz);
}

// ---------------------------------------------------------------------------------------------------------
// Minimum, maximum and ordering

// Minimum and maximum that ignore NaN: when one argument is NaN the other is returned (fmin/fmax semantics);
// NaN only when both are NaN.
inline double nan_min(double a, double b) {
    return std::fmin(a, b);
}
inline double nan_max(double a, double b) {
    return std::fmax(a, b);
}

// IEEE 754 totalOrder: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN. A true total order over every
// bit pattern, safe for std::sort and std::map.
std::strong_ordering total_order(double a, double b);
inline bool total_order_less(double a, double b) {
    return total_order(a, b) < 0;
}

// The ordinary `<` on numbers with every NaN placed after every number (all NaN equivalent to each other).
// A strict weak order, so std::sort and std::stable_sort stay defined; without NaN it is exactly `<`
// (-0.0 and +0.0 stay equivalent, so a stable sort keeps their order).
inline bool nan_last_less(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

// Stable ascending sort by `nan_last_less`.
void sort_nan_last(std::span<double> values);

// The median: the middle value for an odd count, (a + b) x 0.5 of the two middle values for an even count,
// after a stable ascending sort by `nan_last_less`; `empty_value` for no values.
double median(std::vector<double> values, double empty_value = std::numeric_limits<double>::quiet_NaN());

// ---------------------------------------------------------------------------------------------------------
// Checked integer arithmetic

inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}
inline std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    return checked_mul(a, b).value_or(std::numeric_limits<std::uint64_t>::max());
}
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return checked_add(a, b).value_or(std::numeric_limits<std::uint64_t>::max());
}

// ---------------------------------------------------------------------------------------------------------
// Numbers as text

// Six decimals (rounded), then trailing zeros and a trailing point removed: 45.0 -> "45", 12.5 -> "12.5",
// 0.1234567 -> "0.123457", 1e-7 -> "0". Non-finite values give "NaN", "inf" and "-inf".
std::string trim_float(double value);

// The shortest decimal that reads back as the same double, never in exponent form and without a point for
// whole values: 48000.0 -> "48000", 0.1 -> "0.1", 1e-7 -> "0.0000001". Non-finite: "NaN", "inf", "-inf".
std::string shortest_decimal(double value);

}  // namespace kelmo
