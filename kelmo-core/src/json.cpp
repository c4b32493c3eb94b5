/*
 * Writes and reads JSON text. The writer appends pieces to one buffer and keeps a stack of open
 * levels, from which it decides on commas and indentation. The reader is pulled by its caller:
 * open an array or object, ask for the next element or key, read or skip its value, then close the
 * level. All its steps share one index into the text, a flag for a colon not yet consumed, a
 * first-entry flag per level and a scratch string that holds the current key. Faults come back as
 * values, with a line and column when reading text, and generic values are built and written on
 * top of the same steps.
 */
#include "kelmo/core/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "json_words.hpp"
#include "kelmo/core/ascii.hpp"
#include "kelmo/core/debug_text.hpp"
#include "kelmo/core/json_in_place.hpp"
#include "kelmo/core/utf8.hpp"

namespace kelmo::json {

namespace {

// A value may open at most this many levels, the outermost included.
constexpr std::size_t kMaxDepth = 127;

// Takes an int so that the -1 used for the end of the text can be passed and is no digit.
inline bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// T only names the caller's result type at the point of return. The error wrapper itself is the
// same for all of them and converts to each.
template <class T>
std::unexpected<ReadError> err(ReadError e) {
    return std::unexpected(std::move(e));
}

// Appends the UTF-8 form of a code point below 0x110000 that is not a surrogate.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // Two bytes carry 5 + 6 bits: U+00E9 becomes C3 A9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 becomes F0 9F 98 80.
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string describe_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::U64:
            return fmt::format("integer `{}`", n.u);
        case Number::Kind::I64:
            return fmt::format("integer `{}`", n.i);
        case Number::Kind::F64:
            break;
    }
    // Goes through format_double so that a whole floating-point value reads as `1.0` and can be
    // told from the integer `1`.
    return fmt::format("floating point `{}`", format_double(n.d));
}

// What a generic value is, as the type errors name it.
std::string describe_value(const Value& v) {
    // One overload per kind of value. Arrays and objects are named by kind alone, so the message
    // stays short however large they are.
    struct Visitor {
        std::string operator()(std::nullptr_t) const { return "null"; }
        std::string operator()(bool b) const { return b ? "boolean `true`" : "boolean `false`"; }
        std::string operator()(const Number& n) const { return describe_number(n); }
        std::string operator()(const std::string& s) const { return "string " + debug_text(s); }
        std::string operator()(const Array&) const { return "sequence"; }
        std::string operator()(const Object&) const { return "map"; }
    };
    return std::visit(Visitor{}, v.storage());
}

// The wording follows the number of choices: one is "expected `a`", two are joined by "or", and
// from three on it is "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view text, const std::vector<const char*>& texts) {
    std::string message = fmt::format("unknown variant `{}`, ", line_text(text));
    switch (texts.size()) {
        case 0:
            return message + "there are no variants";
        case 1:
            return message + fmt::format("expected `{}`", texts[0]);
        case 2:
            return message + fmt::format("expected `{}` or `{}`", texts[0], texts[1]);
        default:
            break;
    }
    message += "expected one of ";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) message += ", ";
        message += fmt::format("`{}`", texts[i]);
    }
    return message;
}

// The result is a position in texts, so callers depend on the order of that list. The comparison
// is exact, case included.
std::optional<std::size_t> find_text(std::string_view text, const std::vector<const char*>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (text == texts[i]) return i;
    return std::nullopt;
}

// Shortest digits and decimal exponent of a finite, non-zero double: value = 0.DIGITS * 10^point.
struct Decimal {
    // The shortest form that reads back as the same double has at most 17 digits. The array is not
    // null-terminated; length says where it ends.
    char digits[24];
    int length = 0;
    int point = 0;
};

Decimal decompose(double d) {
    char tmp[40];
    // Without a precision, to_chars gives the shortest digits that round-trip: 12.34 becomes
    // "1.234e+01". The sign is dropped here and is the caller's to write.
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, std::fabs(d), std::chars_format::scientific);
    Decimal out;
    const char* p = tmp;
    // Copies the digits without the point and stops on the 'e', where the exponent is read next.
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') out.digits[out.length++] = *p;
    int exponent = 0;
    // from_chars accepts a minus but no plus, so a '+' has to be stepped over or the exponent
    // would stay 0.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exponent);
    // The text has one digit before its point and Decimal has none, hence the extra one: 1.234e+01
    // is 0.1234 * 10^2, so point is 2.
    out.point = exponent + 1;
    return out;
}

// Writes no plus sign and no leading zeros. The longest exponent of a double, -324, takes four
// characters.
char* write_exponent(char* out, int e) {
    if (e < 0) {
        *out++ = '-';
        e = -e;
    }
    return std::to_chars(out, out + 8, e).ptr;
}

}  // namespace

// Numbers and values ----------------------------------------------------------------------------------------

double Number::as_double() const {
    // Integers beyond 2^53 in magnitude may be rounded to the nearest double.
    switch (kind) {
        case Kind::U64:
            return static_cast<double>(u);
        case Kind::I64:
            return static_cast<double>(i);
        case Kind::F64:
            break;
    }
    return d;
}

// Numbers of different kinds are unequal even when their values agree, so the integer 1 is not
// equal to 1.0. A NaN is unequal to itself.
bool Number::operator==(const Number& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
        case Kind::U64:
            return u == o.u;
        case Kind::I64:
            return i == o.i;
        case Kind::F64:
            break;
    }
    return d == o.d;
}

// A value that is no object and an object without the key both give null. The pointer leads into
// this value and lasts only as long as the member does.
const Value* Value::find(std::string_view key) const {
    const auto* o = as_object();
    if (!o) return nullptr;
    auto it = o->find(key);
    return it == o->end() ? nullptr : &it->second;
}

// Number text -----------------------------------------------------------------------------------------------

namespace {

// Writes a finite double into out (at least 32 bytes) and returns the end.
char* format_double_to(char* out, double d) {
    // signbit rather than a comparison with zero, so that negative zero keeps its sign and is
    // written "-0.0".
    if (std::signbit(d)) *out++ = '-';
    if (d == 0.0) {
        std::memcpy(out, "0.0", 3);
        return out + 3;
    }
    const Decimal dec = decompose(d);
    const int length = dec.length;
    const int kk = dec.point;
    // A whole number of up to 16 digits is written out in full with ".0", which makes it read back
    // as a double and not as an integer: 1e15 gives "1000000000000000.0", while 1e16 has point 17
    // and goes to the exponent form.
    if (length <= kk && kk <= 16) {
        // 1234e7 -> 12340000000.0
        std::memcpy(out, dec.digits, length);
        out += length;
        for (int i = length; i < kk; ++i) *out++ = '0';
        *out++ = '.';
        *out++ = '0';
    } else if (0 < kk && kk <= 16) {
        // 1234e-2 -> 12.34
        std::memcpy(out, dec.digits, kk);
        out += kk;
        *out++ = '.';
        // Here at least one digit is left after the point, as the case of length <= kk was taken
        // above.
        std::memcpy(out, dec.digits + kk, length - kk);
        out += length - kk;
    } else if (-5 < kk && kk <= 0) {
        // 1234e-6 -> 0.001234
        *out++ = '0';
        *out++ = '.';
        // One zero per step of kk below 0. The smallest power of ten written this way is 0.00001
        // with kk = -4; 1e-6 has kk = -5 and takes the exponent form.
        for (int i = kk; i < 0; ++i) *out++ = '0';
        std::memcpy(out, dec.digits, length);
        out += length;
    } else if (length == 1) {
        // 1e30
        *out++ = dec.digits[0];
        *out++ = 'e';
        // The exponent counts from after the first digit, one less than point: 1e30 has point 31.
        out = write_exponent(out, kk - 1);
    } else {
        // 1234e30 -> 1.234e33
        *out++ = dec.digits[0];
        *out++ = '.';
        std::memcpy(out, dec.digits + 1, length - 1);
        out += length - 1;
        *out++ = 'e';
        out = write_exponent(out, kk - 1);
    }
    return out;
}

// The escape of a byte that needs one: a control character, '"' or '\\'.
void append_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default: {
            const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(esc, 6);
        }
    }
}

