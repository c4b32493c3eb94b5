#include "kelmo/gui/api_upload.hpp"

#include <fmt/format.h>

#include "cloud/multipart.hpp"
#include "commands/command_args.hpp"
#include "kelmo/core/debug_text.hpp"

namespace kelmo::gui {

namespace {

bool is_content_type(std::string_view name) {
    constexpr std::string_view kName = "content-type";
    if (name.size() != kName.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i]) return false;
    }
    return true;
}

// A line break or NUL would end the form part's header line inside a quoted parameter or name and start
// another header of the sender's choosing.
Status check_header_text(std::string_view member, std::string_view text) {
    if (text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) return {};
    return fail(
        fmt::format("invalid upload {} {}: holds a CR, LF or NUL character", member, debug_text(text)));
}

}  // namespace

Result<HttpRequest> build_upload_request(const ApiUploadFileRequest& request, const std::string& boundary,
                                         const HttpClientOptions& options) {
    WebUrl url = TRY(validate_api_url(request.url, options.service_host));
    auto bytes = base64_decode(request.data_base64);
    if (!bytes) return fail("invalid base64 upload body: " + bytes.error().message());

    if (request.part_name) TRY(check_header_text("partName", *request.part_name));
    TRY(check_header_text("fileName", request.file_name));
    if (request.mime_type) TRY(check_header_text("mimeType", *request.mime_type));
    for (const auto& [name, value] : request.fields) TRY(check_header_text("field name", name));

    MultipartPart file{is_blank(request.part_name) ? std::string("file") : *request.part_name,
                       request.file_name, std::nullopt, std::move(*bytes)};
    if (!is_blank(request.mime_type)) {
        TRY(check_mime_type(*request.mime_type));
        file.content_type = *request.mime_type;
    }
    std::vector<MultipartPart> parts{std::move(file)};
    if (!is_blank(request.folder)) parts.push_back({"folder", std::nullopt, std::nullopt, *request.folder});
    for (const auto& [name, value] : request.fields)
        if (!is_blank(name)) parts.push_back({name, std::nullopt, std::nullopt, value});
    MultipartBody body = encode_multipart(parts, boundary);

    HttpRequest out{"POST", std::move(url), {}, std::nullopt};
    out.headers.push_back({"Content-Type", body.content_type()});
    out.headers.push_back({"Content-Length", std::to_string(body.bytes.size())});
    out.headers.push_back({"Accept", "application/json"});
    for (auto& header : TRY(forwarded_headers(request.headers)))
        if (!is_content_type(header[0])) out.headers.push_back(std::move(header));
    if (!is_blank(request.token)) out.headers.push_back({"Authorization", "Bearer " + *request.token});
    out.body = std::move(body.bytes);
    return out;
}

Result<ApiProxyAnswer> api_upload_file(const ApiUploadFileRequest& request,
                                       const HttpClientOptions& options) {
    std::string boundary = TRY(random_boundary());
    HttpRequest http = TRY(build_upload_request(request, boundary, options));
    return send_http_request(std::move(http), options);
}

}  // namespace kelmo::gui
