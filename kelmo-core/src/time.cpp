/*
 * Converts between instants, held as whole seconds since 1970 plus nanoseconds that count forward,
 * and calendar text, system clock values and Unix milliseconds. Formatting adds the UTC offset to
 * the seconds, splits the sum into day and time of day with floor division, and turns the day
 * number into a Gregorian date. Parsing goes the other way: a cursor reads the text strictly left
 * to right, the fields are range-checked, and the offset is subtracted to reach UTC. Both
 * directions share the day-count functions, so they have to stay exact inverses of one another.
 */
#include "kelmo/core/time.hpp"

#include <fmt/format.h>

#include <ctime>
#include <limits>

#include "kelmo/core/ascii.hpp"

namespace kelmo {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end, where it shifts no later month.
    y -= m <= 2;
    // Eras are 400-year blocks of 146097 days. Division truncates toward zero, so a negative year
    // is moved down by 399 first to get the floor; without that yoe would leave 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself: era 4,
    // yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Inverse of days_from_civil. Day 59 becomes 719527 after the shift, which gives era 4 and doe
// 135139, then yoe 370, doy 0 and mp 0: 1970-03-01.
constexpr Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of the day count before dividing by 365. The last term matters on
    // the final day of an era alone, which would otherwise come out as year 400 of the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the previous March-based year, so they get the year
    // back here.
    return {y + (m <= 2), m, d};
}

constexpr bool is_leap_year(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1..12, since it indexes the table directly; parse_date_time tests the month
// before it calls this.
constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap_year(y) ? 29 : days[m - 1];
}