void append_quoted(std::string& out, std::string_view s) {
    // Room for the text at once: a long text (a whole file) would otherwise be copied at every doubling.
    // The library's reserve still grows geometrically, so many short texts stay cheap.
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    // The first byte not yet written. Bytes that need no escape are only counted past and are then
    // copied as one run when an escape or the end comes.
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        while (i + 8 <= s.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, s.data() + i, 8);
            // The word holds a byte to escape somewhere, so the bytes are looked at singly from
            // here. The word test is tried again after each of them.
            if (words::needs_escape(word)) break;
            i += 8;
        }
        // The word loop can end exactly at the end of the text, where s[i] would be out of range.
        if (i >= s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        // Bytes from 0x80 up pass unchanged. This function does not check that the text is UTF-8.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + start, i - start);
        start = i + 1;
        append_escape(out, c);
    }
    out.append(s.data() + start, s.size() - start);
    out.push_back('"');
}

// A compact key that needs no escape (every key a record declares), with the comma before it and the colon
// after it, as one piece: the library's calls per character were most of the time of writing a record.
// False, writing nothing, for a long key or one that needs an escape.
bool append_plain_key(std::string& out, std::string_view key, bool comma) {
    // A quoted size of exactly two more than the key means that no byte of it grows, so the plain
    // copy below is correct.
    if (key.size() > 64 || quoted_size(key) != key.size() + 2) return false;
    const std::size_t start = out.size();
    // The comma counts as 0 or 1, and the 3 are two quotes and the colon: the key id after another
    // member adds 6 bytes, ,"id": in all.
    const std::size_t size = start + comma + key.size() + 3;
    out.resize_and_overwrite(size, [&](char* p, std::size_t) {
        char* at = p + start;
        if (comma) *at++ = ',';
        *at++ = '"';
        std::memcpy(at, key.data(), key.size());
        at[key.size()] = '"';
        at[key.size() + 1] = ':';
        return size;  // the library may offer more room than it was asked for
    });
    return true;
}

}  // namespace

namespace {

// Walks a text, checking that it is UTF-8, and calls `escape(at, byte)` for every byte that needs an escape.
// Runs of ASCII that need none, the bulk of every text here, are passed eight bytes at a time. False at the
// first broken sequence.
template <class Escape>
bool scan_escapes_utf8(std::string_view text, Escape escape) {
    // The top bit of each of the eight bytes: a word with none of them set is pure ASCII.
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    // The loop has no step of its own, as each branch moves i by the length of what it has passed.
    for (std::size_t i = 0; i < text.size();) {
        while (i + 32 <= text.size() && words::plain_ascii_32(text.data() + i)) i += 32;
        while (i + 8 <= text.size()) {
            const auto word = words::at(text.data() + i);
            // Non-ASCII bytes also stop the word loop, because their sequences have to be checked
            // one at a time.
            if ((word & kHigh) != 0 || words::needs_escape(word)) break;
            i += 8;
        }
        if (i >= text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const auto length = utf8_sequence_length(text, i);
            // A length of 0 marks a broken sequence. It must end the scan, as i would otherwise
            // stand still.
            if (length == 0) return false;
            i += length;
        } else {
            if (words::byte_needs_escape(c)) escape(i, c);
            ++i;
        }
    }
    return true;
}

}  // namespace

// Writes no quotes around the text. On false, out may already hold the part before the broken
// sequence, since each escape flushes the run in front of it, so a caller that goes on using out
// has to cut it back.
bool append_escaped_utf8(std::string& out, std::string_view text) {
    std::size_t start = 0;
    // The lambda copies the clean run before the escaped byte and then moves start behind that
    // byte; the tail after the last escape is copied at the end.
    const bool ok = scan_escapes_utf8(text, [&](std::size_t at, unsigned char c) {
        out.append(text.data() + start, at - start);
        append_escape(out, c);
        start = at + 1;
    });
    if (!ok) return false;
    out.append(text.data() + start, text.size() - start);
    return true;
}

// Gives the size append_escaped_utf8 would add, without writing, and nothing for text that is not
// UTF-8. It holds only while words::escape_size agrees with what append_escape writes.
std::optional<std::size_t> escaped_utf8_size(std::string_view text) {
    std::size_t size = text.size();
    // The byte itself is already counted in text.size(), so only the growth is added.
    if (!scan_escapes_utf8(text, [&](std::size_t, unsigned char c) { size += words::escape_size(c) - 1; }))
        return std::nullopt;
    return size;
}

std::string format_double(double d) {
    // JSON has no form for infinity or NaN, and format_double_to must not be given one, since its
    // digits could not be decomposed.
    if (!std::isfinite(d)) return "null";
    char buf[40];
    return std::string(buf, format_double_to(buf, d));
}

void append_double(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // The longest output is about 24 characters: a sign, 17 digits, a point and an exponent such
    // as e-308.
    char buf[40];
    out.append(buf, format_double_to(buf, d));
}

// The two extra bytes are the quotes. Text with escapes grows beyond this first reservation.
std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_quoted(out, s);
    return out;
}

// Writer ----------------------------------------------------------------------------------------------------

void Writer::before_value() {
    // The key has already written the comma, the line break and the colon, so its value follows
    // directly. The flag is cleared here, so it covers exactly one value.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // An outermost value has nothing to be separated from.
    if (stack_.empty()) return;
    // In an array, the first value only clears the flag and each later one puts a comma in front
    // of itself, so no trailing comma can arise.
    Level& level = stack_.back();
    if (!level.empty) out_.push_back(',');
    level.empty = false;
    if (style_ == Style::Pretty) {
        out_.push_back('\n');
        // Two spaces per open level: an element of an outermost array is indented by 2, one of an
        // array inside it by 4.
        out_.append(2 * stack_.size(), ' ');
    }
}

void Writer::null() {
    before_value();
    out_.append("null", 4);
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::number(double d) {
    before_value();
    // Infinity and NaN become null. before_value has already run, so the comma is in place in this
    // branch too.
    if (!std::isfinite(d)) {
        out_ += "null";
        return;
    }
    char buf[40];
    out_.append(buf, format_double_to(buf, d));
}

void Writer::count(std::uint64_t u) {
    before_value();
    // A 64-bit integer needs at most 20 characters, a sign included.
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, u).ptr);
}

void Writer::integer(std::int64_t i) {
    before_value();
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}

void Writer::string(std::string_view s) {
    before_value();
    append_quoted(out_, s);
}

void Writer::begin_object() {
    // Must come before the new level is pushed: the comma and the indentation belong to the
    // enclosing level.
    before_value();
    out_.push_back('{');
    // The two flags are object and empty. The first lets key() tell an object from an array, the
    // second holds back the first comma.
    stack_.push_back({true, true});
}

