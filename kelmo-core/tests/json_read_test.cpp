/*
 * Pins down what the JSON reader accepts and the exact wording and position of its errors. Text
 * goes either straight into a typed record or first into a generic value that is then read as a
 * type, and the two routes word some faults differently. Most tests are tables of input and
 * expected outcome run through two small helpers; the last ones drive the pull reader by hand,
 * where the order of calls matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json_test_records.hpp"
#include "kelmo/core/json.hpp"

namespace json = kelmo::json;
using namespace json_test;

namespace {

// Reads text directly as T and reduces the result to "ok" or the full message, so a table row can
// state either one as a string.
template <class T>
std::string outcome(std::string_view text) {
    auto r = json::read<T>(text);
    return r ? "ok" : r.error().message();
}

// Goes through a generic value first. Positions are gone by the second step, and the prefix keeps
// a syntax fault from passing as a type fault.
template <class T>
std::string value_outcome(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return "parse: " + v.error().message();
    auto r = json::read_value_as<T>(*v);
    return r ? "ok" : r.error().message();
}

struct Case {
    const char* text;
    const char* expected;
};

// The brackets are balanced, so two levels give [[]] and depth is the sole thing that can be
// refused.
std::string nested_arrays(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

}  // namespace

// Columns count bytes from 1, and column 0 means nothing was consumed yet. Missing fields are
// reported at the closing brace and in declaration order, so a record lacking both name and count
// names name. A duplicate is reported once its key and the spaces after it are read, hence 18
// without a space and 19 with one. Bad UTF-8 is reported at the closing quote, after the whole
// string: one bad byte at column 10 gives 11, three give 13.
TEST(JsonRead, RecordFaultsGiveTheReaderMessageAndPosition) {
    // Unknown members are skipped and level may be absent or null. An unsigned field refuses 2.0
    // and 2e3 although both are whole, because a fraction or exponent makes the number floating
    // point. So does -0, which keeps its sign, and 18446744073709551616, which is one more than 64
    // bits hold. In contrast, -1 is an integer of the wrong value, which gets a different message.
    // The array form needs all three elements, with null standing for the optional one. A leading
    // byte order mark is not skipped.
    const Case cases[] = {
        {R"({"name":"a","count":1})", "ok"},
        {R"({"count":1,"level":2,"name":"a"})", "ok"},
        {R"({"name":"a","level":null,"count":0})", "ok"},
        {R"({"name":"a","count":1,"notes":{"deep":[1,2,{"x":null}],"t":"\u00e9"}})", "ok"},
        {R"({"level":1.5})", "missing field `name` at line 1 column 13"},
        {R"({"level":1.5,"count":2})", "missing field `name` at line 1 column 23"},
        {"{\n  \"name\": \"a\"\n}", "missing field `count` at line 3 column 1"},
        {R"({"name":"a","name":"b","count":1})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a","name" : "b","count":1})", "duplicate field `name` at line 1 column 19"},
        {R"({"name":5,"count":1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":null,"count":1})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":"a","level":"290.75","count":1})",
         "invalid type: string \"290.75\", expected f64 at line 1 column 28"},
        {R"({"name":"a","level":true,"count":1})",
         "invalid type: boolean `true`, expected f64 at line 1 column 24"},
        {R"({"name":"a","level":[1],"count":1})", "invalid type: sequence, expected f64 at line 1 column 20"},
        {R"({"name":"a","count":2.0})",
         "invalid type: floating point `2.0`, expected u64 at line 1 column 23"},
        {R"({"name":"a","count":2e3})",
         "invalid type: floating point `2000.0`, expected u64 at line 1 column 23"},
        {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        {R"({"name":"a","count":-0})",
         "invalid type: floating point `-0.0`, expected u64 at line 1 column 22"},
        {R"({"name":"a","count":18446744073709551615})", "ok"},
        {R"({"name":"a","count":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 40"},
        {R"(["a",null,1])", "ok"},
        {R"(["a",null])",
         "invalid length 2, expected struct MeasurementMetadata with 3 elements at line 1 column 10"},
        {R"([])", "invalid length 0, expected struct MeasurementMetadata with 3 elements at line 1 column 2"},
        {R"(["a",null,1,2])", "trailing characters at line 1 column 13"},
        {R"(["a",null,1,])", "trailing comma at line 1 column 13"},
        {R"(5)", "invalid type: integer `5`, expected struct MeasurementMetadata at line 1 column 1"},
        {R"(null)", "invalid type: null, expected struct MeasurementMetadata at line 1 column 4"},
        {R"("x")", "invalid type: string \"x\", expected struct MeasurementMetadata at line 1 column 3"},
        {R"({"name":"a","count":1} x)", "trailing characters at line 1 column 24"},
        {"{\"name\":\"a\",\"count\":1}\n\n", "ok"},
        {"\xEF\xBB\xBF{\"name\":\"a\",\"count\":1}", "expected value at line 1 column 1"},
        {"{\"name\":\"\xFF\",\"count\":1}", "invalid unicode code point at line 1 column 11"},
        {"{\"name\":\"\xC3\xA9\",\"count\":1}", "ok"},
        {"{\"name\":\"\xC0\xAF\",\"count\":1}", "invalid unicode code point at line 1 column 12"},
        {"{\"name\":\"\xED\xA0\x80\",\"count\":1}", "invalid unicode code point at line 1 column 13"},
        {"{\"name\":\"a\tb\",\"count\":1}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        {R"({"name":"\ud83d\ude00","count":1})", "ok"},
        {R"({"name":"\ud800","count":1})", "unexpected end of hex escape at line 1 column 16"},
        {R"({"name":"\udc00","count":1})", "lone leading surrogate in hex escape at line 1 column 15"},
        {R"({"name":"\q","count":1})", "invalid escape at line 1 column 11"},
        {R"({"name":"a","count":1)", "EOF while parsing an object at line 1 column 21"},
        {R"({"name" "a","count":1})", "expected `:` at line 1 column 9"},
        {R"({"name":"a" "count":1})", "expected `,` or `}` at line 1 column 13"},
        {R"({"name":"a",})", "trailing comma at line 1 column 13"},
        {R"({"name":"a" , 1})", "key must be a string at line 1 column 15"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<Meta>(c.text), c.expected) << c.text;
}

TEST(JsonRead, NumbersFollowTheStrictGrammar) {
    // Input that stops inside a number is an EOF fault, while a wrong character there is an
    // invalid number: compare "[1." with "[1.]". A value cannot start with a dot or a plus sign,
    // so those fail as a missing value. An exponent too large for a double is an error and does
    // not become infinity. The map in the last row is refused before its brace is consumed, hence
    // column 0.
    const Case cases[] = {
        {"[0, -0, 1.5, -2.25e-3, 1E2, 1e+2]", "ok"},
        {"[01]", "invalid number at line 1 column 3"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"[1.", "EOF while parsing a value at line 1 column 3"},
        {"[-]", "invalid number at line 1 column 3"},
        {"[-", "EOF while parsing a value at line 1 column 2"},
        {"[1e]", "invalid number at line 1 column 4"},
        {"[.5]", "expected value at line 1 column 2"},
        {"[+1]", "expected value at line 1 column 2"},
        {"[1e400]", "number out of range at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[nul]", "expected ident at line 1 column 5"},
        {"[1,\"2\"]", "invalid type: string \"2\", expected f64 at line 1 column 6"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<std::vector<double>>(c.text), c.expected) << c.text;
}

TEST(JsonRead, NumbersKeepTheirKind) {
    // Whole numbers from zero up to 2^64 - 1 are U64 and negative ones down to -2^63 are I64. The
    // rest become F64: fractions, -0 and integers beyond those limits. A number too small for a
    // double turns into 0 without an error.
    auto v = json::parse(
        "[5, -5, 2.0, -0, 18446744073709551615, 18446744073709551616, -9223372036854775808, "
        "-9223372036854775809, 1e-400]");
    ASSERT_TRUE(v) << v.error().message();
    const auto& a = *v->as_array();
    using K = json::Number::Kind;
    // Entries 4 and 5 have the same double, since 2^64 - 1 rounds up to 2^64, and so have 6 and 7.
    // For these pairs it is the kind that tells them apart.
    const std::pair<K, double> expected[] = {
        {K::U64, 5.0},
        {K::I64, -5.0},
        {K::F64, 2.0},
        {K::F64, -0.0},
        {K::U64, 1.8446744073709552e19},
        {K::F64, 1.8446744073709552e19},
        {K::I64, -9.223372036854775808e18},
        {K::F64, -9.223372036854775808e18},
        {K::F64, 0.0},
    };
    ASSERT_EQ(a.size(), std::size(expected));
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto* n = a[i].as_number();
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->kind, expected[i].first) << i;
        EXPECT_EQ(n->as_double(), expected[i].second) << i;
    }
    // The integer fields must hold the exact limits, which the rounded doubles above cannot show.
    EXPECT_EQ(a[4].as_number()->u, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(a[6].as_number()->i, std::numeric_limits<std::int64_t>::min());
    // -0.0 == 0.0 is true, so the sign has to be tested separately.
    EXPECT_TRUE(std::signbit(a[3].as_number()->d));
    // An integer in a number position is taken as its value.
    auto d = json::read<std::vector<double>>("[290, -3]");
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (std::vector<double>{290.0, -3.0}));
}

// The number is read at full width and then fitted to the target type, so the message quotes it
// whole. An integer outside the range is an invalid value, a fraction or another type an invalid
// type.
TEST(JsonRead, IntegerWidthsAreChecked) {
    EXPECT_EQ(outcome<std::vector<std::uint32_t>>("[4294967295]"), "ok");
    EXPECT_EQ(outcome<std::vector<std::uint32_t>>("[4294967296]"),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 11");
    EXPECT_EQ(outcome<std::vector<std::int64_t>>("[-9223372036854775808, 9223372036854775807]"), "ok");
    EXPECT_EQ(outcome<std::vector<std::int64_t>>("[9223372036854775808]"),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 20");
    EXPECT_EQ(outcome<std::vector<std::int32_t>>("[-2147483649]"),
              "invalid value: integer `-2147483649`, expected i32 at line 1 column 12");
    EXPECT_EQ(outcome<std::vector<std::int64_t>>("[1.5]"),
              "invalid type: floating point `1.5`, expected i64 at line 1 column 4");
    EXPECT_EQ(outcome<std::vector<bool>>("[true, 1]"),
              "invalid type: integer `1`, expected a boolean at line 1 column 8");
}

TEST(JsonRead, DepthIsLimitedTo127Levels) {
    EXPECT_TRUE(json::parse(nested_arrays(127)));
    auto deep = json::parse(nested_arrays(128));
    // The fault is raised by the bracket that opens level 128, and its column is therefore 128.
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 128");
    // The levels of the record and of a skipped member count alike.
    const std::string member_126 = R"({"name":"a","count":1,"x":)" + nested_arrays(126) + "}";
    const std::string member_127 = R"({"name":"a","count":1,"x":)" + nested_arrays(127) + "}";
    EXPECT_EQ(outcome<Meta>(member_126), "ok");
    EXPECT_EQ(outcome<Meta>(member_127), "recursion limit exceeded at line 1 column 153");
    // Depth is the nesting at that point, not a running total: the lists and the map closed
    // earlier add nothing. The value starts after 70 bytes, and 70 + 127 = 197.
    EXPECT_EQ(outcome<Payload>(R"({"frequencies":[],"matrix":[],"status":"failed","gains":{},"hardware":)" +
                               nested_arrays(127) + "}"),
              "recursion limit exceeded at line 1 column 197");
}

TEST(JsonRead, ArrayFormTakesMembersInOrderAndLeavesOutLeadingOptionals) {
    // Nested records may use the array form too, as the metadata does here. Whole numbers are
    // accepted for doubles.
    auto full = json::read<Payload>(
        R"(["1.0", null, ["m", 2, 3], [20, 20.5], [[1.0]], "uploaded", {"b": 1, "a": 2}, {"k": [true]}])");
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->schema_version, "1.0");
    EXPECT_EQ(full->client_id, std::nullopt);
    EXPECT_EQ(full->metadata, (Meta{"m", 2.0, 3}));
    EXPECT_EQ(full->frequencies, (std::vector<double>{20.0, 20.5}));
    EXPECT_EQ(full->status, Upload::Uploaded);
    EXPECT_EQ(full->gains, (std::map<std::string, double>{{"a", 2.0}, {"b", 1.0}}));
    // The first three members are optional and may be missing from the array, so they count as
    // taken: an empty array reports length 3, not 0. The fourth is required, and with it present
    // the length reported is 4. Once the eighth is read, further elements are trailing characters.
    const Case cases[] = {
        {"[]", "invalid length 3, expected struct ExportPayload with 8 elements at line 1 column 2"},
        {R"(["1.0"])", "invalid length 3, expected struct ExportPayload with 8 elements at line 1 column 7"},
        {R"([null, null, null, [1]])",
         "invalid length 4, expected struct ExportPayload with 8 elements at line 1 column 23"},
        {R"([null, null, null, [], [], "failed", {}, null, 1])", "trailing characters at line 1 column 48"},
        {R"([null, null, null, [], [], "failed", {}, null])", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<Payload>(c.text), c.expected) << c.text;
}

TEST(JsonRead, EnumerationsReadTheirTextOrAOneMemberObject) {
    // A variant is written as its text or as an object whose single key is that text and whose
    // value is null. Both forms may be mixed in one list.
    auto plain = json::read<std::vector<Upload>>(R"(["local_only", {"failed": null}, {"uploaded":null}])");
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(*plain, (std::vector<Upload>{Upload::LocalOnly, Upload::Failed, Upload::Uploaded}));
    // Names are matched with their case. In the object form a closing brace must follow the null,
    // so a second member is refused right after it, at column 16.
    const Case cases[] = {
        {R"(["nope"])",
         "unknown variant `nope`, expected one of `local_only`, `uploaded`, `failed` at line 1 column 7"},
        {R"(["Local_only"])",
         "unknown variant `Local_only`, expected one of `local_only`, `uploaded`, `failed` at line 1 column "
         "13"},
        {R"([5])", "expected value at line 1 column 2"},
        {R"([{"failed": 1}])", "invalid type: integer `1`, expected unit at line 1 column 13"},
        {R"([{"failed": null, "uploaded": null}])", "expected value at line 1 column 16"},
        {R"([{}])", "expected value at line 1 column 3"},
        {R"([{5: null}])", "invalid type: integer `5`, expected variant identifier at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<std::vector<Upload>>(c.text), c.expected) << c.text;
    // Two variants are joined with "or", while the list of three above starts with "one of".
    EXPECT_EQ(outcome<std::vector<Side>>(R"(["up"])"),
              "unknown variant `up`, expected `left` or `right` at line 1 column 5");
}

TEST(JsonRead, GenericValuesOrderMembersByKeyAndKeepTheLastOfADuplicate) {
    // Written back, the keys come out in byte order, which puts é after b, and the later value of
    // b replaces the earlier one.
    auto v = json::parse(R"({"b": 1, "a": {"z": null, "y": [true, "t"]}, "b": 3, "é": -1.5})");
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(json::write_compact(*v), R"({"a":{"y":[true,"t"],"z":null},"b":3,"é":-1.5})");
    ASSERT_NE(v->find("b"), nullptr);
    EXPECT_EQ(*v->find("b"), json::Value(3));
    // An absent key gives a null pointer, so a lookup must be tested before it is dereferenced.
    EXPECT_EQ(v->find("c"), nullptr);
    // A record keeps a generic member the same way; a typed record refuses the duplicate.
    auto p = json::read<Payload>(
        R"({"frequencies":[],"matrix":[],"status":"failed","gains":{"x":1,"x":2},"hardware":{"k":1,"k":2}})");
    ASSERT_TRUE(p) << p.error().message();
    // The map of numbers follows the same rule as the generic member: the last value for a key
    // wins.
    EXPECT_EQ(p->gains.at("x"), 2.0);
    EXPECT_EQ(json::write_compact(p->hardware), R"({"k":2})");
}

TEST(JsonRead, ValuesReadAsRecordsWithoutPositions) {
    // Unknown members are skipped here as well. A surplus array element is reported through the
    // array's length, because the value already knows how many elements it has.
    const Case cases[] = {
        {R"({"profile":"3x3_10mic","extra":1})", "ok"},
        {R"(["3x3_10mic"])", "ok"},
        {R"([])", "invalid length 0, expected struct MotionWarmRequest with 1 element"},
        {R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
        {R"({})", "missing field `profile`"},
        {R"({"profile":5})", "invalid type: integer `5`, expected a string"},
        {R"("x")", "invalid type: string \"x\", expected struct MotionWarmRequest"},
        {R"(null)", "invalid type: null, expected struct MotionWarmRequest"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_outcome<Warm>(c.text), c.expected) << c.text;
    // These faults are worded differently from the text route: an empty object asks for a single
    // key and a number for a string or map, where reading from text says "expected value".
    const Case enums[] = {
        {R"({"uploaded":null})", "ok"},
        {R"({"uploaded":1})", "invalid type: integer `1`, expected unit"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"(7)", "invalid type: integer `7`, expected string or map"},
        {R"("x")", "unknown variant `x`, expected one of `local_only`, `uploaded`, `failed`"},
    };
    for (const auto& c : enums) EXPECT_EQ(value_outcome<Upload>(c.text), c.expected) << c.text;
    // The same three elements give two messages. The value has a known length of 3, whereas the
    // text reader stops after the second element and finds the third at column 8.
    EXPECT_EQ((value_outcome<std::array<double, 2>>("[1, 2, 3]")),
              "invalid length 3, expected fewer elements in array");
    EXPECT_EQ((outcome<std::array<double, 2>>("[1, 2, 3]")), "trailing characters at line 1 column 8");
    EXPECT_EQ((outcome<std::array<double, 2>>("[1]")),
              "invalid length 1, expected an array of length 2 at line 1 column 3");
    // A value put together in code reads just like a parsed one.
    auto warm = json::read_value_as<Warm>(json::Value(json::Array{json::Value("3x3_10mic")}));
    ASSERT_TRUE(warm);
    EXPECT_EQ(warm->profile, "3x3_10mic");
}

TEST(JsonRead, PullReaderWalksADocument) {
    json::Reader r(R"( {"a": [1, "x"], "b": {"c": null}} )");
    // Peeking shows the next token without consuming it, so begin_object still has to be called.
    ASSERT_EQ(*r.peek(), json::Reader::Token::BeginObject);
    ASSERT_TRUE(r.begin_object());
    std::vector<std::string> seen;
    // The outer dereference unwraps the result and leaves an optional key, which is empty at the
    // end of the object and stops the loop.
    while (auto key = *r.next_key()) {
        seen.push_back(*key);
        if (*key == "a") {
            ASSERT_TRUE(r.begin_array());
            // Has to be asked before each element, as it also steps over the comma. It answers
            // false at the closing bracket, which end_array then consumes.
            ASSERT_TRUE(*r.has_next_element());
            // A non-negative integer is stored as U64, so u is the field to read.
            EXPECT_EQ(r.read_number()->u, 1u);
            ASSERT_TRUE(*r.has_next_element());
            EXPECT_EQ(*r.read_string(), "x");
            ASSERT_FALSE(*r.has_next_element());
            ASSERT_TRUE(r.end_array());
        }
        // "b" is left unread and skipped.
    }
    ASSERT_TRUE(r.end_object());
    // Succeeds although a space follows the closing brace.
    EXPECT_TRUE(r.finish());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// A member's text is handed on exactly as written (spacing, escapes and number forms kept), and a fault in
// it still carries the document's position.
TEST(JsonRead, SkippedValueTextIsTheValueAsWritten) {
    // The spaces around a value are not part of its text, while those inside it are. The escape
    // stays as six characters and is not decoded to é, and 1.50 keeps its last zero.
    json::Reader r("{\"a\": [1.50, {\"b\" : \"\\u00e9\"}] ,\n \"c\": -0}");
    ASSERT_TRUE(r.begin_object());
    std::vector<std::string> texts;
    while (*r.next_key_view()) texts.emplace_back(*r.skip_value_text());
    ASSERT_TRUE(r.end_object());
    EXPECT_EQ(texts, (std::vector<std::string>{"[1.50, {\"b\" : \"\\u00e9\"}]", "-0"}));

    // The skipped text is still checked as JSON. On the second line the space is column 1, so the
    // bracket after the comma is column 5.
    json::Reader broken("{\"a\":\n [1,]}");
    ASSERT_TRUE(broken.begin_object());
    ASSERT_TRUE(*broken.next_key_view());
    auto text = broken.skip_value_text();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text(), "trailing comma at line 2 column 5");
}
