/*
 * Pins down the exact text the JSON writer produces and checks that reading it back restores the
 * value. Numbers and strings are tested alone first, then whole records in pretty and compact
 * layout, then the way from text to record and back, and from record to generic value and back.
 * The last test checks the piecewise escaping against quote(), which serves as its reference. The
 * tests share sample_payload() and the two non-finite constants but no changing state, so they can
 * run in any order.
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

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Leaves schema_version and client_id empty so that their keys must be missing from the output.
// The keys of gains and hardware are given out of order, b before a and z before k, and the
// expected texts have them sorted. NaN and minus infinity must both come out as null.
Payload sample_payload() {
    Payload p;
    p.metadata = Meta{"array \"A\"", std::nullopt, 18};
    p.frequencies = {20.0, 0.037500000000000006, 1e-7};
    p.matrix = {{}, {1.0, kNaN}};
    p.status = Upload::Uploaded;
    p.gains = {{"b", -kInf}, {"a", 0.5}};
    p.hardware = json::Value(json::Object{{"z", json::Value(1)}, {"k", json::Value(json::Array{})}});
    return p;
}

}  // namespace

TEST(JsonWrite, NumbersUseTheShortestRoundTripForm) {
    // The rows on either side of a switch in notation matter most: 1e-5 is written out as 0.00001
    // but 1e-6 keeps its exponent, and 1e15 is written in full while 1e16 is not. A whole number
    // in plain notation keeps ".0".
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {290.75, "290.75"},
        {-3.0, "-3.0"},
        {0.037500000000000006, "0.037500000000000006"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {1e-6, "1e-6"},
        {1e-7, "1e-7"},
        {-2.5e-10, "-2.5e-10"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e300, "1.5e300"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {kNaN, "null"},
        {kInf, "null"},
        {-kInf, "null"},
    };
    for (auto [value, text] : cases) {
        EXPECT_EQ(json::format_double(value), text);
        EXPECT_EQ(json::write_compact(value), text);
        // NaN and the infinities are written as null, which no longer tells them apart, so only
        // finite values are compared after reading back.
        if (std::isfinite(value)) {
            auto back = json::read<double>(text);
            ASSERT_TRUE(back) << text;
            // -0.0 == 0.0 is true, so the value comparison below would not notice a lost minus
            // sign.
            EXPECT_EQ(std::signbit(*back), std::signbit(value)) << text;
            EXPECT_EQ(*back, value) << text;
        }
    }
    // The largest 64-bit unsigned value needs more digits than a double can hold, so this fails if
    // integers pass through double on the way out. Integers also get no ".0".
    EXPECT_EQ(json::write_compact(std::uint64_t{18446744073709551615u}), "18446744073709551615");
    EXPECT_EQ(json::write_compact(std::int64_t{-9}), "-9");
}

TEST(JsonWrite, TextsEscapeOnlyWhatJsonRequires) {
    const std::pair<std::string, const char*> cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
    };
    for (const auto& [text, quoted] : cases) {
        EXPECT_EQ(json::quote(text), quoted);
        auto back = json::read<std::string>(quoted);
        ASSERT_TRUE(back) << quoted;
        EXPECT_EQ(*back, text);
    }
    // Long texts are scanned eight bytes at a time: every byte that needs an escape is found wherever it
    // stands in its word, and bytes of 0x80 and above (UTF-8) are never taken for one.
    for (char special : {'"', '\\', '\n', '\x1f', '\0'}) {
        // Positions 0 to 18 put the special byte at each of the eight offsets in a word at least
        // twice.
        for (std::size_t at = 0; at < 19; ++at) {
            // "\xC2\xA2" holds '"' | 0x80.
            const std::string text = std::string(at, 'a') + special + "\xC2\xA2" + std::string(19 - at, 'b');
            const std::string quoted = json::quote(text);
            EXPECT_EQ(quoted.size(), text.size() + 2 + (special == '\x1f' || special == '\0' ? 5 : 1)) << at;
            auto back = json::read<std::string>(quoted);
            ASSERT_TRUE(back) << at;
            EXPECT_EQ(*back, text) << int(special) << " at " << at;
        }
    }
    // Escapes that are read but never written.
    auto read = json::read<std::string>(R"("\/\u0041\u00E9\ud83d\ude00")");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "/A\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonWrite, PrettyLayoutPutsEveryElementOnItsOwnLine) {
    // Each level indents by two spaces, and an empty array stays on one line as [].
    const char* expected = R"({
  "metadata": {
    "name": "array \"A\"",
    "level": null,
    "count": 18
  },
  "frequencies": [
    20.0,
    0.037500000000000006,
    1e-7
  ],
  "matrix": [
    [],
    [
      1.0,
      null
    ]
  ],
  "status": "uploaded",
  "gains": {
    "a": 0.5,
    "b": null
  },
  "hardware": {
    "k": [],
    "z": 1
  }
})";
    EXPECT_EQ(json::write_pretty(sample_payload()), expected);
}

TEST(JsonWrite, CompactLayoutHasNoWhitespace) {
    EXPECT_EQ(json::write_compact(sample_payload()),
              R"({"metadata":{"name":"array \"A\"","level":null,"count":18},"frequencies":[20.0,)"
              R"(0.037500000000000006,1e-7],"matrix":[[],[1.0,null]],"status":"uploaded",)"
              R"("gains":{"a":0.5,"b":null},"hardware":{"k":[],"z":1}})");
    Payload empty;
    // Only this optional is set, so its key appears while the other two stay out. The remaining
    // members show what a default payload writes, with null for the untouched generic value.
    empty.schema_version.emplace("1.0");
    EXPECT_EQ(json::write_compact(empty),
              R"({"schemaVersion":"1.0","frequencies":[],"matrix":[],"status":"local_only","gains":{},)"
              R"("hardware":null})");
    EXPECT_EQ(json::write_pretty(json::Value(json::Object{})), "{}");
    EXPECT_EQ(json::write_pretty(json::Value(json::Array{json::Value(json::Array{})})), "[\n  []\n]");
}

TEST(JsonWrite, TextReadAndWrittenAgainIsIdentical) {
    // A text added here must already be in the writer's own form: two-space indent, shortest
    // numbers, and sorted keys inside hardware.
    const std::string texts[] = {
        R"({
  "schemaVersion": "kelmo-result-v1",
  "clientMeasurementId": "0f1e",
  "metadata": {
    "name": "m\u00e9\n",
    "level": -0.0,
    "count": 0
  },
  "frequencies": [
    20.0,
    20.5,
    1.7976931348623157e308
  ],
  "matrix": [
    [
      0.037500000000000006,
      -1e-300
    ]
  ],
  "status": "failed",
  "gains": {},
  "hardware": {
    "arrayId": "QVR18MIC",
    "channels": 18,
    "offset": -4,
    "ratio": 0.5,
    "tags": [
      true,
      null
    ]
  }
})",
    };
    for (const auto& text : texts) {
        auto record = json::read<Payload>(text);
        ASSERT_TRUE(record) << record.error().message();
        const std::string again = json::write_pretty(*record);
        // The one escape of the input is written as the character itself.
        std::string expected = text;
        // Six characters of escape become the two bytes of é. Each text needs this escape, because
        // replace throws when find returns npos.
        expected.replace(expected.find("\\u00e9"), 6, "\xC3\xA9");
        EXPECT_EQ(again, expected);
        auto twice = json::read<Payload>(again);
        ASSERT_TRUE(twice);
        EXPECT_EQ(*twice, *record);
    }
}

TEST(JsonWrite, RecordsConvertToGenericValues) {
    const json::Value v = json::to_value(Meta{"a", 1.5, 3});
    // The generic object is written with its keys sorted, not in the record's order of name,
    // level, count.
    EXPECT_EQ(json::write_compact(v), R"({"count":3,"level":1.5,"name":"a"})");
    auto back = json::read_value_as<Meta>(v);
    ASSERT_TRUE(back);
    // The extra parentheses keep the preprocessor from splitting the braced list into several
    // macro arguments.
    EXPECT_EQ(*back, (Meta{"a", 1.5, 3}));
}

namespace kelmo::json {
namespace {

// A literal made piece by piece, cut at every place a character ends, is quote()'s; a text that is not UTF-8
// is refused wherever the broken part lies.
TEST(JsonWrite, EscapedPiecesCheckedAsUtf8MakeTheQuotedText) {
    const std::string texts[] = {
        "",
        "plain ASCII longer than one word of eight bytes",
        R"({"key":"va\lue","n":[1,2,3]})",
        "tab\tline\nfeed\r\x01\x1f end",
        "Höhe 20 mm – Raum “1” \xF0\x9F\x8E\xA4 and more text after it",
        std::string(37, 'x') + "\"" + std::string(5, 'y') + "\\",
    };
    for (const auto& text : texts) {
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            // A cut at the very end has no byte after it; 0 stands in so that the whole text
            // followed by an empty piece is tried too.
            const auto byte = cut < text.size() ? static_cast<unsigned char>(text[cut]) : 0;
            if (byte >= 0x80 && byte < 0xC0) continue;  // inside a character
            // The escaping adds no quotes of its own, so the test supplies both around the two
            // pieces.
            std::string out = "\"";
            ASSERT_TRUE(append_escaped_utf8(out, std::string_view(text).substr(0, cut))) << text;
            ASSERT_TRUE(append_escaped_utf8(out, std::string_view(text).substr(cut))) << text;
            out += '"';
            EXPECT_EQ(out, quote(text)) << text << " cut at " << cut;
        }
        // What the escaping appends is measured before it is made.
        EXPECT_EQ(escaped_utf8_size(text), quote(text).size() - 2) << text;
    }
    // In turn: a lead byte with nothing after it, one followed by a plain character just past the
    // first eight bytes, an encoded surrogate, an overlong slash, and a byte that never occurs in
    // UTF-8, set deep inside plain text.
    const std::string broken[] = {"\xC3", "abcdefgh\xC3(", "\xED\xA0\x80 surrogate", "overlong \xC0\xAF",
                                  std::string(20, 'a') + "\xFF" + std::string(20, 'b')};
    for (const auto& text : broken) {
        std::string out;
        // Only the refusal is checked here, not what out holds afterwards.
        EXPECT_FALSE(append_escaped_utf8(out, text)) << text;
        EXPECT_EQ(escaped_utf8_size(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace kelmo::json
