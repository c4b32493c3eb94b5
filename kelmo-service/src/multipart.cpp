/*
 * Checks an upload form that is already split into parts, against limits on count, size and names.
 * The form check gives a plain refusal with status and details, which require_form turns into the
 * answer of a route. Field texts are checked last, once the form is within its bounds.
 */
#include "multipart.hpp"

#include <fmt/format.h>

#include "text_bounds.hpp"

namespace kelmo::service {
namespace {

// Uses the largest unit that divides evenly, so the bound is never rounded: 67108864 gives "64
// MiB", 1536 gives "1536 bytes".
std::string size_text(std::size_t bytes) {
    if (bytes % (std::size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    if (bytes % (std::size_t{1} << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

bool holds_line_break_or_nul(std::string_view text) {
    // The length 3 is needed, because a view made from the bare literal would end before the NUL.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

FormResult<void> check_names(const UploadPart& part) {
    if (holds_line_break_or_nul(part.name) || holds_line_break_or_nul(part.file_name))
        return std::unexpected(
            FormRefusal{400, "multipart part name or file name holds a line break or NUL"});
    return {};
}

std::string too_large(std::string_view what, std::size_t bound) {
    return fmt::format("{} larger than {}.", what, size_text(bound));
}

}  // namespace

const MultipartLimits& upload_limits() {
    static const MultipartLimits limits{};
    return limits;
}

// The first breach decides the answer. Two parts of 40 MiB each pass the default part bound, but
// their sum of 80 MiB exceeds 65 MiB and gives 413.
FormResult<void> check_form(const std::vector<UploadPart>& parts, const MultipartLimits& limits) {
    if (parts.size() > limits.max_parts)
        return std::unexpected(
            FormRefusal{413, fmt::format("The upload has more than {} parts.", limits.max_parts)});
    std::size_t total = 0;
    for (const auto& part : parts) {
        if (auto named = check_names(part); !named) return named;
        if (part.bytes.size() > limits.max_part_bytes)
            return std::unexpected(FormRefusal{413, too_large("A part is", limits.max_part_bytes)});
        total += part.bytes.size();
    }
    if (total > limits.max_total_bytes)
        return std::unexpected(FormRefusal{413, too_large("The upload is", limits.max_total_bytes)});
    return {};
}

Checked<void> require_form(const Request& request, const MultipartLimits& limits) {
    if (!request.multipart) return refuse(415, "Unsupported media type", "Expected multipart/form-data.");
    auto checked = check_form(request.parts, limits);
    if (checked) return check_form_texts(request.parts);
    const auto& refusal = checked.error();
    return refuse(refusal.status, refusal.status == 413 ? "Payload too large" : "Bad request",
                  refusal.details);
}

}  // namespace kelmo::service
