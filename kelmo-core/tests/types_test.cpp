/*
 * Pins down the JSON form of the result file, its metadata and analysis blocks and the golden-case
 * file: key names, their order, null handling and the start of each error message. A shipped
 * result file and small records built here are written, read back and compared, and texts with one
 * deliberate fault go through read_error. Two readers are involved: json::read refuses null where
 * a number is due, while json::read_as_written takes it back as NaN. The helpers members and
 * elements rebuild parts of a parsed document in object or array form.
 */
#include "kelmo/core/types.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>

using namespace kelmo;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Opened in binary mode so that line ends reach the byte-for-byte comparisons unchanged. A file
// that cannot be opened gives an empty string and no error, so the first test of the result file
// checks for that.
std::string fixture(std::string_view name) {
    std::ifstream in(std::string(KELMO_SOURCE_DIR) + "/kelmo-core/tests/fixtures/" + std::string(name),
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string& result_file() {
    static const std::string text = fixture("result_3x3_two_heights.json");
    return text;
}

// A text that does not parse marks the test as failed but lets it go on with a default value,
// since EXPECT does not return. The error is only asked for when the check fails.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << value.error().message();
    return value ? *value : json::Value();
}

// An object written compact with the given members of `object`, in the given order (missing ones left out).
std::string members(const json::Value& object, const std::vector<std::string_view>& keys) {
    json::Writer w(json::Style::Compact);
    w.begin_object();
    for (std::string_view key : keys) {
        // The lookup gives null for a key the object does not have. A key whose value is JSON null
        // is found and written.
        if (const json::Value* v = object.find(key)) {
            w.key(key);
            w.value(*v);
        }
    }
    w.end_object();
    return w.take();
}

// The same members as a JSON array in the given order.
std::string elements(const json::Value& object, const std::vector<std::string_view>& keys) {
    json::Writer w(json::Style::Compact);
    w.begin_array();
    // Every key must be present, because the pointer is followed without a check. A skipped key
    // would also shift all later elements, and the array form knows them by position alone.
    for (std::string_view key : keys) w.value(*object.find(key));
    w.end_array();
    return w.take();
}

// All eleven members in the order in which the record is written. The array form depends on this
// order, and the fixture has to contain each of them.
const std::vector<std::string_view> kPayloadKeys = {
    "schemaVersion",    "clientMeasurementId", "metadata",       "frequencies",
    "temperature",      "coordinates",         "pressures",      "impedance",
    "referenceQuality", "roomAcoustics",       "surfaceVertices"};

template <class T>
std::string read_error(std::string_view text) {
    auto r = json::read<T>(text);
    // A text that is accepted by mistake gives this marker, so the comparison fails with something
    // readable instead of asking a good result for its error.
    if (r) return "read without error";
    return r.error().message();
}

// The smallest payload whose parts fit together: two frequencies and one coordinate row, hence one
// pressure row of two values. All numbers are finite, so it can be compared with == after a round
// trip; tests that need NaN or infinity put them in themselves.
ExportPayload small_payload() {
    ExportPayload p;
    p.frequencies = {100.0, 110.0};
    p.temperature = 290.75;
    p.coordinates = {{0.1, -0.1, 0.0199999}};
    p.pressures = {{{0.5, -0.25}}, {{0.0, 1.0}}};
    p.impedance = {{1.0, 1.0}, {0.0, 0.0}};
    p.reference_quality = {
        "reference_ir_snr_at_one_third_octave_centers", {100.0}, {1}, {1}, {{30.0}}, {30.0}, {30.0}};
    p.room_acoustics = {"regularized_sweep_deconvolution",
                        "sweep",
                        2.5,
                        5.0,
                        {3.0},
                        3.0,
                        {2.0},
                        {{100.0}, {{0.5}}, {{0.6}}, {{0.7}}, {0.5}, {0.6}, {0.7}}};
    // Derived from the single point, so all four corners are (0.1, -0.1, 0).
    p.surface_vertices = surface_vertices(p.coordinates);
    return p;
}

// Leaves every optional text absent, each written as `{}` or std::nullopt, so that the written
// form shows a null for each of them.
MeasurementMetadata small_metadata() {
    MeasurementMetadata m;
    m.producer = {"KELMO Dererirazev Ovazova", "0.1.0", std::nullopt};
    m.measurement = {"2026-06-06T22:39:05+02:00",
                     "4x4_18mic",
                     "1607",
                     20.0,
                     1000.0,
                     "sweep",
                     1.0,
                     1024,
                     {20.0},
                     {15.0},
                     1};
    m.hardware = {"QVR18MIC", "Speakers", "KELMO_4X4", {}, {}, {}, {}, {}};
    m.calibration = {{}, {}, {}, "a.mat", "builtin_fallback", "a.json", {}};
    return m;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Result file

TEST(ResultFile, ReadingAndWritingAgainGivesTheIdenticalText) {
    const std::string& text = result_file();
    ASSERT_FALSE(text.empty());
    auto payload = json::read<ExportPayload>(text);
    ASSERT_TRUE(payload) << payload.error().message();
    // Equality of the whole text covers key order, indentation and number format at once. As the
    // writer drops the three leading members when they are absent, it also shows that the file has
    // them and that they were read.
    EXPECT_EQ(json::write_pretty(*payload), text);

    EXPECT_EQ(payload->schema_version, "1.0");
    ASSERT_TRUE(payload->metadata);
    EXPECT_EQ(payload->metadata->measurement.frame_size, 1024u);
    EXPECT_EQ(payload->metadata->hardware.array_id, std::nullopt);
    EXPECT_EQ(payload->metadata->calibration.source_path,
              "C:\\Users\\operator\\calibration\\kelmo_3x3_1710_plane_wave_sensitivity.json");
    EXPECT_EQ(payload->coordinates.size(), 18u);
    EXPECT_EQ(payload->pressures.real.size(), 18u);
    // One entry for each capture, counted from 1: two positions with two repeats each.
    EXPECT_EQ(payload->reference_quality.position_index, (std::vector<std::uint64_t>{1, 1, 2, 2}));
    EXPECT_EQ(payload->room_acoustics.one_third_octave_rt.edt_s.size(), 18u);
    // Exact equality of doubles: the stored corners must come out of the stored coordinates
    // without any rounding in between.
    EXPECT_EQ(payload->surface_vertices, surface_vertices(payload->coordinates));
}

TEST(ResultFile, MembersInAnyOrderReadAsTheSameRecord) {
    const auto expected = json::read<ExportPayload>(result_file());
    ASSERT_TRUE(expected);
    const json::Value doc = parsed(result_file());
    // Reverse declaration order at the top; every nested object in key order (another order again).
    const std::string reversed = members(
        doc, {"surfaceVertices", "roomAcoustics", "referenceQuality", "impedance", "pressures", "coordinates",
              "temperature", "frequencies", "metadata", "clientMeasurementId", "schemaVersion"});
    auto back = json::read<ExportPayload>(reversed);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, *expected);
    // The order of the input leaves no trace, since the writer follows the record and not the text
    // it came from.
    EXPECT_EQ(json::write_pretty(*back), result_file());
}

TEST(ResultFile, AbsentLeadingOptionalsAreLeftOutAndOtherOptionalsWrittenAsNull) {
    ExportPayload p = small_payload();
    const std::string bare = json::write_pretty(p);
    EXPECT_THAT(
        bare, StartsWith("{\n  \"frequencies\": [\n    100.0,\n    110.0\n  ],\n  \"temperature\": 290.75,"));
    // Only the three members at the top are left out when absent. Optional texts inside the
    // metadata keep their key and show null, as the second half of this test checks.
    EXPECT_THAT(bare, ::testing::Not(HasSubstr("schemaVersion")));
    EXPECT_THAT(bare, ::testing::Not(HasSubstr("clientMeasurementId")));
    EXPECT_THAT(bare, ::testing::Not(HasSubstr("metadata")));
    EXPECT_NE(bare.back(), '\n');

    p.metadata = small_metadata();
    const std::string with_metadata = json::write_pretty(p);
    EXPECT_THAT(with_metadata, StartsWith("{\n  \"metadata\": {\n    \"producer\": {\n"));
    EXPECT_THAT(with_metadata,
                HasSubstr("      \"appVersion\": \"0.1.0\",\n      \"nuvoCoreVersion\": null\n    },"));
    EXPECT_THAT(with_metadata, HasSubstr("\"rigId\": null\n"));
    EXPECT_THAT(with_metadata, HasSubstr("\"sourcePath\": null\n"));

    auto back = json::read<ExportPayload>(with_metadata);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, p);
}