void Writer::key(std::string_view k) {
    if (stack_.empty() || !stack_.back().object) return;  // a key outside an object is a caller's slip
    Level& level = stack_.back();
    // When this returns false nothing was written, so the general path below starts from the same
    // state.
    if (style_ == Style::Compact && append_plain_key(out_, k, !level.empty)) {
        level.empty = false;
        after_key_ = true;
        return;
    }
    // The key does the separating that before_value does for array elements, as before_value
    // returns early after a key.
    if (!level.empty) out_.push_back(',');
    level.empty = false;
    if (style_ == Style::Pretty) {
        out_.push_back('\n');
        out_.append(2 * stack_.size(), ' ');
    }
    append_quoted(out_, k);
    out_ += style_ == Style::Pretty ? ": " : ":";
    after_key_ = true;
}

void Writer::end_object() {
    if (stack_.empty()) return;
    const bool empty = stack_.back().empty;
    // Popped before indenting, so that the closing brace lines up with the line that opened the
    // object.
    stack_.pop_back();
    // An empty object stays on one line as {}.
    if (!empty && style_ == Style::Pretty) {
        out_.push_back('\n');
        out_.append(2 * stack_.size(), ' ');
    }
    out_.push_back('}');
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    // Marked as no object, so a key() call at this level is ignored.
    stack_.push_back({false, true});
}

void Writer::end_array() {
    if (stack_.empty()) return;
    const bool empty = stack_.back().empty;
    stack_.pop_back();
    // As for objects, an empty array is written as [].
    if (!empty && style_ == Style::Pretty) {
        out_.push_back('\n');
        out_.append(2 * stack_.size(), ' ');
    }
    out_.push_back(']');
}

// Walks the value recursively through the writer's own calls, so commas, indentation and escapes
// come out as for hand-written output. The recursion is as deep as the value is nested.
void Writer::value(const Value& v) {
    struct Visitor {
        Writer& w;
        void operator()(std::nullptr_t) const { w.null(); }
        void operator()(bool b) const { w.boolean(b); }
        void operator()(const Number& n) const {
            // The kind decides the text: the integer 1 is written 1 and the double 1 is written
            // 1.0, so both read back as the same kind.
            switch (n.kind) {
                case Number::Kind::U64:
                    w.count(n.u);
                    return;
                case Number::Kind::I64:
                    w.integer(n.i);
                    return;
                case Number::Kind::F64:
                    w.number(n.d);
                    return;
            }
        }
        void operator()(const std::string& s) const { w.string(s); }
        void operator()(const Array& a) const {
            w.begin_array();
            // Comes back into value(), and the level pushed by begin_array supplies the commas.
            for (const auto& e : a) w.value(e);
            w.end_array();
        }
        void operator()(const Object& o) const {
            w.begin_object();
            for (const auto& [k, e] : o) {
                w.key(k);
                w.value(e);
            }
            w.end_object();
        }
    };
    std::visit(Visitor{*this}, v.storage());
}

// Reader ----------------------------------------------------------------------------------------------------

