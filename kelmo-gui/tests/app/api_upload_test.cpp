/*
 * Checks how an upload request becomes a multipart form and how the server's answer comes back.
 * The tests work outwards: the encoder and the MIME check alone, then build_upload_request with a
 * fixed boundary so that bodies and headers compare byte for byte, and last api_upload_file
 * against a loopback server. The request tests start from the small valid request that upload()
 * returns and change only what they are about. In the exchange the boundary is not chosen by the
 * test, so only its prefix is checked and the parts are searched for in the raw request.
 */
#include <gtest/gtest.h>

#include "cloud/multipart.hpp"
#include "kelmo/gui/api_upload.hpp"
#include "loopback_http_server.hpp"

namespace kelmo::gui {
namespace {

using testing::LoopbackHttpServer;

// The other fields stay at their defaults, which build a form with a single part named "file" and
// no Content-Type. The data encodes to "e30=", which the refusal test spoils by leaving off the
// padding.
ApiUploadFileRequest upload(std::string url) {
    ApiUploadFileRequest r;
    r.url = std::move(url);
    r.file_name = "m.json";
    r.data_base64 = base64_encode("{}");
    return r;
}

std::string header_lines(const HttpRequest& request) {
    std::string out;
    // Leaving out the length keeps the expected text independent of the size of the form.
    for (const auto& [name, value] : request.headers)
        if (name != "Content-Length") out += name + ": " + value + "\n";
    return out;
}

TEST(Multipart, EncodesPartsInOrderWithEscapedNames) {
    // A quote, CR and LF in a file name become %22, %0D and %0A, so the name can end neither its
    // quoted string nor its header line. The folder part has no file name or type, so neither is
    // written, and the spaces in its value are kept.
    auto body = encode_multipart(
        {{"file", "a\"b\r\n.json", "application/json", "{}"}, {"folder", {}, {}, " x "}}, "BOUND");
    EXPECT_EQ(body.content_type(), "multipart/form-data; boundary=BOUND");
    EXPECT_EQ(body.bytes,
              "--BOUND\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a%22b%0D%0A.json\"\r\n"
              "Content-Type: application/json\r\n\r\n{}\r\n"
              "--BOUND\r\nContent-Disposition: form-data; name=\"folder\"\r\n\r\n x \r\n--BOUND--\r\n");
    // A form without parts is just the closing delimiter.
    EXPECT_EQ(encode_multipart({}, "B").bytes, "--B--\r\n");
}

TEST(Multipart, ChecksMimeTypes) {
    // Inside a quoted parameter a semicolon and an escaped quote are plain content and do not end
    // the value.
    for (auto ok : {"application/json", "text/plain; charset=utf-8", "multipart/x;a=\"q;\\\"\""})
        EXPECT_TRUE(check_mime_type(ok)) << ok;
    // Both halves of the type are required, and a semicolon must be followed by a complete
    // name=value parameter.
    for (auto bad : {"json", "text/", "/plain", "text/plain;", "text/pl ain", "a/b; c"})
        EXPECT_FALSE(check_mime_type(bad)) << bad;
}

TEST(UploadRequest, FillsTheFormByTheBlankRules) {
    struct Case {
        std::function<void(ApiUploadFileRequest&)> change;
        std::string body;
    };
    // The file part that the default request produces, shared by the rows that leave it unchanged.
    const std::string file =
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"m.json\"\r\n\r\n{}\r\n";
    // A blank part name falls back to "file" and a blank MIME type writes no Content-Type line;
    // the ideographic space U+3000 counts as blank too. A value that is not blank keeps its outer
    // spaces, as " src " shows. The folder comes before the fields, fields with blank names are
    // dropped, and the repeated "a" stays twice in order.
    const Case cases[] = {
        {[](auto&) {}, file + "--B--\r\n"},
        {[](auto& r) { r.part_name = " \t"; }, file + "--B--\r\n"},
        {[](auto& r) { r.part_name = " src "; },
         "--B\r\nContent-Disposition: form-data; name=\" src \"; filename=\"m.json\"\r\n\r\n{}\r\n--B--\r\n"},
        {[](auto& r) { r.mime_type = "\u3000"; }, file + "--B--\r\n"},
        {[](auto& r) { r.mime_type = "application/json"; },
         "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"m.json\"\r\nContent-Type: "
         "application/json\r\n\r\n{}\r\n--B--\r\n"},
        {[](auto& r) {
             r.folder = " f ";
             r.fields = {{"a", "1"}, {" ", "dropped"}, {"", "dropped"}, {"a", "2"}};
         },
         file + "--B\r\nContent-Disposition: form-data; name=\"folder\"\r\n\r\n f \r\n"
                "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n2\r\n--B--\r\n"},
        {[](auto& r) {
             // A blank folder adds no part, but empty data and an empty file name still give a
             // file part with filename="" and no content.
             r.folder = "  ";
             r.data_base64 = "";
             r.file_name = "";
         },
         "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n\r\n\r\n--B--\r\n"},
    };
    for (const auto& c : cases) {
        auto request = upload("https://api.kelmo.example/api/v1/files");
        c.change(request);
        auto built = build_upload_request(request, "B");
        ASSERT_TRUE(built) << built.error().message();
        EXPECT_EQ(built->body, c.body);
        EXPECT_EQ(built->method, "POST");
    }
}

TEST(UploadRequest, HeadersComeInAFixedOrderWithOneContentTypeAndOneToken) {
    auto request = upload("http://localhost/u");
    // The page's content-type must give way to the form's own, since a receiver can split the body
    // only with the matching boundary. Host is dropped as in the proxy. Accept is not replaced:
    // the page's value follows the built-in one as a second line.
    request.headers = {{"content-type", "application/json"},
                       {"Accept", "*/*"},
                       {"X-Kelmo-Client-Type", "desktop"},
                       {"Host", "evil"}};
    request.token = "tok";
    auto built = build_upload_request(request, "B");
    ASSERT_TRUE(built);
    EXPECT_EQ(header_lines(*built),
              "Content-Type: multipart/form-data; boundary=B\nAccept: application/json\nAccept: */*\n"
              "X-Kelmo-Client-Type: desktop\nAuthorization: Bearer tok\n");
    // A blank token counts as no token, so no Authorization line is written at all.
    request.token = " ";
    EXPECT_EQ(header_lines(build_upload_request(request, "B").value()).find("Authorization"),
              std::string::npos);
}

TEST(UploadRequest, RefusalsComeFromTheFirstFailingStep) {
    // Each row spoils one field of a valid request. The file name with a line break is refused
    // here although encode_multipart would escape it, so this check does not rely on the encoder.
    // The messages show CR, LF and NUL as escapes, which keeps them on one line.
    const std::pair<std::function<void(ApiUploadFileRequest&)>, const char*> cases[] = {
        {[](auto& r) { r.url = "http://api.kelmo.example/"; },
         "desktop API proxy refused URL host: api.kelmo.example"},
        {[](auto& r) { r.data_base64 = "e30"; }, "invalid base64 upload body: Invalid padding"},
        {[](auto& r) { r.mime_type = "json"; }, "invalid MIME type \"json\""},
        // A line break inside a quoted parameter or a name would start a header line of its own.
        {[](auto& r) { r.mime_type = "text/plain; x=\"a\r\nX-Injected: 1\""; },
         "invalid upload mimeType \"text/plain; x=\\\"a\\r\\nX-Injected: 1\\\"\": holds a CR, LF or NUL "
         "character"},
        {[](auto& r) { r.file_name = "m.json\r\nX-Injected: 1"; },
         "invalid upload fileName \"m.json\\r\\nX-Injected: 1\": holds a CR, LF or NUL character"},
        {[](auto& r) { r.part_name = std::string("file\0x", 6); },
         "invalid upload partName \"file\\0x\": holds a CR, LF or NUL character"},
        {[](auto& r) {
             r.fields = {{"a\nb", "1"}};
         },
         "invalid upload field name \"a\\nb\": holds a CR, LF or NUL character"},
        {[](auto& r) {
             r.headers = {{"X", "a\rb"}};
         },
         "invalid HTTP header value for X: failed to parse header value"},
    };
    for (const auto& [change, error] : cases) {
        auto request = upload("http://127.0.0.1/u");
        change(request);
        auto built = build_upload_request(request, "B");
        ASSERT_FALSE(built) << error;
        EXPECT_EQ(built.error().message(), error);
    }
}

TEST(UploadExchange, PostsTheFormWithItsLengthAndAnswersAConflictAsARecord) {
    // A 409 is still an answer: the call succeeds and the status sits in the record. The declared
    // 13 is the exact length of {"error":"x"}.
    LoopbackHttpServer server(
        {{"HTTP/1.1 409 Conflict\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n"
          "{\"error\":\"x\"}"}});
    auto request = upload(server.base() + "/api/v1/desktop/measurements/sync");
    request.part_name = "sourceJson";
    request.fields = {{"metadata", "{\"a\":1}"}};
    request.token = "tok";
    auto answer = api_upload_file(request);
    ASSERT_TRUE(answer) << answer.error().message();
    auto response = json::read<ApiProxyResponse>(answer->json);
    ASSERT_TRUE(response) << answer->json;
    EXPECT_EQ(response->status, 409);
    EXPECT_EQ(response->status_text, "Conflict");
    EXPECT_EQ(response->body, "{\"error\":\"x\"}");
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string raw = server.requests()[0];
    auto head_end = raw.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    const std::string body = raw.substr(head_end + 4);
    EXPECT_TRUE(raw.starts_with("POST /api/v1/desktop/measurements/sync HTTP/1.1\r\n"));
    auto ct = raw.find("\r\nContent-Type: multipart/form-data; boundary=kelmo-form-");
    ASSERT_NE(ct, std::string::npos) << raw;
    // The expected length is computed from the body the server captured, so it holds whatever the
    // boundary's length is.
    EXPECT_NE(raw.find("\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nAccept: application/json\r\n"
                       "Authorization: Bearer tok\r\n"),
              std::string::npos)
        << raw;
    // The blank line directly after the file name shows that no Content-Type is written for the
    // part when no MIME type was given.
    EXPECT_NE(body.find("name=\"sourceJson\"; filename=\"m.json\"\r\n\r\n{}\r\n"), std::string::npos);
    EXPECT_NE(body.find("name=\"metadata\"\r\n\r\n{\"a\":1}\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kelmo::gui