TEST(ResultFile, NullAndMissingLeadingOptionalsBothReadAsAbsent) {
    const json::Value doc = parsed(result_file());
    const std::string without =
        members(doc, {"frequencies", "temperature", "coordinates", "pressures", "impedance",
                      "referenceQuality", "roomAcoustics", "surfaceVertices"});
    // The first character of `without` is its opening brace. It is cut off because the new prefix
    // brings its own, which joins the two parts into one object.
    std::string with_nulls =
        "{\"schemaVersion\":null,\"clientMeasurementId\":null,\"metadata\":null," + without.substr(1);
    for (const std::string& text : {without, with_nulls}) {
        auto p = json::read<ExportPayload>(text);
        ASSERT_TRUE(p) << p.error().message();
        EXPECT_EQ(p->schema_version, std::nullopt);
        EXPECT_EQ(p->client_measurement_id, std::nullopt);
        EXPECT_EQ(p->metadata, std::nullopt);
        EXPECT_EQ(p->temperature, 290.75);
    }
}

TEST(ResultFile, ReadingFaultsNameTheMemberOrTheRecord) {
    const json::Value doc = parsed(result_file());
    const std::string full = members(doc, kPayloadKeys);
    // Drops the closing brace, adds the member a second time and closes the object again.
    const std::string duplicate_temperature = full.substr(0, full.size() - 1) + ",\"temperature\":1.0}";
    // With several members missing, the first in record order is named: the second case lacks both
    // frequencies and surfaceVertices. In array form the three leading optionals may run out
    // without an error, so `[]` and a two-element array both fail at length 3, where frequencies
    // is due. Once frequencies is there, the next missing element gives length 4. A twelfth
    // element is reported as trailing characters.
    const std::pair<std::string, std::string> cases[] = {
        {members(doc, {"frequencies", "temperature", "pressures", "impedance", "referenceQuality",
                       "roomAcoustics", "surfaceVertices"}),
         "missing field `coordinates`"},
        {members(doc, {"temperature", "coordinates", "pressures", "impedance", "referenceQuality",
                       "roomAcoustics"}),
         "missing field `frequencies`"},
        {duplicate_temperature, "duplicate field `temperature`"},
        {"[]", "invalid length 3, expected struct ExportPayload with 11 elements"},
        {"[\"1.0\", null]", "invalid length 3, expected struct ExportPayload with 11 elements"},
        {"[null, null, null, [1.0]]", "invalid length 4, expected struct ExportPayload with 11 elements"},
        {elements(doc, kPayloadKeys).substr(0, elements(doc, kPayloadKeys).size() - 1) + ",0]",
         "trailing characters"},
        {"null", "invalid type: null, expected struct ExportPayload"},
        {"\"payload\"", "invalid type: string \"payload\", expected struct ExportPayload"},
        {full + " {}", "trailing characters"},
    };
    for (const auto& [text, message] : cases) {
        const std::string error = read_error<ExportPayload>(text);
        EXPECT_THAT(error, StartsWith(message)) << text.substr(0, 80);
        EXPECT_THAT(error, HasSubstr(" at line ")) << text.substr(0, 80);
    }
}