std::string ReadError::text() const {
    // An error without a position, as value mode produces, gives its bare message.
    if (!has_position) return message;
    return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

// The reader's internals. Each follows the shape of a classic recursive-descent JSON reader, so that every
// fault is found at the same character and reported at the same position.
struct ReaderAccess {
    using Token = Reader::Token;

    static bool at_end(const Reader& r) { return r.index_ >= r.text_.size(); }

    // Skips whitespace; the next byte, or -1 at the end.
    static int skip_ws(Reader& r) {
        const char* p = r.text_.data();
        const std::size_t n = r.text_.size();
        std::size_t i = r.index_;
        while (i < n) {
            const char c = p[i];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++i;
                continue;
            }
            // The index is left on the byte found, which is not consumed. The unsigned cast keeps
            // bytes from 0x80 up from turning negative and passing for the end.
            r.index_ = i;
            return static_cast<unsigned char>(c);
        }
        r.index_ = n;
        return -1;
    }

    // Consumes the ':' after a key when a value is read next.
    static ReadStatus take_colon(Reader& r) {
        // Cleared before the check, so a missing colon is reported once and not met again by a
        // later read.
        r.pending_colon_ = false;
        const int c = skip_ws(r);
        if (c == ':') {
            ++r.index_;
            return {};
        }
        if (c < 0) return err<void>(r.error_at_next("EOF while parsing an object"));
        return err<void>(r.error_at_next("expected `:`"));
    }

    // Whitespace and a pending colon skipped: the first byte of the next value, or -1.
    static ReadResult<int> value_start(Reader& r) {
        // Readers of a value begin here, which is why a key can leave its colon unconsumed:
        // whoever reads or skips the value takes it.
        if (r.pending_colon_) {
            if (auto s = take_colon(r); !s) return err<int>(std::move(s).error());
        }
        return skip_ws(r);
    }

    // Matches the letters after the first, which the caller has consumed: "ull" after an 'n'. The
    // wrong letter is consumed before the error is made, so the reported column includes it. What
    // follows the word is not looked at.
    static ReadStatus ident(Reader& r, std::string_view rest) {
        for (char expected : rest) {
            if (at_end(r)) return err<void>(r.error_here("EOF while parsing a value"));
            const char c = r.text_[r.index_++];
            if (c != expected) return err<void>(r.error_here("expected ident"));
        }
        return {};
    }

    static ReadError number_out_of_range(Reader& r) { return r.error_here("number out of range"); }

    // An integral number as the integer readers take it; any other value, a fraction included, is refused.
    static ReadResult<Number> integer(Reader& r, std::string_view expected) {
        auto start = value_start(r);
        if (!start) return err<Number>(std::move(start).error());
        const int c = *start;
        if (c < 0) return err<Number>(r.error_at_next("EOF while parsing a value"));
        // A value of another kind is described in the error rather than called malformed, for
        // example a string where a count is expected.
        if (c != '-' && !is_digit(c)) return err<Number>(invalid_type_at(r, c, expected));
        auto num = number(r);
        if (!num) return num;
        // Refuses by the form of the text as well as by its value: 1.0, 1e3, -0 and integers too
        // large for 64 bits all arrive as doubles.
        if (num->kind == Number::Kind::F64)
            return err<Number>(
                r.error_here(fmt::format("invalid type: {}, expected {}", describe_number(*num), expected)));
        return num;
    }

    // An integer that does not fit the type read.
    static ReadError integer_out_of_range(Reader& r, const Number& num, std::string_view expected) {
        // For a number that is an integer but lies outside the caller's limits, as 256 does for a
        // maximum of 255.
        return r.error_here(fmt::format("invalid value: {}, expected {}", describe_number(num), expected));
    }

    // A number starting at the current byte ('-' or a digit).
    static ReadResult<Number> number(Reader& r) {
        // Scans with a local index. Each exit stores it in index_ first, because the position of
        // an error is computed from there.
        const char* p = r.text_.data();
        const std::size_t n = r.text_.size();
        const std::size_t start = r.index_;
        std::size_t i = start;
        bool positive = true;
        if (p[i] == '-') {
            positive = false;
            ++i;
        }
        // A minus sign was the last character of the text.
        if (i >= n) {
            r.index_ = i;
            return err<Number>(r.error_here("EOF while parsing a value"));
        }
        const char first = p[i++];
        std::uint64_t significand = 0;
        bool is_float = false;
        // A zero can't be followed by another digit: 0 and 0.5 are accepted, 01 is not.
        if (first == '0') {
            if (i < n && is_digit(p[i])) {
                r.index_ = i;
                return err<Number>(r.error_at_next("invalid number"));
            }
        } else if (first >= '1' && first <= '9') {
            significand = static_cast<std::uint64_t>(first - '0');
            while (i < n && is_digit(p[i])) {
                const auto digit = static_cast<std::uint64_t>(p[i] - '0');
                if (!is_float) {
                    // Tests before multiplying, so that nothing wraps: with 1844674407370955161
                    // read, a further 5 still fits and makes the largest 64-bit value, while a 6
                    // does not.
                    if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                        is_float = true;  // too long for 64 bits: read as a floating-point number
                    } else {
                        significand = significand * 10 + digit;
                    }
                }
                // Digits past the 64-bit range are still stepped over, as the whole text is
                // converted again in float_value.
                ++i;
            }
        } else {
            // A minus followed by something other than a digit, which has been consumed and is
            // counted in the column.
            r.index_ = i;
            return err<Number>(r.error_here("invalid number"));
        }
        if (i < n && p[i] == '.') {
            ++i;
            // At least one digit has to follow the point, so "1." is refused.
            if (i >= n || !is_digit(p[i])) {
                r.index_ = i;
                return err<Number>(r.error_at_next(i >= n ? "EOF while parsing a value" : "invalid number"));
            }
            while (i < n && is_digit(p[i])) ++i;
            // A fraction makes the number a double even when it is zero, as in 2.0.
            is_float = true;
        }
        if (i < n && (p[i] == 'e' || p[i] == 'E')) {
            ++i;
            if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
            if (i >= n) {
                r.index_ = i;
                return err<Number>(r.error_here("EOF while parsing a value"));
            }
            // The exponent needs a digit after its optional sign. The character tested is consumed
            // either way, so the error's column includes it.
            if (!is_digit(p[i++])) {
                r.index_ = i;
                return err<Number>(r.error_here("invalid number"));
            }
            while (i < n && is_digit(p[i])) ++i;
            is_float = true;
        }
        // The number ends at the first character that can't continue it. Whether that character
        // may stand there is for the next read to find, so 12x yields 12 here.
        r.index_ = i;
        if (!is_float) return integer_value(positive, significand);
        return float_value(r, std::string_view(p + start, i - start), positive);
    }

    // An integer's value: unsigned when positive, signed when it fits, else the nearest double ("-0" is
    // -0.0).
    static Number integer_value(bool positive, std::uint64_t significand) {
        if (positive) return Number::from_u64(significand);
        if (significand == 0) return Number::from_double(-0.0);
        // The limit is 2^63, since the lowest signed value has no positive twin. Negating in
        // unsigned arithmetic avoids overflow, so -9223372036854775808 stays an integer and
        // -9223372036854775809 becomes a double.
        if (significand <= (std::uint64_t{1} << 63))
            return Number::from_i64(static_cast<std::int64_t>(0 - significand));
        return Number::from_double(-static_cast<double>(significand));
    }

    // The value of a number text that is no 64-bit integer; one that underflows is a zero of its sign, one
    // that overflows is refused.
    static ReadResult<Number> float_value(Reader& r, std::string_view text, bool positive) {
        double d = 0.0;
        const char* end = text.data() + text.size();
        // from_chars does not depend on the locale, so a point is a point everywhere. The text has
        // already been checked against the JSON grammar.
        const auto res = std::from_chars(text.data(), end, d);
        // The same error code stands for too large and too small, and d is left untouched, so the
        // text itself has to tell which it was.
        if (res.ec == std::errc::result_out_of_range) {
            if (magnitude_above_one(text)) return err<Number>(number_out_of_range(r));
            // 1e-400 reads as 0.0 and -1e-400 as -0.0.
            d = positive ? 0.0 : -0.0;
        } else if (res.ec != std::errc() || res.ptr != end || !std::isfinite(d)) {
            return err<Number>(number_out_of_range(r));
        }
        return Number::from_double(d);
    }

    // For a number text out of the double range: whether it overflowed (rather than underflowed).
    static bool magnitude_above_one(std::string_view t) {
        // Adds the place of the first non-zero digit to the written exponent. For 0.001e400 that
        // is -2 + 400, above 0 and so an overflow; for 123e-400 it is 3 - 400, an underflow.
        std::size_t i = t[0] == '-' ? 1 : 0;
        long long point = 0;  // decimal exponent of the first non-zero digit, roughly
        bool seen_nonzero = false;
        bool after_point = false;
        for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
            if (t[i] == '.') {
                after_point = true;
                continue;
            }
            if (!seen_nonzero) {
                if (t[i] != '0') {
                    seen_nonzero = true;
                    if (!after_point) ++point;
                } else if (after_point) {
                    // Each zero between the point and the first non-zero digit makes the number
                    // ten times smaller.
                    --point;
                }
            } else if (!after_point) {
                ++point;
            }
        }
        if (!seen_nonzero) return false;
        long long exponent = 0;
        if (i < t.size()) {
            ++i;
            bool negative = false;
            if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
            // Stops adding digits once the exponent has reached 100000, far outside the double
            // range, so that a very long exponent can't overflow the sum.
            for (; i < t.size() && exponent < 100000; ++i) exponent = exponent * 10 + (t[i] - '0');
            if (negative) exponent = -exponent;
        }
        return point + exponent > 0;
    }

    // The text of a string whose opening quote is consumed, appended to out.
    static ReadStatus string(Reader& r, std::string& out) {
        const char* p = r.text_.data();
        const std::size_t n = r.text_.size();
        std::size_t i = r.index_;
        // The first byte not yet appended to out. Text between escapes is copied as one run.
        std::size_t start = i;
        // Remembers whether a byte from 0x80 up was seen, so that pure ASCII text skips the UTF-8
        // check at the end.
        bool non_ascii = false;
        for (;;) {
            while (i < n) {
                // Eight bytes at a time while none of them ends the string or starts an escape.
                while (i + 8 <= n) {
                    const auto word = words::at(p + i);
                    // The bytes that end a run are the ones a writer would escape: the quote, the
                    // backslash and control characters. The byte loop below finds which one it
                    // was.
                    if (words::needs_escape(word)) break;
                    non_ascii |= (word & 0x8080808080808080ull) != 0;
                    i += 8;
                }
                if (i >= n) break;
                const auto c = static_cast<unsigned char>(p[i]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                non_ascii |= c >= 0x80;
                ++i;
            }
            if (i >= n) {
                r.index_ = n;
                // The text ended before the closing quote. What was scanned since the last escape
                // has not been appended to out.
                return err<void>(r.error_here("EOF while parsing a string"));
            }
            const char c = p[i];
            if (c == '"') {
                out.append(p + start, i - start);
                r.index_ = i + 1;
                // Checks the whole of out, so it has to be empty on entry or the earlier content
                // would be judged too; the callers here pass a new or cleared string. The error is
                // placed just after the closing quote.
                if (non_ascii && !is_valid_utf8(out))
                    return err<void>(r.error_here("invalid unicode code point"));
                return {};
            }
            if (c == '\\') {
                out.append(p + start, i - start);
                // The escape reader works on index_, so the local index is stored before the call
                // and taken back after it, together with a new start of run.
                r.index_ = i + 1;
                if (auto s = escape(r, out); !s) return s;
                i = start = r.index_;
                continue;
            }
            // Only a raw control character is left here, which JSON allows in a string only as an
            // escape.
            r.index_ = i + 1;
            return err<void>(
                r.error_here("control character (\\u0000-\\u001F) found while parsing a string"));
        }
    }

    static ReadResult<std::uint32_t> hex4(Reader& r) {
        // With fewer than four characters left the text is cut short, whatever they are, and the
        // error is placed at its end.
        if (r.index_ + 4 > r.text_.size()) {
            r.index_ = r.text_.size();
            return err<std::uint32_t>(r.error_here("EOF while parsing a string"));
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = ascii_hex_value(r.text_[r.index_++]);
            // The bad character is already consumed, so the column points at it.
            if (h < 0) return err<std::uint32_t>(r.error_here("invalid escape"));
            v = (v << 4) | static_cast<std::uint32_t>(h);
        }
        return v;
    }

    // One escape whose backslash is consumed.
    static ReadStatus escape(Reader& r, std::string& out) {
        if (at_end(r)) return err<void>(r.error_here("EOF while parsing a string"));
        const char c = r.text_[r.index_++];
        // The two strings run in parallel: the position of a letter in the first is the position
        // of its meaning in the second. A change to one needs the same change in the other.
        static constexpr std::string_view kEscaped = "\"\\/bfnrt";
        static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
        if (const auto k = kEscaped.find(c); k != std::string_view::npos) {
            out.push_back(kMeant[k]);
            return {};
        }
        if (c != 'u') return err<void>(r.error_here("invalid escape"));
        auto first = hex4(r);
        if (!first) return err<void>(std::move(first).error());
        const std::uint32_t n1 = *first;
        // The second half of a surrogate pair can't come first.
        if (n1 >= 0xDC00 && n1 <= 0xDFFF)
            return err<void>(r.error_here("lone leading surrogate in hex escape"));
        // Any code outside the surrogate range is a character by itself.
        if (n1 < 0xD800 || n1 > 0xDBFF) {
            append_utf8(out, n1);
            return {};
        }
        for (char expected : {'\\', 'u'}) {
            if (at_end(r)) return err<void>(r.error_here("EOF while parsing a string"));
            if (r.text_[r.index_++] != expected)
                return err<void>(r.error_here("unexpected end of hex escape"));
        }
        auto second = hex4(r);
        if (!second) return err<void>(std::move(second).error());
        const std::uint32_t n2 = *second;
        if (n2 < 0xDC00 || n2 > 0xDFFF)
            return err<void>(r.error_here("lone leading surrogate in hex escape"));
        append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
        return {};
    }

    // Opens an array or object at the current byte, within the depth limit.
    static ReadStatus open(Reader& r) {
        // Checked before the bracket is consumed. The limit also bounds the recursion of any() and
        // skip(), which call themselves once per level, so deeply nested text can't exhaust the
        // stack.
        if (r.depth_ >= kMaxDepth) return err<void>(r.error_at_next("recursion limit exceeded"));
        ++r.index_;
        ++r.depth_;
        // Tells the first element or key, which has no comma in front of it, from the later ones.
        r.first_in_level_.push_back(true);
        return {};
    }

    static void close(Reader& r) {
        // Undoes open() on success and on failure alike. The pending colon is dropped too, as a
        // key abandoned by an error must not make the enclosing level expect a colon.
        if (r.depth_ > 0) --r.depth_;
        if (!r.first_in_level_.empty()) r.first_in_level_.pop_back();
        r.pending_colon_ = false;
    }

    // The description of the value at the current byte, consuming its first token; the error of that token if
    // it is malformed.
    static ReadResult<std::string> describe_next(Reader& r, int c) {
        // Arrays and objects are described from their bracket alone, and their content is not
        // consumed.
        switch (c) {
            case 'n':
                ++r.index_;
                if (auto s = ident(r, "ull"); !s) return err<std::string>(std::move(s).error());
                return std::string("null");
            case 't':
                ++r.index_;
                if (auto s = ident(r, "rue"); !s) return err<std::string>(std::move(s).error());
                return std::string("boolean `true`");
            case 'f':
                ++r.index_;
                if (auto s = ident(r, "alse"); !s) return err<std::string>(std::move(s).error());
                return std::string("boolean `false`");
            case '"': {
                ++r.index_;
                std::string text;
                if (auto s = string(r, text); !s) return err<std::string>(std::move(s).error());
                return "string " + debug_text(text);
            }
            case '[':
                return std::string("sequence");
            case '{':
                return std::string("map");
            default:
                break;
        }
        if (c == '-' || is_digit(c)) {
            auto num = number(r);
            if (!num) return err<std::string>(std::move(num).error());
            return describe_number(*num);
        }
        // The byte starts no JSON value at all, so this is a fault of the text and not a mismatch
        // of types.
        return err<std::string>(r.error_at_next("expected value"));
    }

    static ReadError invalid_type_at(Reader& r, int c, std::string_view expected) {
        auto found = describe_next(r, c);
        // A token that is itself malformed is the more basic fault, so its error replaces the type
        // error: for a number expected and "nul" found, the broken word is reported.
        if (!found) return std::move(found).error();
        return r.error_here(fmt::format("invalid type: {}, expected {}", *found, expected));
    }

    // The rest of an opened array, each element read by `element`, then its end.
    template <class ReadElement>
    static ReadStatus elements(Reader& r, ReadElement element) {
        // The loop is wrapped in a lambda so that each of its early returns still passes through
        // close_array, which restores the depth.
        auto body = [&]() -> ReadStatus {
            for (;;) {
                auto more = r.has_next_element();
                if (!more) return err<void>(std::move(more).error());
                if (!*more) return {};
                if (auto s = element(); !s) return s;
            }
        }();
        return r.close_array(std::move(body));
    }

    // The rest of an opened object, each member's value read by `member(key)`, then its end.
    template <class ReadMember>
    static ReadStatus members_of(Reader& r, ReadMember member) {
        auto body = [&]() -> ReadStatus {
            for (;;) {
                auto key = r.next_key_view();
                if (!key) return err<void>(std::move(key).error());
                if (!*key) return {};
                // The key is a view of scratch_, so member has to copy it before reading anything
                // that may contain a string. A value that member leaves unread is skipped on the
                // next round.
                if (auto s = member(**key); !s) return s;
            }
        }();
        return r.close_object(std::move(body));
    }

    // Reads one value of any kind into out.
    static ReadStatus any(Reader& r, Value& out) {
        auto start = value_start(r);
        if (!start) return err<void>(std::move(start).error());
        const int c = *start;
        switch (c) {
            case -1:
                return err<void>(r.error_at_next("EOF while parsing a value"));
            case 'n':
                ++r.index_;
                // Set before the rest of the word is checked, so out holds this value even when
                // the read fails.
                out = Value();
                return ident(r, "ull");
            case 't':
                ++r.index_;
                out = Value(true);
                return ident(r, "rue");
            case 'f':
                ++r.index_;
                out = Value(false);
                return ident(r, "alse");
            case '"': {
                ++r.index_;
                out = Value(std::string());
                // Reads straight into the string held by the value, which saves a copy.
                return string(r, *out.as_string_mutable());
            }
            case '[': {
                if (auto s = open(r); !s) return s;
                out = Value(Array());
                // The reference stays good while elements are read, as out is not assigned again
                // before the array is complete.
                Array& items = *out.as_array();
                // The new element is filled in place. Nested reads add to their own containers, so
                // this array does not grow, and the reference does not move, until the element is
                // done.
                return elements(r, [&] { return any(r, items.emplace_back()); });
            }
            case '{': {
                if (auto s = open(r); !s) return s;
                out = Value(Object());
                Object& members = *out.as_object();
                return members_of(r, [&](std::string_view key) {
                    // A key given twice keeps its last value.
                    auto it = members.find(key);
                    // Copies the key before its value is read, since nested keys overwrite the
                    // scratch string it points to.
                    if (it == members.end()) it = members.emplace(std::string(key), Value()).first;
                    return any(r, it->second);
                });
            }
            default:
                break;
        }
        if (c == '-' || is_digit(c)) {
            auto num = number(r);
            if (!num) return err<void>(std::move(num).error());
            out = Value(*num);
            return {};
        }
        return err<void>(r.error_at_next("expected value"));
    }

    // Follows the same grammar as any() without building a value, so a fault inside a skipped
    // value is still reported.
    static ReadStatus skip(Reader& r) {
        auto start = value_start(r);
        if (!start) return err<void>(std::move(start).error());
        const int c = *start;
        switch (c) {
            case -1:
                return err<void>(r.error_at_next("EOF while parsing a value"));
            case 'n':
                ++r.index_;
                return ident(r, "ull");
            case 't':
                ++r.index_;
                return ident(r, "rue");
            case 'f':
                ++r.index_;
                return ident(r, "alse");
            case '"': {
                ++r.index_;
                // The string is decoded only to check it. This overwrites the scratch string, so a
                // key view taken earlier no longer holds its key.
                r.scratch_.clear();
                return string(r, r.scratch_);
            }
            case '[': {
                if (auto s = open(r); !s) return s;
                // Elements are skipped recursively under the same depth limit as when they are
                // read.
                return elements(r, [&] { return skip(r); });
            }
            case '{': {
                if (auto s = open(r); !s) return s;
                return members_of(r, [&](std::string_view) { return skip(r); });
            }
            default:
                break;
        }
        if (c == '-' || is_digit(c)) {
            auto num = number(r);
            if (!num) return err<void>(std::move(num).error());
            return {};
        }
        return err<void>(r.error_at_next("expected value"));
    }

    // An enumeration's text: a string, or an object with one member whose key is the text and whose value is
    // null.
    static ReadResult<std::size_t> variant(Reader& r, const std::vector<const char*>& texts) {
        using R = std::size_t;
        auto start = value_start(r);
        if (!start) return err<R>(std::move(start).error());
        const int c = *start;
        if (c == '"') return variant_text(r, texts);
        if (c < 0) return err<R>(r.error_at_next("EOF while parsing a value"));
        if (c != '{') return err<R>(r.error_at_next("expected value"));
        if (auto s = open(r); !s) return err<R>(std::move(s).error());
        // Reads the rest of the object form, such as {"fast": null}: one known key, a colon, null
        // and the closing brace. A second member is refused.
        auto body = [&]() -> ReadResult<R> {
            const int k = skip_ws(r);
            if (k < 0) return err<R>(r.error_at_next("EOF while parsing a value"));
            if (k != '"') return err<R>(invalid_type_at(r, k, "variant identifier"));
            auto index = variant_text(r, texts);
            if (!index) return index;
            // Called directly, because the key was read by variant_text, which does not set the
            // pending flag.
            if (auto s = take_colon(r); !s) return err<R>(std::move(s).error());
            const int u = skip_ws(r);
            if (u < 0) return err<R>(r.error_at_next("EOF while parsing a value"));
            if (u != 'n') return err<R>(invalid_type_at(r, u, "unit"));
            ++r.index_;
            if (auto s = ident(r, "ull"); !s) return err<R>(std::move(s).error());
            const int e = skip_ws(r);
            if (e == '}') {
                ++r.index_;
                return index;
            }
            if (e < 0) return err<R>(r.error_here("EOF while parsing an object"));
            return err<R>(r.error_here("expected value"));
        }();
        // Runs for success and failure, so the depth is the same as before the object was opened.
        close(r);
        return body;
    }

    static ReadResult<std::size_t> variant_text(Reader& r, const std::vector<const char*>& texts) {
        // Steps over the opening quote, on which the index has to stand.
        ++r.index_;
        r.scratch_.clear();
        if (auto s = string(r, r.scratch_); !s) return err<std::size_t>(std::move(s).error());
        auto index = find_text(r.scratch_, texts);
        // An unknown text is reported just after its closing quote, as the string has been
        // consumed by then.
        if (!index) return err<std::size_t>(r.error_here(unknown_variant(r.scratch_, texts)));
        return *index;
    }
};

