/*
 * Checks the conversions between instants, RFC 3339 texts, local times, Unix milliseconds and the
 * system clock. An Instant is a count of whole seconds since 1970 plus nanoseconds that count
 * forward, and a LocalTime adds an offset in seconds to it. Most cases are tables of input and
 * exact text, and several send a value through a writer and back through a parser to show that the
 * instant survives. The time zone test changes the environment of the whole process for a moment
 * and puts it back before it compares.
 */
#include "kelmo/core/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace kelmo;

namespace {

// 2026-06-06T20:39:05Z
constexpr std::int64_t kJune6 = 1'780'778'345;

// Writes with nine digits at all times, so the expected texts show every nanosecond the parser
// kept. A refusal comes back as text, which makes a failed comparison print the parser's reason.
std::string utc_of(std::string_view text, bool lenient = false) {
    auto parsed = lenient ? parse_rfc3339_lenient(text) : parse_rfc3339(text);
    if (!parsed) return "error: " + parsed.error().message();
    return format_utc(*parsed, Fraction::Nanos);
}

}  // namespace

TEST(FormatUtc, WritesTheFewestOfZeroThreeSixOrNineFractionDigits) {
    // Digits come in groups of three: 123'456'700 ns needs the third group for its 700 ns and so
    // keeps two trailing zeros, while 123'456'000 ns stops after six digits.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "2026-06-06T20:39:05Z"},
        {250'000'000, "2026-06-06T20:39:05.250Z"},
        {123'456'700, "2026-06-06T20:39:05.123456700Z"},
        {123'456'000, "2026-06-06T20:39:05.123456Z"},
        {1, "2026-06-06T20:39:05.000000001Z"},
        {999'000'000, "2026-06-06T20:39:05.999Z"},
    };
    for (auto [nanos, text] : cases) EXPECT_EQ(format_utc({kJune6, nanos}), text) << nanos;
}

TEST(FormatUtc, FixedFractionWidthsTruncate) {
    const Instant t{kJune6, 123'456'789};
    EXPECT_EQ(format_utc(t, Fraction::None), "2026-06-06T20:39:05Z");
    EXPECT_EQ(format_utc(t, Fraction::Millis), "2026-06-06T20:39:05.123Z");
    // Rounding would give .123457 here, since the digits cut off are 789.
    EXPECT_EQ(format_utc(t, Fraction::Micros), "2026-06-06T20:39:05.123456Z");
    EXPECT_EQ(format_utc(t, Fraction::Nanos), "2026-06-06T20:39:05.123456789Z");
    EXPECT_EQ(format_utc({0, 0}), "1970-01-01T00:00:00Z");
    // The nanoseconds are added to the seconds even before 1970: -1 s + 0.5 s is half a second
    // before midnight.
    EXPECT_EQ(format_utc({-1, 500'000'000}), "1969-12-31T23:59:59.500Z");
}

