#include "form_parts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "kelmo/core/ascii.hpp"

namespace kelmo::service {
namespace {

// As long as a header line the HTTP library takes in a form's part.
constexpr std::size_t kMaxPartHeadBytes = 8192;

std::unexpected<FormRefusal> unreadable() {
    return std::unexpected(FormRefusal{400, "The request body could not be read."});
}

// The value of the parameter `key` in a header value such as `form-data; name="file"; filename="a.json"`
// (the key's letter case aside): a quoted string without its quotes, or a token without the white space
// around it; none when it is missing or its quotes are not closed.
std::optional<std::string_view> parameter(std::string_view value, std::string_view key) {
    for (auto semicolon = value.find(';'); semicolon != std::string_view::npos;) {
        auto rest = value.substr(semicolon + 1);
        const auto equals = rest.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const auto name = trim_ascii_space(rest.substr(0, equals));
        rest = trim_ascii_space_start(rest.substr(equals + 1));
        std::string_view found;
        std::size_t end = 0;
        if (rest.starts_with('"')) {
            const auto close = rest.find('"', 1);
            if (close == std::string_view::npos) return std::nullopt;
            found = rest.substr(1, close - 1);
            end = close + 1;
        } else {
            end = std::min(rest.find(';'), rest.size());
            found = trim_ascii_space(rest.substr(0, end));
        }
        if (ascii_iequals(name, key)) return found;
        value = rest.substr(end);
        semicolon = value.find(';');
    }
    return std::nullopt;
}

// The part's name, file name and content type from its head (its header lines, without the blank line);
// other header fields are left aside, as a form's receiver does with them. None without a form-data name.
std::optional<UploadPart> read_part_head(std::string_view head) {
    UploadPart part;
    bool named = false;
    while (!head.empty()) {
        const auto end = std::min(head.find("\r\n"), head.size());
        const auto line = head.substr(0, end);
        head = head.substr(std::min(end + 2, head.size()));
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const auto field = trim_ascii_space(line.substr(0, colon));
        const auto value = trim_ascii_space(line.substr(colon + 1));
        if (ascii_iequals(field, "Content-Type")) {
            part.content_type = std::string(value);
        } else if (ascii_iequals(field, "Content-Disposition")) {
            if (!ascii_iequals(trim_ascii_space(value.substr(0, value.find(';'))), "form-data"))
                return std::nullopt;
            const auto name = parameter(value, "name");
            if (!name) return std::nullopt;
            part.name = std::string(*name);
            part.file_name = std::string(parameter(value, "filename").value_or(""));
            named = true;
        }
    }
    if (!named) return std::nullopt;
    return part;
}

// Gives each part its content. The largest (a synced file, say) keeps the form's own room, its bytes moved to
// the front of it: that memory is already the process's, where a copy of megabytes into fresh memory spends
// about as long in its page faults as the file's write to disk does in copying.
void take_contents(std::vector<UploadPart>& parts, const std::vector<std::string_view>& contents,
                   std::string& form) {
    const auto largest = static_cast<std::size_t>(
        std::max_element(contents.begin(), contents.end(),
                         [](std::string_view a, std::string_view b) { return a.size() < b.size(); }) -
        contents.begin());
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (i != largest) parts[i].bytes.assign(contents[i]);
    const auto from = static_cast<std::size_t>(contents[largest].data() - form.data());
    const auto length = contents[largest].size();
    form.erase(0, from);
    form.resize(length);
    parts[largest].bytes = std::move(form);
}

}  // namespace

FormResult<std::vector<UploadPart>> split_form(std::string_view content_type, std::string form,
                                               std::size_t max_parts) {
    const std::string_view body = form;
    const auto boundary = parameter(content_type, "boundary");
    if (!boundary || boundary->empty()) return unreadable();
    // Every delimiter but the first begins a line; the first may open the body, and what comes before it
    // (a preamble) is no part.
    const std::string delimiter = fmt::format("\r\n--{}", *boundary);
    const auto opening = std::string_view(delimiter).substr(2);
    std::size_t at = 0;
    if (body.starts_with(opening)) {
        at = opening.size();
    } else {
        at = body.find(delimiter);
        if (at == std::string_view::npos) return unreadable();
        at += delimiter.size();
    }
    std::vector<UploadPart> parts;
    std::vector<std::string_view> contents;
    for (;;) {
        const auto after = body.substr(at);
        // The closing delimiter; what follows it (an epilogue) is no part either.
        if (after.starts_with("--")) {
            if (parts.empty()) return unreadable();
            take_contents(parts, contents, form);
            return parts;
        }
        if (!after.starts_with("\r\n")) return unreadable();
        if (parts.size() == max_parts)
            return std::unexpected(
                FormRefusal{413, fmt::format("A form may have at most {} parts.", max_parts)});
        // The head ends in a blank line; a part without header lines has only that.
        const auto head_end = body.substr(at, kMaxPartHeadBytes + 4).find("\r\n\r\n");
        if (head_end == std::string_view::npos) return unreadable();
        const auto content_from = at + head_end + 4;
        auto part = read_part_head(body.substr(at + 2, head_end == 0 ? 0 : head_end - 2));
        if (!part) return unreadable();
        const auto content_end = body.find(delimiter, content_from);
        if (content_end == std::string_view::npos) return unreadable();
        contents.push_back(body.substr(content_from, content_end - content_from));
        parts.push_back(std::move(*part));
        at = content_end + delimiter.size();
    }
}

}  // namespace kelmo::service