using A = ReaderAccess;

Reader::Reader(std::string_view text, Mode mode) : text_(text), mode_(mode) {}

// Counts from the start of the text on each call, a cost paid only when an error is made. Columns
// count bytes, not characters, and restart at 0 after a line break: in "a\nbc" index 4 lies one
// line down at column 2.
Position Reader::position_of(std::size_t index) const {
    Position pos;
    const std::size_t end = std::min(index, text_.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
            ++pos.line;
            pos.column = 0;
        } else {
            ++pos.column;
        }
    }
    return pos;
}

// For a fault in what was just consumed: index_ is past the offending byte, so the column is that
// byte's. Outside text mode no position is given.
ReadError Reader::error_here(std::string message) const {
    ReadError e{std::move(message), {}, false};
    if (mode_ == Mode::Text) {
        e.position = position_of(index_);
        e.has_position = true;
    }
    return e;
}

ReadError Reader::error_at_next(std::string message) const {
    ReadError e{std::move(message), {}, false};
    if (mode_ == Mode::Text) {
        // For a fault in a byte that was looked at but not consumed: counting one further puts the
        // column on it. At the end of the text there is no such byte, so the index is limited to
        // the size.
        e.position = position_of(std::min(text_.size(), index_ + 1));
        e.has_position = true;
    }
    return e;
}

