#pragma once
// Our strict JSON reader and writer.
//
// - `Value`: a generic JSON value. Numbers keep their kind (u64, i64, double); objects hold their members
//   ordered by key (byte order), and a key given twice keeps its last value, as the untyped readers need.
// - `parse`: text -> Value. UTF-8 only, a leading byte-order mark or anything but whitespace after the value
//   fails ("trailing characters"), at most 127 levels of nesting ("recursion limit exceeded").
// - Typed reading (`read<T>`): a pull reader drives per-type codecs, so a record is read straight from the
//   text with the exact messages the data model promises: "missing field `x`", "duplicate field `x`",
//   "invalid type: null, expected f64", "invalid length 3, expected struct X with 11 elements",
//   "trailing characters", each followed by " at line L column C". A record is read from an object (keys in
//   any order, unknown keys skipped, the first missing required member named at the closing brace) or from an
//   array of its members in declaration order. Optional members may be missing or null.
// - `read_value_as<T>`: the same from a generic value, without positions (command arguments).
// - Writing (`write_pretty`, `write_compact`): two-space pretty form or compact form, shortest round-trip
//   numbers with ".0" on whole values, non-finite numbers as null, minimal escapes, no final line feed.
//
// A record declares its JSON form once, beside its struct, as a list of fields in declaration order:
//
//     struct AlignmentExpected { std::vector<double> lags; };
//     KELMO_JSON_RECORD(AlignmentExpected, "AlignmentExpected", field("lags", &AlignmentExpected::lags));
//
// Both the reader and the writer use that list, so names, order and optionality cannot drift apart.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "kelmo/core/error.hpp"

namespace kelmo::json {

// ---------------------------------------------------------------------------------------------------------
// Generic value

struct Number {
    enum class Kind { U64, I64, F64 };
    Kind kind = Kind::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0.0;

    static Number from_u64(std::uint64_t v) { return {Kind::U64, v, 0, 0.0}; }
    static Number from_i64(std::int64_t v) { return {Kind::I64, 0, v, 0.0}; }
    static Number from_double(double v) { return {Kind::F64, 0, 0, v}; }
    double as_double() const;
    bool operator==(const Number&) const;
};

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

class Value {
  public:
    using Storage = std::variant<std::nullptr_t, bool, Number, std::string, Array, Object>;

    Value() : v_(nullptr) {}
    Value(std::nullptr_t) : v_(nullptr) {}
    Value(bool b) : v_(b) {}
    Value(Number n) : v_(n) {}
    Value(double d) : v_(Number::from_double(d)) {}
    Value(std::uint64_t u) : v_(Number::from_u64(u)) {}
    Value(std::int64_t i)
        : v_(i >= 0 ? Number::from_u64(static_cast<std::uint64_t>(i)) : Number::from_i64(i)) {}
    Value(int i) : Value(static_cast<std::int64_t>(i)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_number() const { return std::holds_alternative<Number>(v_); }
    bool is_string() const { return std::holds_alternative<std::string>(v_); }
    bool is_array() const { return std::holds_alternative<Array>(v_); }
    bool is_object() const { return std::holds_alternative<Object>(v_); }

    // Checked access: nullptr when the value is of another kind.
    const bool* as_bool() const { return std::get_if<bool>(&v_); }
    const Number* as_number() const { return std::get_if<Number>(&v_); }
    const std::string* as_string() const { return std::get_if<std::string>(&v_); }
    const Array* as_array() const { return std::get_if<Array>(&v_); }
    const Object* as_object() const { return std::get_if<Object>(&v_); }
    Array* as_array() { return std::get_if<Array>(&v_); }
    Object* as_object() { return std::get_if<Object>(&v_); }
    std::string* as_string_mutable() { return std::get_if<std::string>(&v_); }

    // Member of an object, nullptr when this is not an object or has no such member.
    const Value* find(std::string_view key) const;

    const Storage& storage() const { return v_; }
    bool operator==(const Value&) const = default;

  private:
    Storage v_;
};

// Parses one whole document into a generic value. Errors carry " at line L column C".
Result<Value> parse(std::string_view text);

// ---------------------------------------------------------------------------------------------------------
// Writing

enum class Style { Compact, Pretty };

class Writer {
  public:
    explicit Writer(Style style) : style_(style) {}

    void null();
    void boolean(bool b);
    void number(double d);  // non-finite -> null; whole values get ".0"
    void count(std::uint64_t u);
    void integer(std::int64_t i);
    void string(std::string_view s);
    void begin_object();
    void key(std::string_view k);
    void end_object();
    void begin_array();
    void end_array();
    void value(const Value& v);