TEST(ResultFile, TheArrayFormReadsLikeTheObjectForm) {
    const auto expected = json::read<ExportPayload>(result_file());
    ASSERT_TRUE(expected);
    const json::Value doc = parsed(result_file());
    auto from_array = json::read<ExportPayload>(elements(doc, kPayloadKeys));
    ASSERT_TRUE(from_array) << from_array.error().message();
    EXPECT_EQ(*from_array, *expected);
}

TEST(ResultFile, UnknownKeysAreSkippedWithTheirValues) {
    const json::Value doc = parsed(result_file());
    const std::string full = members(doc, kPayloadKeys);
    // The nested "frequencies" must not be taken for the member of the payload, and "Temperature"
    // with a capital is an unknown key, so its text value does no harm.
    const std::string text =
        "{\"comment\":{\"nested\":[1,{\"frequencies\":null}]},\"Temperature\":\"x\"," + full.substr(1);
    auto p = json::read<ExportPayload>(text);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(json::write_pretty(*p), result_file());
}

TEST(ResultFile, NonFiniteNumbersAreWrittenAsNullAndRefusedByTheTypedReader) {
    ExportPayload p = small_payload();
    p.pressures.real[0][1] = kNaN;
    p.room_acoustics.drr_mean_db = kInf;
    const std::string text = json::write_pretty(p);
    EXPECT_THAT(text, HasSubstr("\"real\": [\n      [\n        0.5,\n        null\n      ]\n    ],"));
    EXPECT_THAT(text, HasSubstr("\"drrMean_dB\": null,"));
    EXPECT_THAT(read_error<ExportPayload>(text),
                StartsWith("invalid type: null, expected f64 at line 18 column"));
}