// Keeps a position set closer to the fault. Only an error made without one, such as a missing
// field, gets the present place.
ReadError Reader::positioned(ReadError error) const {
    if (!error.has_position && mode_ == Mode::Text) {
        error.position = position_of(index_);
        error.has_position = true;
    }
    return error;
}

// Consumes whitespace and a pending colon but not the token. After a peek the caller has to read
// or skip the value itself, since next_key_view skips an unread value only while its colon is
// pending. Words are told by their first letter, so a misspelt one fails only when it is read.
ReadResult<Reader::Token> Reader::peek() {
    auto start = A::value_start(*this);
    if (!start) return err<Token>(std::move(start).error());
    switch (*start) {
        case -1:
            return Token::End;
        case 'n':
            return Token::Null;
        case 't':
            return Token::True;
        case 'f':
            return Token::False;
        case '"':
            return Token::String;
        case '[':
            return Token::BeginArray;
        case '{':
            return Token::BeginObject;
        default:
            break;
    }
    if (*start == '-' || is_digit(*start)) return Token::Number;
    return err<Token>(error_at_next("expected value"));
}

ReadResult<Number> Reader::read_number() {
    auto start = A::value_start(*this);
    if (!start) return err<Number>(std::move(start).error());
    const int c = *start;
    if (c < 0) return err<Number>(error_at_next("EOF while parsing a value"));
    if (c == '-' || is_digit(c)) return A::number(*this);
    // The wording of a type error needs the name of what was expected, here fixed.
    return err<Number>(A::invalid_type_at(*this, c, "a number"));
}