    // The document written so far (no final line feed).
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void before_value();
    Style style_;
    std::string out_;
    struct Level {
        bool object;
        bool empty;
    };
    std::vector<Level> stack_;
    bool after_key_ = false;
};

// Shortest round-trip form of a finite double with ".0" on whole values; exponent form for very small and
// very large magnitudes ("1e-7", "1.5e300").
std::string format_double(double d);
// Appends format_double(d) ("null" for a value that is not finite) to `out`, without a text of its own.
void append_double(std::string& out, double d);
// Escapes a text as a JSON string literal, quotes included.
std::string quote(std::string_view s);
// Appends the text as it stands inside a JSON string literal (escaped, no quotes), checking that it is
// UTF-8 in the same pass: a literal made piece by piece, each piece ending where a character ends, is exactly
// quote(text). False when the text is not valid UTF-8, with part of it appended.
bool append_escaped_utf8(std::string& out, std::string_view text);
// How many bytes append_escaped_utf8 appends for the text; none when it is not valid UTF-8.
std::optional<std::size_t> escaped_utf8_size(std::string_view text);

// ---------------------------------------------------------------------------------------------------------
// Pull reader for typed reading

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};

// A reading fault: the message without position, and where the reader stood.
struct ReadError {
    std::string message;
    Position position;
    bool has_position = false;
    // "message at line L column C" (or just the message when it has no position).
    std::string text() const;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;
using ReadStatus = ReadResult<void>;

// Reads one document token by token. Positions are those of the last consumed character (1-based column,
// counted in bytes); a fault found on a character not yet consumed points at that character.
//
// Every read_* function below reads one whole value and leaves its error positioned. Codecs built on the
// lower-level calls (begin_*/next_key/has_next_element) return unpositioned errors ("missing field `x`")
// through close_object/close_array, which place them where the record ends.
class Reader {
  public:
    enum class Token { Null, True, False, Number, String, BeginArray, BeginObject, End };
    // Text: a document as written by hand or by a file writer; errors carry positions.
    // Value: compact text written from a generic value; errors carry no position, and an array form longer
    // than its record fails with "invalid length N, expected fewer elements in array".
    enum class Mode { Text, Value };

    explicit Reader(std::string_view text, Mode mode = Mode::Text);

    Mode mode() const { return mode_; }

    // A null where a 64-bit float is due reads as NaN instead of failing (documents whose writer turned
    // non-finite numbers into null). Off unless set.
    void set_null_reads_as_nan(bool on) { null_reads_as_nan_ = on; }

    // Skips whitespace and tells what comes next without consuming it (End at the end of the text). Fails
    // only on a character that cannot begin a value ("expected value").
    ReadResult<Token> peek();

    ReadResult<Number> read_number();
    ReadResult<std::string> read_string();

    // Typed scalars: the expected part names the C++ side ("f64", "a string", "a boolean").
    ReadStatus read_f64(double& out, std::string_view expected = "f64");
    ReadStatus read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
    ReadStatus read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
    ReadStatus read_bool_as(bool& out, std::string_view expected = "a boolean");
    ReadStatus read_string_as(std::string& out, std::string_view expected = "a string");
    // Consumes a null and returns true, or returns false and consumes nothing.
    ReadResult<bool> read_null_if_present();

    // Arrays: begin_array(); while (TRY(has_next_element())) { ...read the element... } end_array();
    ReadStatus begin_array(std::string_view expected = "a sequence");
    ReadResult<bool> has_next_element();
    ReadStatus end_array();  // "trailing characters" when elements remain

    // Objects: begin_object(); while (auto key = TRY(next_key())) { ...read the value... } end_object();
    // The key's value must be read (or skipped) before the next next_key(); an unread value is skipped.
    ReadStatus begin_object(std::string_view expected = "a map");
    ReadResult<std::optional<std::string>> next_key();
    // Like next_key, without a copy; the view stays valid until the next read.
    ReadResult<std::optional<std::string_view>> next_key_view();
    ReadStatus end_object();

    // A record: an object or (Token::BeginArray) its array form; anything else fails as
    // "invalid type: <found>, expected struct <name>".
    ReadResult<Token> begin_record(std::string_view name);

    // Ends an array or object begun above. `body` is the outcome of reading its contents: when it failed, the
    // reader moves past the closing bracket as far as it can and returns that error, positioned there when it
    // had no position yet; otherwise the closing bracket is read as end_array/end_object do.
    ReadStatus close_array(ReadStatus body);
    ReadStatus close_object(ReadStatus body);

    // Reads and discards one well-formed value.
    ReadStatus skip_value();
    // The same, giving the value's text as written (a view into the document), so that a part of a document
    // can be handed on to a typed read without parsing the whole document twice.
    ReadResult<std::string_view> skip_value_text();
    ReadResult<Value> read_value();

    // After the top-level value: only whitespace may follow ("trailing characters").
    ReadStatus finish();

