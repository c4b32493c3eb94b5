#pragma once
// A multipart/form-data body taken apart in the room the front read it into. Each part's end is found by
// searching for its delimiter, never byte by byte; the largest part keeps that room and the others are
// copied out of it, so that a synced result file of megabytes is never copied into fresh memory.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kelmo/service/request.hpp"
#include "multipart.hpp"

namespace kelmo::service {

// The parts of `body` sent as `content_type` ("multipart/form-data; boundary=..."): in order, with their
// names, file names and content types. Refused with 400 "The request body could not be read." when the
// boundary is missing, a part's head is not one a form sends (no form-data name, longer than 8 KiB) or the
// body ends before its closing delimiter; with 413 when it has more than `max_parts` parts.
FormResult<std::vector<UploadPart>> split_form(std::string_view content_type, std::string body,
                                               std::size_t max_parts = kMaxFormParts);

}  // namespace kelmo::service