ReadResult<std::string> Reader::read_string() {
    std::string s;
    if (auto st = read_string_as(s); !st) return err<std::string>(std::move(st).error());
    return s;
}

ReadStatus Reader::read_f64(double& out, std::string_view expected) {
    auto start = A::value_start(*this);
    if (!start) return err<void>(std::move(start).error());
    const int c = *start;
    if (c == '-' || is_digit(c)) {
        auto num = A::number(*this);
        if (!num) return err<void>(std::move(num).error());
        // Integers are accepted as doubles, so 3 and 3.0 read alike.
        out = num->as_double();
        return {};
    }
    // The writer turns NaN and infinity into null. With this setting on, such a null comes back as
    // NaN, so infinity does not survive the round trip.
    if (c == 'n' && null_reads_as_nan_) {
        ++index_;
        if (auto s = A::ident(*this, "ull"); !s) return s;
        out = std::numeric_limits<double>::quiet_NaN();
        return {};
    }
    if (c < 0) return err<void>(error_at_next("EOF while parsing a value"));
    return err<void>(A::invalid_type_at(*this, c, expected));
}

ReadStatus Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
    auto num = A::integer(*this, expected);
    if (!num) return err<void>(std::move(num).error());
    // A negative integer has the signed kind and is refused here as out of range, not as a wrong
    // type.
    if (num->kind != Number::Kind::U64 || num->u > max)
        return err<void>(A::integer_out_of_range(*this, *num, expected));
    out = num->u;
    return {};
}

ReadStatus Reader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                               std::string_view expected) {
    auto num = A::integer(*this, expected);
    if (!num) return err<void>(std::move(num).error());
    // Non-negative numbers arrive as unsigned, so they are compared with max in that type. This
    // relies on max not being negative, as the cast would turn such a limit into a huge one.
    if (num->kind == Number::Kind::U64 && num->u <= static_cast<std::uint64_t>(max)) {
        out = static_cast<std::int64_t>(num->u);
        return {};
    }
    // The signed kind is used only for negative numbers, so the lower limit is the one left to
    // check.
    if (num->kind == Number::Kind::I64 && num->i >= min) {
        out = num->i;
        return {};
    }
    return err<void>(A::integer_out_of_range(*this, *num, expected));
}

ReadStatus Reader::read_bool_as(bool& out, std::string_view expected) {
    auto start = A::value_start(*this);
    if (!start) return err<void>(std::move(start).error());
    const int c = *start;
    if (c == 't' || c == 'f') {
        ++index_;
        // The first letter decides the value, and the rest of the word is checked afterwards. On a
        // misspelt word out has already been changed.
        out = c == 't';
        return A::ident(*this, out ? "rue" : "alse");
    }
    if (c < 0) return err<void>(error_at_next("EOF while parsing a value"));
    return err<void>(A::invalid_type_at(*this, c, expected));
}

ReadStatus Reader::read_string_as(std::string& out, std::string_view expected) {
    auto start = A::value_start(*this);
    if (!start) return err<void>(std::move(start).error());
    const int c = *start;
    if (c == '"') {
        ++index_;
        // Earlier content is dropped only once a string is known to follow. With a value of
        // another kind out stays as it was.
        out.clear();
        return A::string(*this, out);
    }
    if (c < 0) return err<void>(error_at_next("EOF while parsing a value"));
    return err<void>(A::invalid_type_at(*this, c, expected));
}

ReadResult<bool> Reader::read_null_if_present() {
    auto start = A::value_start(*this);
    if (!start) return err<bool>(std::move(start).error());
    // On false only whitespace and a pending colon are gone, so the same value can still be read
    // by the next call.
    if (*start != 'n') return false;
    ++index_;
    if (auto s = A::ident(*this, "ull"); !s) return err<bool>(std::move(s).error());
    return true;
}

// On success the level is open and has to be left through end_array or close_array, or the depth
// count stays one too high.
ReadStatus Reader::begin_array(std::string_view expected) {
    auto start = A::value_start(*this);
    if (!start) return err<void>(std::move(start).error());
    const int c = *start;
    if (c == '[') return A::open(*this);
    if (c < 0) return err<void>(error_at_next("EOF while parsing a value"));
    return err<void>(A::invalid_type_at(*this, c, expected));
}

// Consumes the comma before an element, so it has to be called exactly once for each. The closing
// bracket is left for end_array.
ReadResult<bool> Reader::has_next_element() {
    int c = A::skip_ws(*this);
    const bool first = !first_in_level_.empty() && first_in_level_.back();
    if (c == ']') return false;
    if (c == ',' && !first) {
        ++index_;
        c = A::skip_ws(*this);
    } else if (c >= 0 && first) {
        first_in_level_.back() = false;
    } else if (c >= 0) {
        return err<bool>(error_at_next("expected `,` or `]`"));
    } else {
        return err<bool>(error_at_next("EOF while parsing a list"));
    }
    // Reached with a closing bracket only after a comma, as a bracket without one returned above.
    if (c == ']') return err<bool>(error_at_next("trailing comma"));
    if (c < 0) return err<bool>(error_at_next("EOF while parsing a value"));
    return true;
}

ReadStatus Reader::end_array() {
    const int c = A::skip_ws(*this);
    // The level is closed before the outcome is known, so the depth is right on the error paths
    // too.
    A::close(*this);
    if (c == ']') {
        ++index_;
        return {};
    }
    // A comma means that the caller stopped before the last element, as a reader of a fixed number
    // of elements does, or that the text has a trailing comma. The next byte tells which.
    if (c == ',') {
        ++index_;
        const int next = A::skip_ws(*this);
        return err<void>(error_at_next(next == ']' ? "trailing comma" : "trailing characters"));
    }
    if (c < 0) return err<void>(error_at_next("EOF while parsing a list"));
    return err<void>(error_at_next("trailing characters"));
}

ReadStatus Reader::close_array(ReadStatus body) {
    if (body) return end_array();
    // The body failed, and its error is the one reported. What follows is consumed only to settle
    // the place given to an error that has none: just past the closing bracket if that comes next.
    const int c = A::skip_ws(*this);
    A::close(*this);
    if (c == ']') {
        ++index_;
    } else if (c == ',') {
        ++index_;
        A::skip_ws(*this);
    }
    return err<void>(positioned(std::move(body).error()));
}

ReadStatus Reader::begin_object(std::string_view expected) {
    auto start = A::value_start(*this);
    if (!start) return err<void>(std::move(start).error());
    const int c = *start;
    if (c == '{') return A::open(*this);
    if (c < 0) return err<void>(error_at_next("EOF while parsing a value"));
    // The text `expected` names what the caller wanted, for the type error.
    return err<void>(A::invalid_type_at(*this, c, expected));
}