    // Error helpers in the reader's two positions: after the last consumed character, and at the next one.
    ReadError error_here(std::string message) const;
    ReadError error_at_next(std::string message) const;
    // Gives an error without position the reader's current position (in text mode).
    ReadError positioned(ReadError error) const;

    std::size_t depth() const { return depth_; }

  private:
    friend struct ReaderAccess;
    std::string_view text_;
    std::size_t index_ = 0;
    std::size_t depth_ = 0;
    Mode mode_;
    bool null_reads_as_nan_ = false;
    bool pending_colon_ = false;  // a key was read, its ':' not yet
    std::vector<bool> first_in_level_;
    std::string scratch_;
    Position position_of(std::size_t index) const;
};

// ---------------------------------------------------------------------------------------------------------
// Codecs: how a C++ type is read and written. Built in for bool, double, float, integers (unsigned ones as
// counts: non-negative integers only), std::string, std::vector<T>, std::array<T, N>, std::optional<T> (null
// or absent is empty), std::map<std::string, T> (an object, written in key order), Value, records and
// enumerations. A codec is `static ReadStatus read(Reader&, T&)` and `static void write(Writer&, const T&)`.

template <class T, class = void>
struct Codec;

// Records -------------------------------------------------------------------------------------------------

enum FieldFlags : unsigned {
    kRequired = 0,
    kOmitWhenAbsent = 1,   // an absent optional member is left out instead of written as null
    kDefaultWhenShort = 2  // may be missing: in the array form when the array ends before it, and in the
                           // object form; the member then keeps the value it had (read<T> starts from T{})
};

template <class R, class M>
struct Field {
    const char* key;
    M R::*member;
    unsigned flags = kRequired;
    constexpr Field omit_when_absent() const { return {key, member, flags | kOmitWhenAbsent}; }
    constexpr Field default_when_short() const { return {key, member, flags | kDefaultWhenShort}; }
};

template <class R, class M>
constexpr Field<R, M> field(const char* key, M R::*member) {
    return {key, member, kRequired};
}

template <class R, class... Fields>
struct RecordDescriptor {
    const char* name;
    std::tuple<Fields...> fields;
};

template <class R, class... Fields>
constexpr RecordDescriptor<R, Fields...> record_descriptor(const char* name, Fields... fields) {
    return {name, std::tuple<Fields...>(fields...)};
}

// KELMO_JSON_RECORD(Type, "Name", field(...), ...): declares Type's JSON form. Use it in Type's namespace.
#define KELMO_JSON_RECORD(Type, Name, ...)                                \
    [[maybe_unused]] inline auto kelmo_json_record(const Type*) {         \
        using ::kelmo::json::field;                                       \
        return ::kelmo::json::record_descriptor<Type>(Name, __VA_ARGS__); \
    }

template <class T>
concept JsonRecord = requires(const T* p) {
    kelmo_json_record(p);
};

// Enumerations written as their JSON text ("local_only"). Read from a JSON string, or from an object with
// exactly one member whose key is the text and whose value is null (serde's externally tagged form).
template <class E>
struct EnumName {
    E value;
    const char* text;
};

#define KELMO_JSON_ENUM(Type, TypeName, ...)                                                      \
    [[maybe_unused]] inline auto kelmo_json_enum(const Type*) {                                   \
        using E = Type;                                                                           \
        (void)sizeof(E);                                                                          \
        return std::make_pair(TypeName, std::vector<::kelmo::json::EnumName<Type>>{__VA_ARGS__}); \
    }

template <class T>
concept JsonEnum = requires(const T* p) {
    kelmo_json_enum(p);
};

// ---------------------------------------------------------------------------------------------------------
// Entry points

template <class T>
ReadStatus read_into(Reader& reader, T& out) {
    return Codec<T>::read(reader, out);
}

// Reads a whole document as T; the error text carries " at line L column C".
template <class T>
Result<T> read(std::string_view text);

// Reads a document as our writer wrote it: the rules of `read`, except that a null where a 64-bit float is
// due reads as NaN, the value the writer put null in place of (an infinity comes back as NaN). A null where
// a count, a text or a record is due still fails; a null optional member is still absent.
template <class T>
Result<T> read_as_written(std::string_view text);

// Reads without positions in the message (command arguments come as values, not as text).
template <class T>
Result<T> read_value_as(const Value& value);

template <class T>
void write(Writer& writer, const T& value) {
    Codec<T>::write(writer, value);
}

template <class T>
std::string write_pretty(const T& value) {
    Writer w(Style::Pretty);
    write(w, value);
    return w.take();
}

template <class T>
std::string write_compact(const T& value) {
    Writer w(Style::Compact);
    write(w, value);
    return w.take();
}

// Converts a record to a generic value (through its compact text).
template <class T>
Value to_value(const T& value);

}  // namespace kelmo::json

#include "kelmo/core/json_codecs.hpp"
