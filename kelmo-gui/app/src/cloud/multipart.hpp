#pragma once
// multipart/form-data bodies (RFC 7578) built whole, so their length is known before sending.
//
// Each part: "--" boundary CRLF, "Content-Disposition: form-data; name=\"...\"" (with "; filename=\"...\""
// for a file), "Content-Type: ..." when the part has one, an empty line, the bytes, CRLF; the body ends with
// "--" boundary "--" CRLF. In names and file names '"', CR and LF are written %22, %0D and %0A.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/core/error.hpp"

namespace kelmo::gui {

struct MultipartPart {
    std::string name;
    std::optional<std::string> file_name;     // set for a file part
    std::optional<std::string> content_type;  // none: the part carries no content type
    std::string data;
};

struct MultipartBody {
    std::string boundary;
    std::string bytes;
    // "multipart/form-data; boundary=<boundary>"
    std::string content_type() const;
};

MultipartBody encode_multipart(const std::vector<MultipartPart>& parts, std::string boundary);
// A boundary that no body will contain by chance: a fixed prefix and 32 random hexadecimal digits.
Result<std::string> random_boundary();
// A MIME type: type "/" subtype, each a token, then any ";" parameters (token "=" token or quoted text).
Status check_mime_type(std::string_view text);

}  // namespace kelmo::gui