// Returns the next key, or nothing at the closing brace, which is left for end_object. The view
// points into the scratch string and holds only until the next read that uses it, skipped strings
// and further keys included.
ReadResult<std::optional<std::string_view>> Reader::next_key_view() {
    using R = std::optional<std::string_view>;
    if (pending_colon_) {
        // The previous key's value was not read: skip it.
        if (auto s = A::skip(*this); !s) return err<R>(std::move(s).error());
    }
    // From here the steps match has_next_element: no comma before the first key, exactly one
    // before each later key.
    int c = A::skip_ws(*this);
    const bool first = !first_in_level_.empty() && first_in_level_.back();
    if (c == '}') return R();
    if (c == ',' && !first) {
        ++index_;
        c = A::skip_ws(*this);
    } else if (c >= 0 && first) {
        first_in_level_.back() = false;
    } else if (c >= 0) {
        return err<R>(error_at_next("expected `,` or `}`"));
    } else {
        return err<R>(error_at_next("EOF while parsing an object"));
    }
    if (c == '"') {
        ++index_;
        scratch_.clear();
        if (auto s = A::string(*this, scratch_); !s) return err<R>(std::move(s).error());
        // The colon is left for whichever call reads or skips the value. A flag still set at the
        // next key or at the end of the object shows that the value was passed over.
        pending_colon_ = true;
        return R(scratch_);
    }
    if (c == '}') return err<R>(error_at_next("trailing comma"));
    if (c < 0) return err<R>(error_at_next("EOF while parsing a value"));
    return err<R>(error_at_next("key must be a string"));
}

// As next_key_view, but with a copy that outlives later reads.
ReadResult<std::optional<std::string>> Reader::next_key() {
    auto key = next_key_view();
    if (!key) return err<std::optional<std::string>>(std::move(key).error());
    if (!*key) return std::optional<std::string>();
    return std::optional<std::string>(std::string(**key));
}

ReadStatus Reader::end_object() {
    // The last key's value was left unread, so it is skipped and checked before the brace is
    // looked for.
    if (pending_colon_) {
        if (auto s = A::skip(*this); !s) return s;
    }
    const int c = A::skip_ws(*this);
    A::close(*this);
    if (c == '}') {
        ++index_;
        return {};
    }
    if (c == ',') return err<void>(error_at_next("trailing comma"));
    if (c < 0) return err<void>(error_at_next("EOF while parsing an object"));
    return err<void>(error_at_next("trailing characters"));
}

ReadStatus Reader::close_object(ReadStatus body) {
    if (body) return end_object();
    const int c = A::skip_ws(*this);
    A::close(*this);
    // Unlike in close_array a comma is not consumed, so an error without a position is placed in
    // front of it.
    if (c == '}') ++index_;
    return err<void>(positioned(std::move(body).error()));
}

// A record may be written as an object or as an array of its fields in order. The token returned
// tells which form was opened and so which pair of calls has to read and close it.
ReadResult<Reader::Token> Reader::begin_record(std::string_view name) {
    auto start = A::value_start(*this);
    if (!start) return err<Token>(std::move(start).error());
    const int c = *start;
    if (c == '[' || c == '{') {
        if (auto s = A::open(*this); !s) return err<Token>(std::move(s).error());
        return c == '[' ? Token::BeginArray : Token::BeginObject;
    }
    if (c < 0) return err<Token>(error_at_next("EOF while parsing a value"));
    return err<Token>(A::invalid_type_at(*this, c, fmt::format("struct {}", name)));
}

ReadStatus Reader::skip_value() {
    return A::skip(*this);
}

ReadResult<std::string_view> Reader::skip_value_text() {
    auto start = A::value_start(*this);
    if (!start) return err<std::string_view>(std::move(start).error());
    // Taken after the whitespace and the colon, so that the text begins with the value itself: for
    // {"a": [1, 2]} the result is [1, 2] as written. It is a slice of the input, with nothing
    // decoded or reformatted.
    const std::size_t from = index_;
    if (auto s = A::skip(*this); !s) return err<std::string_view>(std::move(s).error());
    return text_.substr(from, index_ - from);
}

ReadResult<Value> Reader::read_value() {
    Value out;
    if (auto s = A::any(*this, out); !s) return err<Value>(std::move(s).error());
    return out;
}

// Without this check a text such as 1 2 would pass as its first value.
ReadStatus Reader::finish() {
    if (A::skip_ws(*this) >= 0) return err<void>(error_at_next("trailing characters"));
    return {};
}

Result<Value> parse(std::string_view text) {
    // The one entry that turns a whole text into a value: exactly one value with nothing but
    // whitespace around it, else a failure that carries the line and column.
    Reader reader(text);
    auto value = reader.read_value();
    if (!value) return fail(value.error().text());
    if (auto s = reader.finish(); !s) return fail(s.error().text());
    return std::move(*value);
}

// Codec helpers ---------------------------------------------------------------------------------------------

namespace detail {

// This error and the two after it are made without a position, as no reader is at hand.
// close_array or close_object fills it in when the record is closed.
ReadError invalid_length(std::size_t n, std::string_view expected) {
    return ReadError{fmt::format("invalid length {}, expected {}", n, expected), {}, false};
}

ReadError missing_field(std::string_view key) {
    return ReadError{fmt::format("missing field `{}`", key), {}, false};
}

ReadError duplicate_field(std::string_view key) {
    return ReadError{fmt::format("duplicate field `{}`", key), {}, false};
}

ReadStatus no_more_elements(Reader& r, std::size_t read) {
    // In text mode nothing is done here, and end_array reports a surplus element where it stands.
    if (r.mode() != Reader::Mode::Value) return {};
    // In value mode the surplus is counted to the end, so the message can give the full length: 2
    // read and 3 left over is "invalid length 5".
    std::size_t extra = 0;
    for (;;) {
        auto more = r.has_next_element();
        if (!more) return err<void>(std::move(more).error());
        if (!*more) break;
        if (auto s = r.skip_value(); !s) return s;
        ++extra;
    }
    if (extra == 0) return {};
    return err<void>(invalid_length(read + extra, "fewer elements in array"));
}

std::string record_with_elements(std::string_view name, std::size_t count) {
    // The plural follows the count: "with 1 element", "with 2 elements".
    return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

namespace {

ReadResult<std::size_t> variant_from_value(Reader& r, const std::vector<const char*>& texts) {
    // The whole value is read before it is judged, unlike in the text-mode reader, so a syntax
    // fault comes first and the type errors below describe the complete value.
    auto value = r.read_value();
    if (!value) return err<std::size_t>(std::move(value).error());
    const std::string* text = value->as_string();
    // Stays null for the plain string form, which has no member value to check.
    const Value* unit = nullptr;
    if (const Object* o = value->as_object()) {
        if (o->size() != 1)
            return err<std::size_t>(
                ReadError{"invalid value: map, expected map with a single key", {}, false});
        text = &o->begin()->first;
        unit = &o->begin()->second;
    } else if (!text) {
        return err<std::size_t>(ReadError{
            fmt::format("invalid type: {}, expected string or map", describe_value(*value)), {}, false});
    }
    // The name is looked up before the member's value is tested, so an unknown name is reported
    // even if the value is wrong too.
    auto index = find_text(*text, texts);
    if (!index) return err<std::size_t>(ReadError{unknown_variant(*text, texts), {}, false});
    if (unit && !unit->is_null())
        return err<std::size_t>(
            ReadError{fmt::format("invalid type: {}, expected unit", describe_value(*unit)), {}, false});
    return *index;
}

}  // namespace

ReadResult<std::size_t> read_variant(Reader& r, const std::vector<const char*>& texts) {
    // Both paths accept a string or an object with one null member and return an index into texts.
    // They differ in their messages and in whether a position is given.
    if (r.mode() == Reader::Mode::Value) return variant_from_value(r, texts);
    return ReaderAccess::variant(r, texts);
}

}  // namespace detail

}  // namespace kelmo::json
