#pragma once
// The native file upload: the interface sends a file's bytes in base64 with the form's other fields, and the
// native side builds the multipart form, sends it by POST under the proxy's address and header rules, and
// answers with the proxy's response record.

#include <optional>
#include <string>
#include <vector>

#include "kelmo/core/error.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/gui/api_proxy.hpp"

namespace kelmo::gui {

struct ApiUploadFileRequest {
    std::string url;
    std::optional<std::string> token;
    std::vector<HeaderPair> headers;
    std::optional<std::string> part_name;
    std::string file_name;
    std::optional<std::string> mime_type;
    std::string data_base64;
    std::optional<std::string> folder;
    std::vector<HeaderPair> fields;
};
KELMO_JSON_RECORD(ApiUploadFileRequest, "ApiUploadFileRequest", field("url", &ApiUploadFileRequest::url),
                  field("token", &ApiUploadFileRequest::token),
                  field("headers", &ApiUploadFileRequest::headers),
                  field("partName", &ApiUploadFileRequest::part_name),
                  field("fileName", &ApiUploadFileRequest::file_name),
                  field("mimeType", &ApiUploadFileRequest::mime_type),
                  field("dataBase64", &ApiUploadFileRequest::data_base64),
                  field("folder", &ApiUploadFileRequest::folder),
                  field("fields", &ApiUploadFileRequest::fields));

// The POST request of an upload with the given boundary. Headers in this order: the form's Content-Type and
// Content-Length, "Accept: application/json", the forwarded headers (a forwarded content type is dropped:
// the form's own is the only one), and "Authorization: Bearer <token>" for a non-blank token.
Result<HttpRequest> build_upload_request(const ApiUploadFileRequest& request, const std::string& boundary,
                                         const HttpClientOptions& options = {});

// The command.
Result<ApiProxyAnswer> api_upload_file(const ApiUploadFileRequest& request,
                                       const HttpClientOptions& options = {});

}  // namespace kelmo::gui
