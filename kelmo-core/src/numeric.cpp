#include "kelmo/core/numeric.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>

namespace kelmo {

std::strong_ordering total_order(double a, double b) {
    // Flipping every bit but the sign of a negative value turns the sign-magnitude pattern into an integer
    // whose signed order is IEEE totalOrder.
    auto key = [](double v) {
        auto bits = std::bit_cast<std::int64_t>(v);
        return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    return key(a) <=> key(b);
}

namespace {

// nan_last_less as a function object: the sorts and selections inline it, where a pointer to it costs a
// call per comparison.
constexpr auto kNanLastLess = [](double a, double b) { return nan_last_less(a, b); };

}  // namespace

void sort_nan_last(std::span<double> values) {
    std::stable_sort(values.begin(), values.end(), kNanLastLess);
}

double median(std::vector<double> values, double empty_value) {
    if (values.empty()) return empty_value;
    const std::size_t n = values.size();
    // A selection instead of the whole sort: under nan_last_less only zeros (+0.0 and -0.0) and NaNs are
    // equivalent without being the same value, so a middle value that is neither is exactly the one the
    // stable sort puts there.
    const auto upper = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(values.begin(), upper, values.end(), kNanLastLess);
    const double high = *upper;
    const double low = n % 2 == 1 ? high : *std::max_element(values.begin(), upper, kNanLastLess);
    const auto exact = [](double v) { return v != 0.0 && !std::isnan(v); };
    if (exact(high) && exact(low)) return n % 2 == 1 ? high : (low + high) * 0.5;
    sort_nan_last(values);
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

namespace {

std::string non_finite_text(double value) {
    if (std::isnan(value)) return "NaN";
    return value > 0 ? "inf" : "-inf";
}

}  // namespace

std::string trim_float(double value) {
    if (!std::isfinite(value)) return non_finite_text(value);
    std::string text = fmt::format("{:.6f}", value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string shortest_decimal(double value) {
    if (!std::isfinite(value)) return non_finite_text(value);
    // Shortest round-trip digits in scientific form, then laid out in plain positional notation.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    // The decimal point stands after digit number (exponent + 1).
    const long point = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

}  // namespace kelmo