TEST(ResultFile, TheAsWrittenReaderTakesNullNumbersBackAsNaNAndNothingElse) {
    ExportPayload p = small_payload();
    p.metadata = small_metadata();
    p.pressures.real[0][1] = kNaN;
    p.room_acoustics.drr_mean_db = kInf;
    p.room_acoustics.one_third_octave_rt.t30_s = {{kNaN}};
    const std::string text = json::write_pretty(p);
    auto back = json::read_as_written<ExportPayload>(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(std::isnan(back->pressures.real[0][1]));
    // This value was infinite when it was written. The text holds only null, so infinity and NaN
    // cannot be told apart afterwards and both come back as NaN.
    EXPECT_TRUE(std::isnan(back->room_acoustics.drr_mean_db));
    EXPECT_TRUE(std::isnan(back->room_acoustics.one_third_octave_rt.t30_s[0][0]));
    // Written again, it is the same text: a null optional stays absent, every other value is kept.
    EXPECT_FALSE(back->metadata->producer.nuvo_core_version);
    // Compared as text because the records contain NaN and would be unequal even if every value
    // had been kept.
    EXPECT_EQ(json::write_pretty(*back), text);

    // Only number positions take null: a count, a text or a required record still refuse it.
    const std::pair<std::string, std::string> refused[] = {
        {R"("repeatsPerPosition": 1)", "invalid type: null, expected u64"},
        {R"("profile": "4x4_18mic")", "invalid type: null, expected a string"},
    };
    for (const auto& [member, message] : refused) {
        std::string changed = text;
        const auto at = changed.find(member);
        ASSERT_NE(at, std::string::npos) << member;
        // Keeps the quoted key up to the colon and puts null in place of the value, so
        // `"repeatsPerPosition": 1` becomes `"repeatsPerPosition": null`. The assertion before it
        // matters, as replace throws when the position is npos.
        changed.replace(at, member.size(), member.substr(0, member.find(':')) + ": null");
        auto r = json::read_as_written<ExportPayload>(changed);
        ASSERT_FALSE(r) << member;
        EXPECT_THAT(r.error().message(), StartsWith(message)) << member;
    }
}

TEST(ResultFile, EmptyFrequenciesAreWrittenAsEmptyArrays) {
    ExportPayload p = small_payload();
    p.frequencies.clear();
    p.impedance = {};
    // One row without values in each part, which differs from no rows at all. The text keeps the
    // two apart as `[[]]` and `[]`, and the comparison at the end shows that the empty row
    // survives reading.
    p.pressures = {{{}}, {{}}};
    const std::string text = json::write_pretty(p);
    EXPECT_THAT(text, StartsWith("{\n  \"frequencies\": [],\n"));
    EXPECT_THAT(text, HasSubstr("\"impedance\": {\n    \"real\": [],\n    \"imag\": []\n  },"));
    EXPECT_THAT(text, HasSubstr("\"pressures\": {\n    \"real\": [\n      []\n    ],"));
    auto back = json::read<ExportPayload>(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, p);
}

TEST(SurfaceVertices, BoundTheXAndYValuesAtHeightZero) {
    // A NaN is left out for its own axis only: the third row still supplies the largest y of 5.0
    // and the fourth still supplies an x. The bounds are therefore -0.1 to 0.3 in x and -0.4 to
    // 5.0 in y, and the given heights are replaced by 0.
    const Matrix coordinates = {{-0.1, 0.2, 0.02}, {0.3, -0.4, 0.02}, {kNaN, 5.0, 0.05}, {0.0, kNaN, 0.05}};
    EXPECT_EQ(surface_vertices(coordinates),
              (Matrix{{-0.1, -0.4, 0.0}, {0.3, -0.4, 0.0}, {0.3, 5.0, 0.0}, {-0.1, 5.0, 0.0}}));
}

TEST(SurfaceVertices, NoCoordinatesGiveInfinitiesWrittenAsNull) {
    const Matrix corners = surface_vertices({});
    // With nothing to compare, the minimum is still +infinity and the maximum -infinity, and the
    // corners combine them in the usual order: (min, min), (max, min), (max, max), (min, max).
    EXPECT_EQ(corners,
              (Matrix{{kInf, kInf, 0.0}, {-kInf, kInf, 0.0}, {-kInf, -kInf, 0.0}, {kInf, -kInf, 0.0}}));
    EXPECT_EQ(json::write_compact(corners),
              "[[null,null,0.0],[null,null,0.0],[null,null,0.0],[null,null,0.0]]");
}

// ---------------------------------------------------------------------------------------------------------
// Metadata

TEST(Metadata, AbsentOptionalTextsAreWrittenAsNullAndEmptyTextsAsEmptyStrings) {
    HardwareMetadata h{"in", "out", "KELMO_3X3", {}, {}, {}, {}, {}};
    EXPECT_EQ(
        json::write_compact(h),
        "{\"inputDeviceName\":\"in\",\"outputDeviceName\":\"out\",\"bluetoothDeviceName\":\"KELMO_3X3\","
        "\"arrayId\":null,\"boardId\":null,\"firmwareVersion\":null,\"channelMapVersion\":null,\"rigId\":"
        "null}");
    CalibrationMetadata c{{}, {}, {}, "f.mat", "builtin_fallback", "f.json", {}};
    EXPECT_EQ(json::write_compact(c),
              "{\"calibrationId\":null,\"version\":null,\"sha256\":null,\"sourceFile\":\"f.mat\","
              "\"sourceKind\":\"builtin_fallback\",\"assetName\":\"f.json\",\"sourcePath\":null}");
    // An empty text is a value and differs from an absent one. It has to be written as "" and must
    // come back as a present, empty string, or the comparison below fails.
    h.array_id = "";
    EXPECT_THAT(json::write_compact(h), HasSubstr("\"arrayId\":\"\","));
    EXPECT_EQ(json::read<HardwareMetadata>(json::write_compact(h)), h);
}

TEST(Metadata, OptionalMembersMissingOrNullReadAsAbsent) {
    const HardwareMetadata expected{"in", "out", "bt", {}, {}, {}, {}, {}};
    // The third text spells the key with a capital, so it is skipped as unknown and array_id stays
    // absent. The array form gives all eight elements, since a position cannot be left out there
    // even when its value may be null.
    const char* texts[] = {
        R"({"inputDeviceName":"in","outputDeviceName":"out","bluetoothDeviceName":"bt"})",
        R"({"inputDeviceName":"in","outputDeviceName":"out","bluetoothDeviceName":"bt","arrayId":null,)"
        R"("boardId":null,"firmwareVersion":null,"channelMapVersion":null,"rigId":null})",
        R"({"ArrayId":"A1","inputDeviceName":"in","outputDeviceName":"out","bluetoothDeviceName":"bt"})",
        R"(["in","out","bt",null,null,null,null,null])",
    };
    for (const char* text : texts) {
        auto h = json::read<HardwareMetadata>(text);
        ASSERT_TRUE(h) << text << ": " << h.error().message();
        EXPECT_EQ(*h, expected) << text;
    }
}

TEST(Metadata, SettingsReadingRules) {
    // Two points of this text are deliberate: frequencyMinHz and the heights are written as whole
    // numbers, which a floating-point member accepts, and zero repeats is a valid count for the
    // reader.
    const std::string all =
        R"({"measuredAt":"2026-06-06T22:39:05+02:00","profile":"4x4_18mic","serialSuffix":"1607",)"
        R"("frequencyMinHz":20,"frequencyMaxHz":1000.0,"stimulusType":"sweep","stimulusDurationS":1.0,)"
        R"("frameSize":1024,"measurementZMm":[20,50],"commandTargetsMm":[15.0,45.0],"repeatsPerPosition":0})";
    auto s = json::read<MeasurementSettingsMetadata>(all);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->frequency_min_hz, 20.0);
    EXPECT_EQ(s->repeats_per_position, 0u);
    EXPECT_EQ(s->measurement_z_mm, (Row{20.0, 50.0}));

    // Changes the first match in a copy of the good text. The searched part must occur in it,
    // because replace throws on the position npos.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = all;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The second case removes two members. The position of "profile" is looked up in the unchanged
    // text and still holds, because "frameSize" comes after it; the 22 characters are the quoted
    // key, the colon, the quoted value and the comma. Counts have to be written as plain whole
    // numbers: 2.0 and 2e0 are refused although their value is whole.
    const std::pair<std::string, std::string> cases[] = {
        {replaced(R"("frameSize":1024,)", ""), "missing field `frameSize`"},
        {replaced(R"("frameSize":1024,)", "").replace(all.find(R"("profile")"), 22, ""),
         "missing field `profile`"},
        {replaced(R"("repeatsPerPosition":0)", R"("repeatsPerPosition":2.0)"),
         "invalid type: floating point `2"},
        {replaced(R"("repeatsPerPosition":0)", R"("repeatsPerPosition":-1)"), "invalid value: integer `-1`"},
        {replaced(R"("repeatsPerPosition":0)", R"("repeatsPerPosition":2e0)"),
         "invalid type: floating point `2"},
        {replaced("[20,50]", "[20,null]"), "invalid type: null, expected f64"},
        {replaced(R"("frequencyMinHz":20)", R"("frequencyMinHz":"20")"),
         "invalid type: string \"20\", expected f64"},
        {replaced(R"("profile":"4x4_18mic")", R"("profile":null)"), "invalid type: null, expected a string"},
        {replaced(R"("serialSuffix":"1607")", R"("serialSuffix":"1607","serialSuffix":"1611")"),
         "duplicate field `serialSuffix`"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_THAT(read_error<MeasurementSettingsMetadata>(text), StartsWith(message)) << text;
}

TEST(Metadata, WritingAndReadingBackGivesAnEqualRecord) {
    const MeasurementMetadata m = small_metadata();
    // The result is compared directly with the record, which is equal only if the reading
    // succeeded and gave the same members.
    EXPECT_EQ(json::read<MeasurementMetadata>(json::write_pretty(m)), m);
    EXPECT_EQ(json::read<MeasurementMetadata>(json::write_compact(m)), m);
}

// ---------------------------------------------------------------------------------------------------------
// Array forms and wrong kinds, record by record

template <class T>
void expect_record_form_errors(const char* name, std::size_t count) {
    // The last part gives "1 element" for a record with a single member and "elements" for the
    // others. The count is the number of members in the array form, so a member added to a record
    // must be counted in the calls below.
    const std::string expected_count =
        fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
    // Holds for records that need their first array element. ExportPayload is not checked through
    // this function because its three leading optionals may be missing, which makes the reported
    // length 3 instead of 0.
    EXPECT_THAT(read_error<T>("[]"), StartsWith("invalid length 0, expected " + expected_count)) << name;
    EXPECT_THAT(read_error<T>("null"),
                StartsWith(fmt::format("invalid type: null, expected struct {}", name)))
        << name;
    EXPECT_THAT(read_error<T>("7"),
                StartsWith(fmt::format("invalid type: integer `7`, expected struct {}", name)))
        << name;
}

TEST(RecordForms, AShortArrayOrAWrongKindNamesTheRecord) {
    expect_record_form_errors<ComplexValue>("ComplexValue", 2);
    expect_record_form_errors<ImpedancePayload>("ImpedancePayload", 2);
    expect_record_form_errors<PressureExpected>("PressureExpected", 2);
    expect_record_form_errors<ReferenceQuality>("ReferenceQuality", 7);
    expect_record_form_errors<RoomAcoustics>("RoomAcoustics", 8);
    expect_record_form_errors<OneThirdOctaveRt>("OneThirdOctaveRt", 7);
    expect_record_form_errors<MeasurementSettingsMetadata>("MeasurementSettingsMetadata", 11);
    expect_record_form_errors<HardwareMetadata>("HardwareMetadata", 8);
    // The first member may be null, yet an empty array fails at length 0. Being optional allows a
    // null at that place or a missing key in an object, but not a shorter array.
    expect_record_form_errors<CalibrationMetadata>("CalibrationMetadata", 7);
    expect_record_form_errors<ProducerMetadata>("ProducerMetadata", 3);
    expect_record_form_errors<MeasurementMetadata>("MeasurementMetadata", 4);
    expect_record_form_errors<SyntheticCase>("SyntheticCase", 8);
    expect_record_form_errors<MeasurementConfig>("MeasurementConfig", 10);
    expect_record_form_errors<SyntheticExpected>("SyntheticExpected", 5);
    expect_record_form_errors<AlignmentExpected>("AlignmentExpected", 1);
}

TEST(RecordForms, CalibrationGivenAsAnArrayOfSevenReadsAndOfSixIsRefused) {
    // In the raw string the two backslashes are a JSON escape for one, and in the ordinary string
    // below they are a C++ escape for one, so both name the same path.
    auto c =
        json::read<CalibrationMetadata>(R"([null,"2",null,"f.mat","external_cache","f.json","C:\\f.json"])");
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(c->version, "2");
    EXPECT_EQ(c->source_path, "C:\\f.json");
    // The element left out is the source path. An object may omit it, an array may not.
    EXPECT_THAT(read_error<CalibrationMetadata>(R"([null,"2",null,"f.mat","external_cache","f.json"])"),
                StartsWith("invalid length 6, expected struct CalibrationMetadata with 7 elements"));
    // Eight elements: the first seven fill the record, and the reader then expects the closing
    // bracket.
    EXPECT_THAT(read_error<CalibrationMetadata>(R"([null,null,null,"f","k","a",null,null])"),
                StartsWith("trailing characters"));
}

// ---------------------------------------------------------------------------------------------------------
// Complex values

TEST(ComplexValues, ObjectAndArrayForms) {
    // Names decide in an object, so swapped members and an extra key make no difference. In an
    // array the real part comes first.
    const std::pair<const char*, ComplexValue> good[] = {
        {R"({"real":1.5,"imag":-2})", {1.5, -2.0}},
        {R"({"imag":-2,"real":1.5})", {1.5, -2.0}},
        {R"({"comment":"x","real":1.5,"imag":-2})", {1.5, -2.0}},
        {"[1.5, -2]", {1.5, -2.0}},
    };
    for (const auto& [text, value] : good) EXPECT_EQ(json::read<ComplexValue>(text), value) << text;
    // An empty object names `real`, the first member of the record. A null is present but has the
    // wrong type, so it gives a type error and not a missing field.
    const std::pair<const char*, const char*> bad[] = {
        {R"({"real":1.5})", "missing field `imag`"},
        {"{}", "missing field `real`"},
        {"[1.5]", "invalid length 1, expected struct ComplexValue with 2 elements"},
        {"[1.5, 2, 3]", "trailing characters"},
        {R"({"real":1,"real":2,"imag":0})", "duplicate field `real`"},
        {R"({"real":null,"imag":0})", "invalid type: null, expected f64"},
    };
    for (const auto& [text, message] : bad)
        EXPECT_THAT(read_error<ComplexValue>(text), StartsWith(message)) << text;
}

TEST(ComplexValues, MatricesOfAnyShapeReadAndEmptyOnesRoundTrip) {
    // Reading does not compare the lengths of rows or the shapes of the two parts. Code that
    // indexes a matrix read this way has to check them itself.
    auto ragged = json::read<PressureExpected>(R"({"real":[[1,2,3],[4]],"imag":[[0]]})");
    ASSERT_TRUE(ragged) << ragged.error().message();
    EXPECT_EQ(ragged->real, (Matrix{{1.0, 2.0, 3.0}, {4.0}}));
    EXPECT_EQ(ragged->imag, (Matrix{{0.0}}));

    // An empty array stays on one line as `[]` even in the pretty form, while the object around it
    // is still spread over several lines.
    EXPECT_EQ(json::write_pretty(PressureExpected{}), "{\n  \"real\": [],\n  \"imag\": []\n}");
    EXPECT_EQ(json::read<PressureExpected>(json::write_pretty(PressureExpected{})), PressureExpected{});
    EXPECT_EQ(json::read<ImpedancePayload>(json::write_pretty(ImpedancePayload{})), ImpedancePayload{});

    // A null is refused at both levels: in place of the whole matrix a sequence is expected,
    // inside a row a number.
    EXPECT_THAT(read_error<ImpedancePayload>(R"({"real":null,"imag":[]})"),
                StartsWith("invalid type: null, expected a sequence"));
    EXPECT_THAT(read_error<PressureExpected>(R"({"real":[[1,null]],"imag":[]})"),
                StartsWith("invalid type: null, expected f64"));
}

// ---------------------------------------------------------------------------------------------------------
// Analysis blocks

TEST(AnalysisBlocks, APinkNoiseBlockIsWrittenWithNullsInItsShape) {
    // The arrays keep the lengths they would have with real results, one channel and one band, and
    // only the values are NaN. A reader of the file thus finds the same shape for each kind of
    // stimulus.
    const RoomAcoustics room{"not_computed_non_sweep_stimulus",
                             "pinknoise",
                             2.5,
                             5.0,
                             {kNaN},
                             kNaN,
                             {kNaN},
                             {{100.0}, {{kNaN}}, {{kNaN}}, {{kNaN}}, {kNaN}, {kNaN}, {kNaN}}};
    EXPECT_EQ(json::write_pretty(room),
              "{\n"
              "  \"method\": \"not_computed_non_sweep_stimulus\",\n"
              "  \"stimulusType\": \"pinknoise\",\n"
              "  \"directHalfWindow_ms\": 2.5,\n"
              "  \"directTotalWindow_ms\": 5.0,\n"
              "  \"drr_dB\": [\n    null\n  ],\n"
              "  \"drrMean_dB\": null,\n"
              "  \"directPeakTime_ms\": [\n    null\n  ],\n"
              "  \"oneThirdOctaveRT\": {\n"
              "    \"centerFrequencies_Hz\": [\n      100.0\n    ],\n"
              "    \"EDT_s\": [\n      [\n        null\n      ]\n    ],\n"
              "    \"T20_s\": [\n      [\n        null\n      ]\n    ],\n"
              "    \"T30_s\": [\n      [\n        null\n      ]\n    ],\n"
              "    \"meanEDT_s\": [\n      null\n    ],\n"
              "    \"meanT20_s\": [\n      null\n    ],\n"
              "    \"meanT30_s\": [\n      null\n    ]\n"
              "  }\n"
              "}");
    EXPECT_THAT(read_error<RoomAcoustics>(json::write_pretty(room)),
                StartsWith("invalid type: null, expected f64 at line 7 column"));
}

TEST(AnalysisBlocks, KeysAreMatchedExactlyAndCountsRefuseFractions) {
    const std::string rt = R"({"centerFrequencies_Hz":[],"EDT_s":[[1,2]],"T20_s":[],"T30_s":[],)"
                           R"("meanEDT_s":[],"meanT20_s":[],"meanT30_s":[]})";
    auto parsed_rt = json::read<OneThirdOctaveRt>(rt);
    ASSERT_TRUE(parsed_rt) << parsed_rt.error().message();
    EXPECT_EQ(parsed_rt->edt_s, (Matrix{{1.0, 2.0}}));

    const std::string room_head =
        R"({"method":"m","stimulusType":"Sweep","directHalfWindow_ms":2.5,)"
        R"("directTotalWindow_ms":5.0,"drr_dB":[],"drrMean_dB":1,"directPeakTime_ms":[],)";
    auto room = json::read<RoomAcoustics>(room_head + R"("oneThirdOctaveRT":)" + rt + "}");
    ASSERT_TRUE(room) << room.error().message();
    // The text is kept as given. The reader does not change its letter case or compare it with a
    // list of known stimuli.
    EXPECT_EQ(room->stimulus_type, "Sweep");
    // With a lower-case t at the end the key is unknown, so its whole value is skipped and the
    // real member counts as missing.
    EXPECT_THAT(read_error<RoomAcoustics>(room_head + R"("oneThirdOctaveRt":)" + rt + "}"),
                StartsWith("missing field `oneThirdOctaveRT`"));
    // "EDT_s" belongs to the nested record and is skipped as unknown at this level. The second
    // drr_dB comes after the nested record, so the members already seen must still be known once
    // that record has been read.
    EXPECT_THAT(
        read_error<RoomAcoustics>(room_head + R"("EDT_s":1,"oneThirdOctaveRT":)" + rt + R"(,"drr_dB":[]})"),
        StartsWith("duplicate field `drr_dB`"));

    const std::string quality_tail =
        R"(,"repeatIndex":[1],"snr_dB":[[1]],"snrMin_dB":[1],"snrMedian_dB":[1]})";
    // The head stops after the colon and the tail starts with a comma, so each check below only
    // puts in its own position array.
    const std::string quality_head = R"({"method":"m","frequencies_Hz":[100],"positionIndex":)";
    // Zero is accepted although the shipped file counts positions from 1: the reader checks the
    // type and the sign, not the meaning.
    EXPECT_TRUE(json::read<ReferenceQuality>(quality_head + "[0]" + quality_tail));
    EXPECT_THAT(read_error<ReferenceQuality>(quality_head + "[1.0]" + quality_tail),
                StartsWith("invalid type: floating point `1"));
    EXPECT_THAT(read_error<ReferenceQuality>(quality_head + "[-1]" + quality_tail),
                StartsWith("invalid value: integer `-1`"));
    EXPECT_THAT(read_error<ReferenceQuality>(R"({"method":"m"})"),
                StartsWith("missing field `frequencies_Hz`"));
}

// ---------------------------------------------------------------------------------------------------------
// Golden-case file

namespace {

std::string export_payload_text() {
    return json::write_compact(small_payload());
}

// Builds a whole case as text, with gaps for one fault at a time. Text for `config_extra` and
// `expected_extra` must start with a comma, because it is added after the last member of its
// object. A non-empty `expected_extra` also removes room_acoustics, which is how the missing-field
// case is made.
std::string golden_case(std::string_view config_extra = "", std::string_view repeats = "1",
                        std::string_view raw = "[[[0.5,0,1],[0.25,1,-1]],[[0,0,0],[1,1,1]]]",
                        std::string_view expected_extra = "") {
    const std::string room =
        R"({"method":"m","stimulusType":"sweep","directHalfWindow_ms":2.5,"directTotalWindow_ms":5.0,"drr_dB":[1],)"
        R"("drrMean_dB":1,"directPeakTime_ms":[1],"oneThirdOctaveRT":{"centerFrequencies_Hz":[100],"EDT_s":[[1]],)"
        R"("T20_s":[[1]],"T30_s":[[1]],"meanEDT_s":[1],"meanT20_s":[1],"meanT30_s":[1]}})";
    const std::string quality =
        R"({"method":"m","frequencies_Hz":[100],"positionIndex":[1,2],"repeatIndex":[1,1],"snr_dB":[[30],[31]],)"
        R"("snrMin_dB":[30,31],"snrMedian_dB":[30,31]})";
    // Doubled braces in the pattern stand for single ones in the result. The inserted texts keep
    // theirs as they are, because the formatter does not look at arguments for further fields. The
    // scomplex rows mix the object and the array form and swap the member order, so the reader has
    // to choose for each element anew.
    return fmt::format(
        R"({{"case_name":"two_heights","config":{{"profile":"3X3_10MIC","calibration_serial_last4":"1710","fs":32000,)"
        R"("f0":100,"f1":2000.5,"duration":0.5,"measurement_z_mm":[20,50],"command_offset_mm":5,)"
        R"("stimulus_type":"sweep","repeats_per_pos":{}{}}},"stimulus":[0,0.5,-0.5],"raw":{},)"
        R"("target_frequencies_hz":[100,110],"calibration_frequencies_hz":[100,100.5],)"
        R"("scomplex":[[{{"real":1,"imag":0}},[0.5,-0.5]],[{{"imag":2,"real":1}}]],)"
        R"("expected":{{"alignment":{{"lags":[0,-3]}},"pressures":{{"real":[[1]],"imag":[[0]]}},)"
        R"("reference_quality":{},{}"export_payload":{}{}}}}})",
        repeats, config_extra, raw, quality,
        expected_extra.empty() ? fmt::format(R"("room_acoustics":{},)", room) : "", export_payload_text(),
        expected_extra);
}

}  // namespace

TEST(GoldenCase, AWholeCaseReads) {
    // The extra member with its nested array is unknown to the config and has to be skipped
    // without disturbing the members after it.
    auto c = json::read<SyntheticCase>(golden_case(R"(,"notes":{"any":[1,2]})"));
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(c->case_name, "two_heights");
    EXPECT_EQ(c->config.profile, "3X3_10MIC");
    EXPECT_EQ(c->config.fs, 32000.0);
    EXPECT_EQ(c->config.f1, 2000.5);
    EXPECT_EQ(c->config.repeats_per_pos, 1u);
    ASSERT_EQ(c->raw.size(), 2u);
    EXPECT_EQ(c->raw[0][1], (Row{0.25, 1.0, -1.0}));
    ASSERT_EQ(c->scomplex.size(), 2u);
    // The two rows have different lengths, which the reader accepts. In the pipeline, a row with
    // the wrong number of channels is an error of its own.
    EXPECT_EQ(c->scomplex[0], (std::vector<ComplexValue>{{1.0, 0.0}, {0.5, -0.5}}));
    EXPECT_EQ(c->scomplex[1], (std::vector<ComplexValue>{{1.0, 2.0}}));
    EXPECT_EQ(c->expected.alignment.lags, (Row{0.0, -3.0}));
    EXPECT_EQ(c->expected.export_payload, small_payload());
}

TEST(GoldenCase, ReadingFaults) {
    // The config already has "fs", so the added one is a duplicate. The key "caseName" is unknown
    // and skipped, which leaves case_name as the first missing member. A number in place of a
    // frame is refused because each frame must be a sequence.
    const std::pair<std::string, std::string> cases[] = {
        {golden_case("", "1", "[[[0.5,0,1]]]", R"(,"room_acoustics_typo":{})"),
         "missing field `room_acoustics`"},
        {golden_case("", "2.0"), "invalid type: floating point `2"},
        {golden_case("", "-1"), "invalid value: integer `-1`"},
        {golden_case("", "1", "[[[0.5,null,1]]]"), "invalid type: null, expected f64"},
        {golden_case("", "1", "[[0.5]]"), "invalid type: floating point `0.5`, expected a sequence"},
        {golden_case(R"(,"fs":48000)"), "duplicate field `fs`"},
        {"{\"caseName\":\"x\"}", "missing field `case_name`"},
        {"[\"x\"]", "invalid length 1, expected struct SyntheticCase with 8 elements"},
    };
    for (const auto& [text, message] : cases) {
        const std::string error = read_error<SyntheticCase>(text);
        EXPECT_THAT(error, StartsWith(message)) << text.substr(0, 200);
        EXPECT_THAT(error, HasSubstr(" at line 1 column ")) << text.substr(0, 200);
    }
    // Zero repeats can be read. The reader only asks for a whole number that is not negative.
    EXPECT_TRUE(json::read<SyntheticCase>(golden_case("", "0")));
}

TEST(GoldenCase, AResultFileWithNullsCannotServeAsExpectedPayload) {
    ExportPayload p = small_payload();
    // The single NaN becomes the only null of the text: the other blocks are finite, and the
    // absent leading members are not written at all. The separate room_acoustics block comes from
    // an unchanged payload, so the error can only stem from export_payload, which is read as
    // strictly as a result file of its own.
    p.room_acoustics.drr_db = {kNaN};
    const std::string expected = R"({"alignment":{"lags":[0]},"pressures":{"real":[],"imag":[]},)"
                                 R"("reference_quality":)" +
                                 json::write_compact(p.reference_quality) + R"(,"room_acoustics":)" +
                                 json::write_compact(small_payload().room_acoustics) +
                                 R"(,"export_payload":)" + json::write_compact(p) + "}";
    EXPECT_THAT(read_error<SyntheticExpected>(expected), StartsWith("invalid type: null, expected f64"));
}
