#pragma once
// A bounded reader of multipart/form-data bodies (RFC 7578): the parts' names, file names, content types and
// bytes. It is fed the body in pieces as they arrive, so a body beyond the bounds is refused at the first
// byte too many instead of after it was kept whole; a body that ends before its closing boundary is refused.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/service/answer.hpp"
#include "kelmo/service/request.hpp"

namespace kelmo::service {

struct MultipartLimits {
    std::size_t max_parts = 16;
    std::size_t max_part_bytes = std::size_t{64} << 20;     // one part's content
    std::size_t max_total_bytes = std::size_t{65} << 20;    // the whole body, headers and boundaries included
    std::size_t max_header_bytes = std::size_t{8} << 10;    // one part's header block
};

// The bounds every upload route of the service uses.
const MultipartLimits& upload_limits();

// Why a body was refused: 400 for a malformed one, 413 for one beyond the bounds; `details` says which.
struct FormRefusal {
    int status = 400;
    std::string details;
};

template <class T>
using FormResult = std::expected<T, FormRefusal>;

// The boundary of a "multipart/form-data; boundary=..." content type (quoted or not).
FormResult<std::string> boundary_of(std::string_view content_type);

class MultipartReader {
public:
    MultipartReader(std::string boundary, MultipartLimits limits);

    // Takes the next piece of the body; a refusal is final (every later call gives it again).
    FormResult<void> feed(std::string_view piece);
    // The parts, once the body has ended; refused when the closing boundary never came.
    FormResult<std::vector<UploadPart>> finish();

private:
    enum class Stage { Preamble, AfterDelimiter, Headers, Content, Done };
    FormResult<void> step();
    FormResult<void> refuse(int status, std::string details);
    FormResult<void> read_headers(std::string_view block);

    std::string delimiter_;  // "--" + boundary
    MultipartLimits limits_;
    Stage stage_ = Stage::Preamble;
    std::string pending_;  // bytes not yet consumed
    std::size_t total_ = 0;
    std::vector<UploadPart> parts_;
    std::optional<FormRefusal> refused_;
};

// A whole body at once: the content type's boundary, then every byte through a reader.
FormResult<std::vector<UploadPart>> parse_multipart(std::string_view body, std::string_view content_type,
                                                  const MultipartLimits& limits = upload_limits());

// The parts of a form that was already taken apart, against the same bounds: 413 beyond them, 400 for a
// name or file name that holds a line break or NUL.
FormResult<void> check_form(const std::vector<UploadPart>& parts, const MultipartLimits& limits = upload_limits());

// What an upload route asks of its request: a form (415 otherwise) within the bounds, as a refusal to answer.
Checked<void> require_form(const Request& request, const MultipartLimits& limits = upload_limits());

}  // namespace kelmo::service