// The accepted range runs from the start of year 0 up to, but not including, the start of year
// 10000, so that a year fits the four digits of the text form.
constexpr std::int64_t kFirstSecond = days_from_civil(0, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kEndSecond = days_from_civil(10000, 1, 1) * kSecondsPerDay;

// Floor division and modulo for the seconds -> days split of times before 1970.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // Truncating division is one too high when there is a remainder and the signs differ. For -1 /
    // 86400 it gives 0, and the correction makes it -1.
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

struct Fields {
    Civil date;
    unsigned hour, minute, second;
};

Fields fields_of(std::int64_t seconds) {
    const std::int64_t days = floor_div(seconds, kSecondsPerDay);
    // The floor keeps this within 0..86399 for times before 1970 too: second -1 is day -1 with
    // 86399 left, which reads 23:59:59.
    const auto in_day = static_cast<unsigned>(seconds - days * kSecondsPerDay);
    return {civil_from_days(days), in_day / 3600, in_day / 60 % 60, in_day % 60};
}

// The fixed widths cut off the digits that do not fit instead of rounding, so 1,999,999 ns is
// ".001" in Millis. Auto picks the shortest of no, three, six or nine digits that loses nothing:
// 250,000,000 ns gives ".250" and 1,500 ns gives ".000001500".
std::string fraction_text(std::uint32_t nanos, Fraction fraction) {
    switch (fraction) {
        case Fraction::None:
            return {};
        case Fraction::Millis:
            return fmt::format(".{:03}", nanos / 1'000'000);
        case Fraction::Micros:
            return fmt::format(".{:06}", nanos / 1'000);
        case Fraction::Nanos:
            return fmt::format(".{:09}", nanos);
        case Fraction::Auto:
            break;
    }
    if (nanos == 0) return {};
    if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

std::string date_time_text(std::int64_t seconds) {
    const Fields f = fields_of(seconds);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", f.date.year, f.date.month, f.date.day, f.hour,
                       f.minute, f.second);
}

// Offsets are written in whole minutes; the clock fields use the same offset so the text names the instant
// exactly (historic local mean times have offsets with seconds).
std::int64_t whole_minutes(std::int32_t offset_seconds) {
    // Integer division drops the seconds toward zero, the same way offset_text does with the
    // magnitude. An offset of -90 s is applied as -60 s and written as -00:01, so clock fields and
    // offset agree.
    return offset_seconds / 60 * 60;
}

std::string offset_text(std::int32_t offset_seconds, bool colon) {
    const char sign = offset_seconds < 0 ? '-' : '+';
    // Widened to 64 bits before the negation, because the lowest 32-bit value has no positive
    // counterpart. With -19800 the magnitude is 330 minutes, written as -05:30.
    const std::int64_t magnitude = offset_seconds < 0 ? -std::int64_t{offset_seconds} : offset_seconds;
    const auto minutes = magnitude / 60;
    return fmt::format("{}{:02}{}{:02}", sign, minutes / 60, colon ? ":" : "", minutes % 60);
}

// ---------------------------------------------------------------------------------------------------------
// Parsing

class Cursor {
  public:
    // The cursor keeps a view, so the text has to outlive it.
    explicit Cursor(std::string_view text) : text_(text) {}
    bool at_end() const { return i_ >= text_.size(); }
    // A NUL stands for the end, and a NUL byte in the text looks the same; use at_end where the
    // two must be told apart.
    char peek() const { return at_end() ? '\0' : text_[i_]; }
    std::string_view rest() const { return text_.substr(i_); }
    // There is no bounds check here. The caller must have seen at least n bytes, since rest()
    // throws once the position is past the end.
    void advance(std::size_t n) { i_ += n; }

    // Exactly `width` ASCII digits.
    Result<unsigned> digits(std::size_t width) {
        unsigned value = 0;
        for (std::size_t k = 0; k < width; ++k) {
            if (at_end()) return fail("premature end of input");
            const char c = text_[i_];
            if (c < '0' || c > '9') return fail("input contains invalid characters");
            value = value * 10 + static_cast<unsigned>(c - '0');
            ++i_;
        }
        return value;
    }
    Status expect(char c) {
        if (at_end()) return fail("premature end of input");
        if (text_[i_] != c) return fail("input contains invalid characters");
        ++i_;
        return {};
    }

  private:
    std::string_view text_;
    std::size_t i_ = 0;
};

// Reads the syntax first and checks the date and clock ranges last, so a text with both kinds of
// error reports the syntax error. The word "utc", in either case, is taken in place of an offset
// when accept_utc_word is set.
Result<Instant> parse_date_time(std::string_view text, bool accept_utc_word) {
    Cursor in(text);
    const unsigned year = TRY(in.digits(4));
    TRY(in.expect('-'));
    const unsigned month = TRY(in.digits(2));
    TRY(in.expect('-'));
    const unsigned day = TRY(in.digits(2));
    if (in.at_end()) return fail("premature end of input");
    if (const char sep = in.peek(); sep == 'T' || sep == 't' || sep == ' ') {
        in.advance(1);
    } else {
        return fail("input contains invalid characters");
    }
    const unsigned hour = TRY(in.digits(2));
    TRY(in.expect(':'));
    const unsigned minute = TRY(in.digits(2));
    TRY(in.expect(':'));
    const unsigned second = TRY(in.digits(2));

    std::uint32_t nanos = 0;
    if (in.peek() == '.') {
        in.advance(1);
        std::size_t count = 0;
        while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
            // Digits after the ninth are consumed but dropped, which keeps nanos below one billion
            // and inside 32 bits.
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(in.peek() - '0');
            ++count;
            in.advance(1);
        }
        if (count == 0)
            return fail(in.at_end() ? "premature end of input" : "input contains invalid characters");
        // Scales a short fraction up to nanoseconds: ".5" has one digit, so 5 is multiplied by ten
        // eight times to give 500,000,000.
        for (std::size_t k = count; k < 9; ++k) nanos *= 10;
    }

    std::int64_t offset = 0;
    // Must come before rest.front(), which needs a non-empty view. It also makes the offset
    // mandatory.
    if (in.at_end()) return fail("premature end of input");
    const std::string_view rest = in.rest();
    if (rest.front() == 'Z' || rest.front() == 'z') {
        in.advance(1);
    } else if (accept_utc_word && rest.size() >= 3 && ascii_iequals(rest.substr(0, 3), "utc")) {
        in.advance(3);
    } else {
        int sign = 0;
        std::size_t sign_length = 1;
        if (rest.front() == '+') {
            sign = 1;
        } else if (rest.front() == '-') {
            sign = -1;
        } else if (rest.starts_with("\xE2\x88\x92")) {  // U+2212 MINUS SIGN
            sign = -1;
            sign_length = 3;
        } else {
            return fail("input contains invalid characters");
        }
        in.advance(sign_length);
        const unsigned oh = TRY(in.digits(2));
        TRY(in.expect(':'));
        const unsigned om = TRY(in.digits(2));
        if (oh > 23 || om > 59) return fail("input is out of range");
        offset = sign * static_cast<std::int64_t>(oh * 3600 + om * 60);
    }
    if (!in.at_end()) return fail("trailing input");

    // The month test comes first because days_in_month may not be called with a month outside
    // 1..12. Second 60 is accepted for leap seconds and runs over into the next minute: 23:59:60
    // is stored as 00:00:00 of the following day.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return fail("input is out of range");
    const std::int64_t local =
        days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    // Local time is ahead of UTC for a positive offset, so 12:00+02:00 is 10:00 UTC.
    const std::int64_t utc = local - offset;
    // Checked after the offset is applied, as it can carry a valid date out of range:
    // 0000-01-01T00:00:00+01:00 lies an hour before year 0 and is rejected.
    if (utc < kFirstSecond || utc >= kEndSecond) return fail("input is out of range");
    return Instant{utc, nanos};
}

Result<Instant> parse_with_context(std::string_view text, bool lenient) {
    auto parsed = parse_date_time(text, lenient);
    if (!parsed)
        return fail(std::move(parsed.error()).context(fmt::format("invalid date-time \"{}\"", text)));
    return parsed;
}

}  // namespace

// -------------------------------------------------------------------------------------------------------------