TEST(ParseRfc3339, AcceptsTheDateTimeForms) {
    // The offset is subtracted to reach UTC: 00:30 at -01:30 is 02:00, and 00:30 at +23:59 is
    // 00:31 on the day before. The text with U+2212 is split into two literals because the hex
    // escape would otherwise take the digits after it as part of itself.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-06-06T20:39:05Z", "2026-06-06T20:39:05.000000000Z"},
        {"2026-06-06t20:39:05z", "2026-06-06T20:39:05.000000000Z"},
        {"2026-06-06 20:39:05+02:00", "2026-06-06T18:39:05.000000000Z"},
        {"2026-06-06T20:39:12.5+02:00", "2026-06-06T18:39:12.500000000Z"},
        {"2026-06-06T20:39:05.5Z", "2026-06-06T20:39:05.500000000Z"},
        {"2026-06-06T20:39:05.1234567891234Z", "2026-06-06T20:39:05.123456789Z"},  // first nine digits count
        {"2026-06-06T00:30:00-01:30", "2026-06-06T02:00:00.000000000Z"},
        {"2026-06-06T00:30:00\xE2\x88\x92"
         "01:30",
         "2026-06-06T02:00:00.000000000Z"},  // U+2212
        {"2026-06-06T00:30:00+23:59", "2026-06-05T00:31:00.000000000Z"},
        {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00.000000000Z"},
        {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00.000000000Z"},
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00.000000000Z"},
        {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
        {"1969-12-31T23:59:59.25Z", "1969-12-31T23:59:59.250000000Z"},
    };
    for (auto [text, utc] : cases) EXPECT_EQ(utc_of(text), utc) << text;
}

TEST(ParseRfc3339, ALeapSecondReadsAsTheFirstSecondOfTheNextMinute) {
    // An Instant has no place for second 60, so it carries into the next minute, here across the
    // year, and the fraction is kept.
    EXPECT_EQ(utc_of("2016-12-31T23:59:60Z"), "2017-01-01T00:00:00.000000000Z");
    EXPECT_EQ(utc_of("2016-12-31T23:59:60.5Z"), "2017-01-01T00:00:00.500000000Z");
    // What the writer makes of it reads back as the same instant.
    const auto instant = parse_rfc3339("2016-12-31T23:59:60.5Z");
    ASSERT_TRUE(instant);
    EXPECT_EQ(parse_rfc3339(format_utc(*instant)), instant);
}

TEST(ParseRfc3339, RefusesTextsThatAreNotADateTimeWithOffset) {
    const char* cases[] = {
        "",
        "2026-06-06T20:39:05",        // no offset
        "2026-06-06",                 // no time
        "2026-06-06T20:39Z",          // no seconds
        "2026-06-06T20:39:05.Z",      // point without digits
        "2026-06-06T20:39:05Z ",      // something after
        "2026-06-06T20:39:05+0200",   // offset without colon
        "2026-06-06T20:39:05+02",     // offset without minutes
        "2026-06-06T20:39:05+24:00",  // offset hours beyond 23
        "2026-06-06T20:39:05+02:60",  // offset minutes beyond 59
        "2026-06-06T20:39:05UTC",     // the word only in the lenient form
        "2026-06-06X20:39:05Z",       // wrong separator
        "26-06-06T20:39:05Z",         // two-digit year
        "+2026-06-06T20:39:05Z",      // signed year
        "2026-13-06T20:39:05Z",       // month 13
        "2026-02-29T20:39:05Z",       // not a leap year
        "1900-02-29T20:39:05Z",       // not a leap year either
        "2026-06-31T20:39:05Z",       // June has 30 days
        "2026-06-06T24:00:00Z",       // hour 24
        "2026-06-06T20:60:05Z",       // minute 60
        "2026-06-06T20:39:61Z",       // second 61
        "\xEF\xBB\xBF"
        "2026-06-06T20:39:05Z",  // byte-order mark
    };
    // The failing text is printed because many entries differ from a good one by a single
    // character.
    for (const char* text : cases) EXPECT_FALSE(parse_rfc3339(text)) << text;
}

TEST(ParseRfc3339, AnOffsetThatLeavesTheYearsZeroToNineThousandNineHundredNinetyNineIsRefused) {
    // The range is checked on the UTC result, not on the written year: 00:30 at +01:00 is 23:30 on
    // the day before year 0 begins, while the same clock time at -01:00 is 01:30 inside it.
    EXPECT_FALSE(parse_rfc3339("0000-01-01T00:30:00+01:00"));
    EXPECT_TRUE(parse_rfc3339("0000-01-01T00:30:00-01:00"));
    EXPECT_FALSE(parse_rfc3339("9999-12-31T23:30:00-01:00"));
    EXPECT_TRUE(parse_rfc3339("9999-12-31T23:30:00+01:00"));
    // The carry from second 60 would reach year 10000.
    EXPECT_FALSE(parse_rfc3339("9999-12-31T23:59:60Z"));
}

TEST(ParseRfc3339, TheMessageNamesTheTextAndTheReason) {
    auto parsed = parse_rfc3339("2026-06-06T20:39:05");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "invalid date-time \"2026-06-06T20:39:05\": premature end of input");
    // The three reasons are distinct: a text that stops too early, a complete date-time with
    // something after it, and a well-formed text whose day does not exist.
    EXPECT_EQ(parse_rfc3339("2026-06-06T20:39:05Zx").error().message(),
              "invalid date-time \"2026-06-06T20:39:05Zx\": trailing input");
    EXPECT_EQ(parse_rfc3339("2026-02-30T20:39:05Z").error().message(),
              "invalid date-time \"2026-02-30T20:39:05Z\": input is out of range");
}

TEST(ParseRfc3339Lenient, AlsoTakesTheWordUtcInAnyLetterCase) {
    EXPECT_EQ(utc_of("2026-06-06T20:39:05UTC", true), "2026-06-06T20:39:05.000000000Z");
    EXPECT_EQ(utc_of("2026-06-06 20:39:05.25utc", true), "2026-06-06T20:39:05.250000000Z");
    EXPECT_EQ(utc_of("2026-06-06T20:39:05uTc", true), "2026-06-06T20:39:05.000000000Z");
    EXPECT_EQ(utc_of("2026-06-06T20:39:05+02:00", true), "2026-06-06T18:39:05.000000000Z");
    // The word must be whole and must stand alone as the offset. Leaving the offset out altogether
    // stays an error in the lenient form too.
    EXPECT_FALSE(parse_rfc3339_lenient("2026-06-06T20:39:05UT"));
    EXPECT_FALSE(parse_rfc3339_lenient("2026-06-06T20:39:05UTC+01:00"));
    EXPECT_FALSE(parse_rfc3339_lenient("2026-06-06T20:39:05"));
}

TEST(ParseRfc3339, EveryTextTheWritersProduceReadsBackAsTheSameInstant) {
    // The two large values are the ends of the four-digit years, 0000-01-01T00:00:00Z and
    // 9999-12-31T23:59:59Z.
    const Instant instants[] = {{kJune6, 0},      {kJune6, 250'000'000}, {kJune6, 123'456'700},
                                {kJune6, 1},      {-62'167'219'200, 0},  {253'402'300'799, 999'999'999},
                                {-1, 999'999'999}};
    // In hours these are 0, +1, -5:30, +14 and -12, so both signs and a half hour are covered.
    const std::int32_t offsets[] = {0, 3600, -19800, 50400, -43200};
    for (const Instant& t : instants) {
        EXPECT_EQ(parse_rfc3339(format_utc(t)), t) << format_utc(t);
        for (std::int32_t offset : offsets) {
            const std::string local = format_rfc3339_local({t, offset});
            auto back = parse_rfc3339(local);
            // The extremes with an offset would fall outside the four-digit years; the others read back.
            if (back) {
                EXPECT_EQ(*back, t) << local;
            } else {
                EXPECT_TRUE(t.seconds < 0 || t.seconds > 253'402'000'000) << local;
            }
        }
    }
}

TEST(FormatLocal, WritesNumericOffsetsNeverZ) {
    const Instant t{1'741'940'813, 589'000'000};  // 2025-03-14T08:26:53.589Z
    EXPECT_EQ(format_rfc3339_local({t, 3600}), "2025-03-14T09:26:53.589+01:00");
    EXPECT_EQ(format_rfc3339_local({t, 0}), "2025-03-14T08:26:53.589+00:00");
    EXPECT_EQ(format_rfc3339_local({t, -16200}), "2025-03-14T03:56:53.589-04:30");
    EXPECT_EQ(format_rfc3339_local({{t.seconds, 0}, 3600}), "2025-03-14T09:26:53+01:00");
    // The fraction follows the same groups of three as in UTC: 589.1 ms needs six digits.
    EXPECT_EQ(format_rfc3339_local({{t.seconds, 589'100'000}, 3600}), "2025-03-14T09:26:53.589100+01:00");
}

TEST(FormatLocal, AnOffsetWithSecondsIsWrittenInWholeMinutesAndStillNamesTheSameInstant) {
    const LocalTime t{{-2'208'988'800, 0}, 561};  // 1900-01-01T00:00:00Z at a local mean time of +00:09:21
    const std::string text = format_rfc3339_local(t);
    // The offset of 561 s is cut to 540 s, and the clock is moved by the same 540 s. Written as
    // 00:09:21+00:09, the text would read back 21 s late.
    EXPECT_EQ(text, "1900-01-01T00:09:00+00:09");
    EXPECT_EQ(parse_rfc3339(text), t.instant);
    // A negative offset is cut towards zero, to -540 s and not to -600 s: midnight less nine
    // minutes is 23:51.
    EXPECT_EQ(format_local({t.instant, -561}, "%H:%M:%S%:z"), "23:51:00-00:09");
}

TEST(FormatLocal, PatternsOfFileNamesAndLogLines) {
    const LocalTime t{{1'741'940'813, 589'912'345}, 3600};
    EXPECT_EQ(format_local(t, "%Y-%m-%d_%H-%M-%S"), "2025-03-14_09-26-53");
    EXPECT_EQ(format_local(t, "%Y-%m-%dT%H:%M:%S%.3f%:z"), "2025-03-14T09:26:53.589+01:00");
    EXPECT_EQ(format_local(t, "%Y-%m-%d"), "2025-03-14");
    // The number gives the digits and the point is part of the output. An unknown letter and a
    // lone percent sign at the end are copied as they stand.
    EXPECT_EQ(format_local(t, "%.6f|%.9f|%z|%%|%q|%"), ".589912|.589912345|+0100|%|%q|%");
    // Without a number the fraction takes the digits it needs, and for zero nanoseconds even the
    // point is left out.
    EXPECT_EQ(format_local({{1'741'940'813, 0}, -3600}, "%H:%M:%S%.f%:z"), "07:26:53-01:00");
    // One minute before midnight UTC, so the date must move back along with the clock.
    EXPECT_EQ(format_local({{1'741'910'400, 0}, -60}, "%Y-%m-%d %H:%M:%S"), "2025-03-13 23:59:00");
}

TEST(LocalTime, TheTimeZoneOfTheEnvironmentGivesTheOffset) {
    const char* saved = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv. The optional keeps an
    // unset variable apart from an empty one, so that it can be unset again below.
    const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    // In this POSIX notation the sign is reversed, so CET-1 is one hour ahead of UTC. Summer time
    // runs from the last Sunday of March to the last Sunday of October, which puts 14 March in
    // winter time and 6 June in summer time.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    const LocalTime winter = to_local({1'741'940'813, 0});  // 14 March 2025
    const LocalTime summer = to_local({kJune6, 0});
    if (old) {
        setenv("TZ", old->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    EXPECT_EQ(winter.offset_seconds, 3600);
    EXPECT_EQ(summer.offset_seconds, 7200);
    // The zone is already restored here. The text still shows +02:00 because a LocalTime carries
    // its offset with it.
    EXPECT_EQ(format_rfc3339_local(summer), "2026-06-06T22:39:05+02:00");
}

TEST(Conversions, MillisecondsAndTheSystemClock) {
    EXPECT_EQ(unix_millis({kJune6, 250'999'999}), kJune6 * 1000 + 250);
    EXPECT_EQ(unix_millis({-1, 500'000'000}), -500);
    // Division has to round down so that the nanoseconds stay positive: -500 ms becomes -1 s and
    // 500'000'000 ns, not 0 s and a negative rest.
    EXPECT_EQ(from_unix_millis(-500), (Instant{-1, 500'000'000}));
    EXPECT_EQ(from_unix_millis(kJune6 * 1000 + 7), (Instant{kJune6, 7'000'000}));
    // Multiplying by 1000 would overflow, so the result stops at the largest value. The conversion
    // to the system clock below does the same.
    EXPECT_EQ(unix_millis({std::numeric_limits<std::int64_t>::max(), 0}),
              std::numeric_limits<std::int64_t>::max());
    const auto now =
        std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'780'778'345'123'456'789));
    EXPECT_EQ(from_system_time(now), (Instant{kJune6, 123'456'789}));
    EXPECT_EQ(to_system_time(from_system_time(now)), now);
    EXPECT_EQ(to_system_time({std::numeric_limits<std::int64_t>::max(), 0}),
              std::chrono::system_clock::time_point::max());
}
