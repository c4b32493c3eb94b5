#pragma once
// The bounds of the service's upload forms (multipart/form-data). The server takes a form apart once its
// body, within the body bound, is in; every upload route then checks the parts against these.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/service/answer.hpp"
#include "kelmo/service/request.hpp"

namespace kelmo::service {

struct MultipartLimits {
    std::size_t max_parts = 16;
    std::size_t max_part_bytes = std::size_t{64} << 20;   // one part's content
    std::size_t max_total_bytes = std::size_t{65} << 20;  // the whole body, headers and boundaries included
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

// The parts of a form that was already taken apart, against the same bounds: 413 beyond them, 400 for a
// name or file name that holds a line break or NUL.
FormResult<void> check_form(const std::vector<UploadPart>& parts,
                            const MultipartLimits& limits = upload_limits());

// What an upload route asks of its request: a form (415 otherwise) within the bounds, whose fields and file
// names are UTF-8 within their bounds (400 naming the part), as a refusal to answer.
Checked<void> require_form(const Request& request, const MultipartLimits& limits = upload_limits());

}  // namespace kelmo::service
