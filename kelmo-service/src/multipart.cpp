#include "kelmo/service/multipart.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include <fmt/format.h>

namespace kelmo::service {
namespace {

constexpr std::string_view kCrlf = "\r\n";

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string size_text(std::size_t bytes) {
    if (bytes % (std::size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    if (bytes % (std::size_t{1} << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

// The parameters after the first ";" of a header value ("form-data; name=\"a\"; filename=\"b.json\""), keyed
// in lower case; quoted values lose their quotes and backslash escapes. The value before them comes first
// under the empty key.
std::map<std::string, std::string> header_parameters(std::string_view value) {
    std::map<std::string, std::string> out;
    std::size_t at = value.find(';');
    out[""] = lower(trim(value.substr(0, at)));
    while (at != std::string_view::npos && at < value.size()) {
        ++at;
        const auto equals = value.find('=', at);
        const auto next_semicolon = value.find(';', at);
        if (equals == std::string_view::npos || (next_semicolon != std::string_view::npos && next_semicolon < equals)) {
            at = next_semicolon;
            continue;
        }
        const std::string key = lower(trim(value.substr(at, equals - at)));
        std::size_t pos = equals + 1;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
        std::string text;
        if (pos < value.size() && value[pos] == '"') {
            for (++pos; pos < value.size() && value[pos] != '"'; ++pos) {
                if (value[pos] == '\\' && pos + 1 < value.size()) ++pos;
                text += value[pos];
            }
            at = value.find(';', pos);
        } else {
            at = value.find(';', pos);
            text = std::string(trim(value.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos)));
        }
        out.emplace(key, std::move(text));
    }
    return out;
}

bool holds_line_break_or_nul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

FormResult<void> check_names(const UploadPart& part) {
    if (holds_line_break_or_nul(part.name) || holds_line_break_or_nul(part.file_name))
        return std::unexpected(FormRefusal{400, "multipart part name or file name holds a line break or NUL"});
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

FormResult<std::string> boundary_of(std::string_view content_type) {
    const auto parameters = header_parameters(content_type);
    if (parameters.at("") != "multipart/form-data")
        return std::unexpected(FormRefusal{415, "Expected multipart/form-data."});
    const auto found = parameters.find("boundary");
    if (found == parameters.end() || found->second.empty())
        return std::unexpected(FormRefusal{400, "multipart body without a boundary"});
    if (found->second.size() > 70 || holds_line_break_or_nul(found->second))
        return std::unexpected(FormRefusal{400, "multipart boundary is not valid"});
    return found->second;
}

MultipartReader::MultipartReader(std::string boundary, MultipartLimits limits)
    : delimiter_("--" + std::move(boundary)), limits_(limits) {}

FormResult<void> MultipartReader::refuse(int status, std::string details) {
    refused_ = FormRefusal{status, std::move(details)};
    pending_.clear();
    return std::unexpected(*refused_);
}

FormResult<void> MultipartReader::feed(std::string_view piece) {
    if (refused_) return std::unexpected(*refused_);
    if (piece.size() > limits_.max_total_bytes - total_)
        return refuse(413, too_large("The upload is", limits_.max_total_bytes));
    total_ += piece.size();
    if (stage_ == Stage::Done) return {};  // the epilogue is ignored
    pending_.append(piece);
    return step();
}

FormResult<void> MultipartReader::read_headers(std::string_view block) {
    if (parts_.size() == limits_.max_parts)
        return refuse(413, fmt::format("The upload has more than {} parts.", limits_.max_parts));
    UploadPart part;
    bool named = false;
    while (!block.empty()) {
        const auto end = block.find(kCrlf);
        const std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view{} : block.substr(end + kCrlf.size());
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "content-type") {
            part.content_type = std::string(value);
        } else if (name == "content-disposition") {
            auto parameters = header_parameters(value);
            if (parameters.at("") != "form-data") continue;
            if (const auto found = parameters.find("name"); found != parameters.end()) {
                part.name = found->second;
                named = true;
            }
            if (const auto found = parameters.find("filename"); found != parameters.end()) part.file_name = found->second;
        }
    }
    if (!named || part.name.empty()) return refuse(400, "multipart part without a name");
    parts_.push_back(std::move(part));
    if (auto checked = check_names(parts_.back()); !checked) return refuse(checked.error().status, checked.error().details);
    return {};
}

FormResult<void> MultipartReader::step() {
    const std::string closing = std::string(kCrlf) + delimiter_;
    for (;;) {
        switch (stage_) {
            case Stage::Preamble: {
                const auto at = pending_.find(delimiter_);
                if (at == std::string::npos) {
                    // Only the bytes that may begin the delimiter are kept.
                    if (pending_.size() >= delimiter_.size()) pending_.erase(0, pending_.size() - delimiter_.size() + 1);
                    return {};
                }
                pending_.erase(0, at + delimiter_.size());
                stage_ = Stage::AfterDelimiter;
                break;
            }
            case Stage::AfterDelimiter: {
                if (pending_.size() < 2) return {};
                const std::string_view next(pending_.data(), 2);
                if (next == "--") {
                    stage_ = Stage::Done;
                    pending_.clear();
                    return {};
                }
                if (next != kCrlf) return refuse(400, "malformed multipart boundary line");
                pending_.erase(0, 2);
                stage_ = Stage::Headers;
                break;
            }
            case Stage::Headers: {
                // An empty header block is a bare CRLF; otherwise the block ends with an empty line.
                std::size_t block_end = pending_.starts_with(kCrlf) ? 0 : pending_.find("\r\n\r\n");
                if (block_end == std::string::npos) {
                    if (pending_.size() > limits_.max_header_bytes)
                        return refuse(413, too_large("A part's headers are", limits_.max_header_bytes));
                    return {};
                }
                if (block_end > limits_.max_header_bytes)
                    return refuse(413, too_large("A part's headers are", limits_.max_header_bytes));
                if (auto read = read_headers(std::string_view(pending_).substr(0, block_end)); !read) return read;
                pending_.erase(0, block_end == 0 ? 2 : block_end + 4);
                stage_ = Stage::Content;
                break;
            }
            case Stage::Content: {
                auto& bytes = parts_.back().bytes;
                const auto at = pending_.find(closing);
                // Without the delimiter, the tail that may begin it stays behind.
                const std::size_t take = at != std::string::npos ? at
                                         : pending_.size() >= closing.size() ? pending_.size() - closing.size() + 1
                                                                             : 0;
                if (take > limits_.max_part_bytes - bytes.size())
                    return refuse(413, too_large("A part is", limits_.max_part_bytes));
                bytes.append(pending_, 0, take);
                if (at == std::string::npos) {
                    pending_.erase(0, take);
                    return {};
                }
                pending_.erase(0, at + closing.size());
                stage_ = Stage::AfterDelimiter;
                break;
            }
            case Stage::Done:
                return {};
        }
    }
}

FormResult<std::vector<UploadPart>> MultipartReader::finish() {
    if (refused_) return std::unexpected(*refused_);
    if (stage_ == Stage::Preamble) return std::unexpected(FormRefusal{400, "multipart body without its first boundary"});
    if (stage_ != Stage::Done) return std::unexpected(FormRefusal{400, "multipart body without its closing boundary"});
    return std::move(parts_);
}

FormResult<std::vector<UploadPart>> parse_multipart(std::string_view body, std::string_view content_type,
                                                  const MultipartLimits& limits) {
    auto boundary = boundary_of(content_type);
    if (!boundary) return std::unexpected(boundary.error());
    MultipartReader reader(std::move(*boundary), limits);
    if (auto fed = reader.feed(body); !fed) return std::unexpected(fed.error());
    return reader.finish();
}

FormResult<void> check_form(const std::vector<UploadPart>& parts, const MultipartLimits& limits) {
    if (parts.size() > limits.max_parts)
        return std::unexpected(FormRefusal{413, fmt::format("The upload has more than {} parts.", limits.max_parts)});
    std::size_t total = 0;
    for (const auto& part : parts) {
        if (auto named = check_names(part); !named) return named;
        if (part.bytes.size() > limits.max_part_bytes)
            return std::unexpected(FormRefusal{413, too_large("A part is", limits.max_part_bytes)});
        total += part.bytes.size();
    }
    if (total > limits.max_total_bytes) return std::unexpected(FormRefusal{413, too_large("The upload is", limits.max_total_bytes)});
    return {};
}

Checked<void> require_form(const Request& request, const MultipartLimits& limits) {
    if (!request.multipart) return refuse(415, "Unsupported media type", "Expected multipart/form-data.");
    auto checked = check_form(request.parts, limits);
    if (checked) return {};
    const auto& refusal = checked.error();
    return refuse(refusal.status, refusal.status == 413 ? "Payload too large" : "Bad request", refusal.details);
}

}  // namespace kelmo::service