Instant from_system_time(std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    const std::int64_t s = floor_div(ns, kNanosPerSecond);
    // The floor makes the nanoseconds non-negative: 1 ns before 1970 is second -1 with nanos
    // 999,999,999.
    return {s, static_cast<std::uint32_t>(ns - s * kNanosPerSecond)};
}

std::chrono::system_clock::time_point to_system_time(Instant t) {
    using std::chrono::nanoseconds;
    using std::chrono::system_clock;
    const auto max = std::chrono::duration_cast<nanoseconds>(system_clock::duration::max()).count();
    const auto min = std::chrono::duration_cast<nanoseconds>(system_clock::duration::min()).count();
    std::int64_t ns = 0;
    // A 64-bit nanosecond count reaches about 292 years either side of 1970, while parsed dates
    // span years 0 to 9999. Times beyond the count are clamped to the end on their side.
    if (__builtin_mul_overflow(t.seconds, std::int64_t{kNanosPerSecond}, &ns) ||
        __builtin_add_overflow(ns, std::int64_t{t.nanos}, &ns))
        ns = t.seconds < 0 ? min : max;
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(nanoseconds(ns)));
}

// Rounds down to the millisecond, before 1970 as well, because nanos count forward: {-1,
// 999,999,999} gives -1000 + 999 = -1. On overflow the result is clamped to the nearer 64-bit
// limit.
std::int64_t unix_millis(Instant t) {
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(t.seconds, std::int64_t{1000}, &ms) ||
        __builtin_add_overflow(ms, std::int64_t{t.nanos / 1'000'000}, &ms))
        return t.seconds < 0 ? std::numeric_limits<std::int64_t>::min()
                             : std::numeric_limits<std::int64_t>::max();
    return ms;
}

Instant from_unix_millis(std::int64_t ms) {
    const std::int64_t s = floor_div(ms, 1000);
    // With ms = -1 the second is -1 and 999 ms remain, stored as 999,000,000 ns.
    return {s, static_cast<std::uint32_t>(ms - s * 1000) * 1'000'000};
}

std::string format_utc(Instant t, Fraction fraction) {
    return date_time_text(t.seconds) + fraction_text(t.nanos, fraction) + "Z";
}

LocalTime to_local(Instant t) {
    std::tm tm{};
    const auto seconds = static_cast<std::time_t>(t.seconds);
    std::int32_t offset = 0;
    // If localtime_r cannot represent the time, the offset stays 0 and the instant is shown in
    // UTC.
    if (localtime_r(&seconds, &tm) != nullptr) offset = static_cast<std::int32_t>(tm.tm_gmtoff);
    return {t, offset};
}

LocalTime local_now(std::chrono::system_clock::time_point now) {
    return to_local(from_system_time(now));
}

std::string format_rfc3339_local(const LocalTime& t, Fraction fraction) {
    return date_time_text(t.instant.seconds + whole_minutes(t.offset_seconds)) +
           fraction_text(t.instant.nanos, fraction) + offset_text(t.offset_seconds, true);
}

// Expands the % codes tried below and copies other text unchanged. An unknown code keeps its
// percent sign, so "%q" comes out as "%q", and so does a lone % at the end of the pattern.
std::string format_local(const LocalTime& t, std::string_view pattern) {
    const Fields f = fields_of(t.instant.seconds + whole_minutes(t.offset_seconds));
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        const std::string_view spec = pattern.substr(i + 1);
        auto take = [&](std::string_view s, std::string text) {
            if (!spec.starts_with(s)) return false;
            out += text;
            // Moves past the code itself; the loop's own ++i then accounts for the percent sign.
            i += s.size();
            return true;
        };
        const bool known =
            take("Y", fmt::format("{:04}", f.date.year)) || take("m", fmt::format("{:02}", f.date.month)) ||
            take("d", fmt::format("{:02}", f.date.day)) || take("H", fmt::format("{:02}", f.hour)) ||
            take("M", fmt::format("{:02}", f.minute)) || take("S", fmt::format("{:02}", f.second)) ||
            take(".3f", fraction_text(t.instant.nanos, Fraction::Millis)) ||
            take(".6f", fraction_text(t.instant.nanos, Fraction::Micros)) ||
            take(".9f", fraction_text(t.instant.nanos, Fraction::Nanos)) ||
            take(".f", fraction_text(t.instant.nanos, Fraction::Auto)) ||
            take(":z", offset_text(t.offset_seconds, true)) ||
            take("z", offset_text(t.offset_seconds, false)) || take("%", "%");
        // Just the percent sign is written here. The characters after it are handled as ordinary
        // text by the following rounds.
        if (!known) out += '%';
    }
    return out;
}

// Strict about the zone, which must be Z or a numeric offset, but a lower-case t or z, a space as
// separator and the Unicode minus sign are still accepted.
Result<Instant> parse_rfc3339(std::string_view text) {
    return parse_with_context(text, false);
}

Result<Instant> parse_rfc3339_lenient(std::string_view text) {
    return parse_with_context(text, true);
}

}  // namespace kelmo
