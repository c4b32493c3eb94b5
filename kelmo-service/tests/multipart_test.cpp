#include "kelmo/service/multipart.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelmo::service {
namespace {

constexpr std::string_view kType = "multipart/form-data; boundary=----kelmoB0undary";

std::string part(std::string_view disposition, std::string_view content, std::string_view type = {}) {
    std::string out = "------kelmoB0undary\r\nContent-Disposition: form-data; ";
    out += disposition;
    out += "\r\n";
    if (!type.empty()) out += "Content-Type: " + std::string(type) + "\r\n";
    out += "\r\n";
    out += content;
    out += "\r\n";
    return out;
}

const std::string kClose = "------kelmoB0undary--\r\n";

// A source file whose text holds near-misses of the delimiter.
const std::string kSource = "{\"a\":\"x\r\n----kelmoB0undar\r\n------kelmoB0undarY\"}\r\n";

std::string sync_body() {
    return "preamble\r\n" + part("name=\"metadata\"", R"({"clientMeasurementId":"m-1"})") +
           part("name=\"sourceJson\"; filename=\"run 1.json\"", kSource, "application/json") + part("name=\"empty\"", "") +
           kClose + "epilogue";
}

void expect_sync_parts(const std::vector<UploadPart>& parts) {
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "metadata");
    EXPECT_EQ(parts[0].bytes, R"({"clientMeasurementId":"m-1"})");
    EXPECT_EQ(parts[0].file_name, "");
    EXPECT_EQ(parts[1].name, "sourceJson");
    EXPECT_EQ(parts[1].file_name, "run 1.json");
    EXPECT_EQ(parts[1].content_type, "application/json");
    EXPECT_EQ(parts[1].bytes, kSource);
    EXPECT_EQ(parts[2].bytes, "");
}

TEST(Multipart, ReadsEveryPartWhateverPiecesTheBodyArrivesIn) {
    const std::string body = sync_body();
    auto whole = parse_multipart(body, kType);
    ASSERT_TRUE(whole) << whole.error().details;
    expect_sync_parts(*whole);
    for (std::size_t piece : {1u, 2u, 3u, 7u, 19u, 64u}) {
        MultipartReader reader(*boundary_of(kType), upload_limits());
        for (std::size_t at = 0; at < body.size(); at += piece) ASSERT_TRUE(reader.feed(std::string_view(body).substr(at, piece)));
        auto parts = reader.finish();
        ASSERT_TRUE(parts) << "pieces of " << piece << ": " << parts.error().details;
        expect_sync_parts(*parts);
    }
}

TEST(Multipart, ReadsQuotedBoundariesAndEscapedNames) {
    const std::string body = "--a b\r\nContent-Disposition: form-data; filename=\"x\\\"y.json\"; name=\"f\"\r\n\r\n1\r\n--a b--";
    auto parts = parse_multipart(body, "Multipart/Form-Data; charset=utf-8; boundary=\"a b\"");
    ASSERT_TRUE(parts) << parts.error().details;
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].name, "f");
    EXPECT_EQ((*parts)[0].file_name, "x\"y.json");
}

TEST(Multipart, RefusesMalformedBodiesAndBodiesBeyondTheBounds) {
    const MultipartLimits small{.max_parts = 2, .max_part_bytes = 8, .max_total_bytes = 400, .max_header_bytes = 100};
    struct Case {
        const char* what;
        std::string content_type;
        std::string body;
        int status;
        std::string details;
    };
    const std::string t(kType);
    const Case cases[] = {
        {"another media type", "application/json", "{}", 415, "Expected multipart/form-data."},
        {"no boundary", "multipart/form-data", kClose, 400, "multipart body without a boundary"},
        {"no first boundary", t, "just text", 400, "multipart body without its first boundary"},
        {"a body cut short", t, part("name=\"a\"", "1").substr(0, 60), 400, "multipart body without its closing boundary"},
        {"no closing boundary", t, part("name=\"a\"", "1"), 400, "multipart body without its closing boundary"},
        {"a bad boundary line", t, "------kelmoB0undaryXX\r\n", 400, "malformed multipart boundary line"},
        {"a part without a name", t, part("filename=\"a.json\"", "1") + kClose, 400, "multipart part without a name"},
        {"a CR in a name", t, part("name=\"a\rb\"", "1") + kClose, 400, "multipart part name or file name holds a line break or NUL"},
        {"a LF in a file name", t, part("name=\"a\"; filename=\"a\nb\"", "1") + kClose, 400,
         "multipart part name or file name holds a line break or NUL"},
        {"a NUL in a name", t, part(std::string("name=\"a\0b\"", 10), "1") + kClose, 400,
         "multipart part name or file name holds a line break or NUL"},
        {"too many parts", t, part("name=\"a\"", "1") + part("name=\"b\"", "2") + part("name=\"c\"", "3") + kClose, 413,
         "The upload has more than 2 parts."},
        {"a part too large", t, part("name=\"a\"", "123456789") + kClose, 413, "A part is larger than 8 bytes."},
        {"headers too large", t, part("name=\"a\"; filename=\"" + std::string(120, 'x') + "\"", "1") + kClose, 413,
         "A part's headers are larger than 100 bytes."},
        {"a body too large", t, part("name=\"a\"", "1") + std::string(400, ' ') + kClose, 413, "The upload is larger than 400 bytes."},
    };
    for (const auto& c : cases) {
        auto parts = parse_multipart(c.body, c.content_type, small);
        ASSERT_FALSE(parts) << c.what;
        EXPECT_EQ(parts.error().status, c.status) << c.what;
        EXPECT_EQ(parts.error().details, c.details) << c.what;
    }
    // Up to the bounds is still fine.
    auto fits = parse_multipart(part("name=\"a\"", "12345678") + part("name=\"b\"", "") + kClose, kType, small);
    EXPECT_TRUE(fits) << fits.error().details;
}

TEST(Multipart, ABodyThatNeverEndsIsRefusedAtTheTotalBound) {
    const MultipartLimits limits{.max_parts = 2, .max_part_bytes = std::size_t{1} << 30, .max_total_bytes = std::size_t{1} << 20};
    MultipartReader reader(*boundary_of(kType), limits);
    ASSERT_TRUE(reader.feed(part("name=\"sourceJson\"", "")));
    const std::string chunk(4096, 'x');
    std::size_t fed = 0;
    while (reader.feed(chunk)) {
        fed += chunk.size();
        ASSERT_LE(fed, limits.max_total_bytes) << "the reader took more than its bound";
    }
    EXPECT_EQ(reader.feed("x").error().status, 413);
    EXPECT_EQ(reader.finish().error().details, "The upload is larger than 1 MiB.");
}

}  // namespace
}  // namespace kelmo::service
