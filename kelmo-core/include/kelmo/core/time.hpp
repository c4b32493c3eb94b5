#pragma once
// Points in time, RFC 3339 texts and local time.
//
// An `Instant` is a point in time in UTC with nanosecond precision over the years 0000 to 9999 (a plain
// 64-bit count of nanoseconds reaches only 1677 to 2262). Leap seconds are not represented: a parsed second
// of 60 is taken as the first second of the next minute, so every text the formatters write reads back as the
// same instant.

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelmo/core/error.hpp"

namespace kelmo {

struct Instant {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;   // 0 .. 999999999

    auto operator<=>(const Instant&) const = default;
    bool operator==(const Instant&) const = default;
};

// Conversions from and to the system clock (saturating at the clock's range) and milliseconds since the
// epoch.
Instant from_system_time(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point to_system_time(Instant t);
// Milliseconds since the epoch, rounded down (saturating).
std::int64_t unix_millis(Instant t);
Instant from_unix_millis(std::int64_t ms);

// How many fraction digits a formatter writes after the seconds.
enum class Fraction {
    Auto,    // none for a whole second, else 3, 6 or 9: the fewest that show the value exactly
    None,    // none (truncated)
    Millis,  // always 3 (truncated)
    Micros,  // always 6 (truncated)
    Nanos,   // always 9
};

// "2026-06-06T20:39:05.250Z".
std::string format_utc(Instant t, Fraction fraction = Fraction::Auto);

// A point in time together with the UTC offset of the place where it is shown.
struct LocalTime {
    Instant instant;
    std::int32_t offset_seconds = 0;  // east of UTC
};

// The computer's local time at `t` (the only place that asks the C library for the time zone).
LocalTime to_local(Instant t);
LocalTime local_now(std::chrono::system_clock::time_point now);

// RFC 3339 with a numeric offset, never "Z": "2025-03-14T09:26:53.589+01:00", "2025-03-14T08:26:53+00:00".
std::string format_rfc3339_local(const LocalTime& t, Fraction fraction = Fraction::Auto);

// strftime-like formatting of a local time. Known: %Y %m %d %H %M %S, %.3f %.6f %.9f (a point and that many
// digits of the fraction, truncated), %.f (a point and 3, 6 or 9 digits as `Fraction::Auto`, nothing for a
// whole second), %z (+0100), %:z (+01:00) and %%. Anything else is copied as it stands.
std::string format_local(const LocalTime& t, std::string_view pattern);

// RFC 3339 date-time with offset: "YYYY-MM-DD", "T" ("t" or a blank also), "hh:mm:ss" with seconds up to 60,
// an optional "." and one or more digits (the first nine count), then "Z" ("z") or a sign ("+", "-" or
// U+2212) with "hh:mm" up to 23:59. Nothing may follow. A time whose UTC value falls outside the years 0000
// to 9999 is refused.
Result<Instant> parse_rfc3339(std::string_view text);

// As `parse_rfc3339`, and also "UTC" in any letter case in place of the offset.
Result<Instant> parse_rfc3339_lenient(std::string_view text);

}  // namespace kelmo
