/*
 * Finds where a request's head ends, takes the head apart and works out how the body is delimited.
 * HeadScan and ChunkedScan can be fed again and again: each call gets the same buffer from its
 * first byte, grown since the last call, and the positions they keep let them go on where they
 * stopped. `parse_head` keeps each field's value both decoded and as sent, and `body_framing`
 * decides from the sent one. ChunkedScan then walks a body framed as chunked up to the end of its
 * trailer.
 */
#include "kelmo/loopback/request_framing.hpp"

#include <algorithm>

#include "kelmo/core/ascii.hpp"
#include "kelmo/loopback/percent_decode.hpp"

namespace kelmo::loopback {
namespace {

// The longest chunk-size line (size and extensions) and the most trailer bytes a chunked body may carry.
constexpr std::size_t kMaxChunkLine = 1024;
constexpr std::size_t kMaxTrailerBytes = 8 * 1024;
// Hexadecimal digits of a chunk size: 15 stay far below what a 64-bit count can hold.
constexpr std::size_t kMaxChunkSizeDigits = 15;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// A chunk-size line without its CRLF: hexadecimal digits, then nothing or ";" and extensions.
std::optional<std::uint64_t> chunk_size(std::string_view line) {
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < line.size() && ascii_hex_value(line[digits]) >= 0; ++digits) {
        // Checked before the digit is taken, so a sixteenth digit refuses the line even when the
        // first ones are zeros.
        if (digits == kMaxChunkSizeDigits) return std::nullopt;
        size = size * 16 + static_cast<std::uint64_t>(ascii_hex_value(line[digits]));
    }
    if (digits == 0) return std::nullopt;
    auto rest = trim_blanks(line.substr(digits));
    // Blanks may stand between the size and what follows: `1a ;x=1` gives 26, while `1a 2` is
    // refused.
    if (!rest.empty() && rest.front() != ';') return std::nullopt;
    return size;
}

}  // namespace

HeadScan::State HeadScan::feed(std::string_view received) {
    if (end_ > 0) return State::Complete;
    for (; seen_ < received.size(); ++seen_) {
        if (received[seen_] != '\n') continue;
        // The CR may have come with an earlier call; it is still there to look at because the
        // buffer keeps its start.
        if (seen_ == 0 || received[seen_ - 1] != '\r') return State::BareLineFeed;
        const auto line = received.substr(line_start_, seen_ + 1 - line_start_);
        line_start_ = seen_ + 1;
        // An empty line ends the head only after a first line; one at the very start is counted as
        // that first line.
        if (lines_ > 0 && line == "\r\n") {
            end_ = seen_ + 1;
            return end_ > bounds_.max_bytes ? State::TooLarge : State::Complete;
        }
        // The request line is not a field line.
        if (++lines_ > bounds_.max_lines + 1) return State::TooLarge;
    }
    // Without an end the whole buffer counts against the limit. Once the end is found only the
    // head does, so body bytes received along with it do no harm.
    return received.size() > bounds_.max_bytes ? State::TooLarge : State::Incomplete;
}

// Gives the first field of that name, in any letter case. The view points into this head and lasts
// only as long as its fields stay unchanged.
std::optional<std::string_view> RequestHead::field(std::string_view name) const {
    for (const auto& f : fields)
        if (ascii_iequals(f.name, name)) return std::string_view(f.value);
    return std::nullopt;
}

std::optional<std::string_view> RequestHead::raw_field(std::string_view name) const {
    for (const auto& f : fields)
        if (ascii_iequals(f.name, name)) return std::string_view(f.raw);
    return std::nullopt;
}

std::size_t RequestHead::count(std::string_view name) const {
    return static_cast<std::size_t>(std::count_if(
        fields.begin(), fields.end(), [&](const Field& f) { return ascii_iequals(f.name, name); }));
}

std::string RequestHead::path() const {
    // The query is cut off before decoding, so a `%3F` in the path becomes a question mark there
    // and does not end it. Without a query the whole target is decoded.
    return percent_decode(std::string_view(target).substr(0, target.find('?')));
}

std::optional<RequestHead> parse_head(std::string_view head) {
    const auto first_end = head.find("\r\n");
    if (first_end == std::string_view::npos) return std::nullopt;
    const auto request_line = head.substr(0, first_end);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(' ', first_space + 1);
    // Exactly two spaces are required. When the first is missing, the second search starts again
    // at 0 and finds nothing either, so both are tested only here.
    if (first_space == std::string_view::npos || second_space == std::string_view::npos ||
        request_line.find(' ', second_space + 1) != std::string_view::npos)
        return std::nullopt;
    RequestHead parsed;
    parsed.method = std::string(request_line.substr(0, first_space));
    parsed.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    std::size_t at = first_end + 2;
    while (at < head.size()) {
        const auto end = head.find('\n', at);
        if (end == std::string_view::npos) break;
        auto line = head.substr(at, end + 1 - at);
        at = end + 1;
        if (!line.ends_with("\r\n") || line == "\r\n") continue;
        line.remove_suffix(2);
        const auto colon = line.find(':');
        // A line without a colon is passed over and does not fail the head.
        if (colon == std::string_view::npos) continue;
        // As the library reads fields: the value without the blanks around it, percent-decoded, and a field
        // without a value left out.
        const auto value = trim_blanks(line.substr(colon + 1));
        if (value.empty()) continue;
        // Name, decoded value and value as sent, in that order: `%32` is kept as `2` and as `%32`.
        parsed.fields.push_back(
            {std::string(line.substr(0, colon)), percent_decode(value), std::string(value)});
    }
    return parsed;
}

std::expected<BodyFraming, Refusal> body_framing(const RequestHead& head) {
    const auto refuse = [](int status, const char* message, const char* details) {
        return std::unexpected(Refusal{status, message, details});
    };
    const bool chunked = head.count("Transfer-Encoding") > 0;
    const auto lengths = head.count("Content-Length");
    if (chunked) {
        if (lengths > 0)
            return refuse(400, "Bad request",
                          "A request may not have both a Content-Length and a Transfer-Encoding.");
        // The count is tested first because `raw_field` gives only the first of several. The field
        // is known to exist here, so it can be dereferenced. A list such as `gzip, chunked` is
        // refused too.
        if (head.count("Transfer-Encoding") > 1 ||
            !ascii_iequals(*head.raw_field("Transfer-Encoding"), "chunked"))
            return refuse(501, "Not implemented", "Only the chunked transfer coding is accepted.");
        return BodyFraming{BodyFraming::Kind::Chunked, 0};
    }
    if (lengths == 0) return BodyFraming{};
    if (lengths > 1) return refuse(400, "Bad request", "The Content-Length header is given more than once.");
    // The library would read "%32" as 2: the length is the field as sent.
    const auto text = *head.raw_field("Content-Length");
    // At most 18 digits: every such number fits a 64-bit count.
    if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return refuse(400, "Bad request", "The Content-Length header is not a number.");
    std::uint64_t length = 0;
    for (char c : text) length = length * 10 + static_cast<std::uint64_t>(c - '0');
    return BodyFraming{BodyFraming::Kind::Length, length};
}

// From a size line on, `5 CRLF hello CRLF 0 CRLF CRLF` goes SizeLine, Data, DataEnd, SizeLine,
// Trailer, Done, with `content_` grown by 5 and `at_` just past the last CRLF. Bytes after that
// are left untouched.
ChunkedScan::State ChunkedScan::feed(std::string_view body) {
    while (at_ < body.size()) {
        switch (part_) {
            case Part::Data: {
                // The smaller of the two is taken in 64 bits, as a chunk may be announced far
                // larger than what has arrived.
                const auto take = std::min<std::uint64_t>(remaining_, body.size() - at_);
                at_ += static_cast<std::size_t>(take);
                remaining_ -= take;
                if (remaining_ == 0) part_ = Part::DataEnd;
                break;
            }
            case Part::DataEnd:
                // `at_` stays put while only one of the two bytes is there, so the next call
                // compares the pair as a whole.
                if (body.size() - at_ < 2) return State::More;
                if (body.substr(at_, 2) != "\r\n") return State::Malformed;
                at_ += 2;
                line_start_ = at_;
                part_ = Part::SizeLine;
                break;
            case Part::SizeLine:
            case Part::Trailer: {
                // The search goes on from `at_`, past bytes already searched, while the line
                // itself is cut from `line_start_`, which may lie in an earlier call's bytes.
                const auto end = body.find('\n', at_);
                // This cannot wrap: a trailer line is added to `trailer_bytes_` only after it was
                // found to fit what was left.
                const auto limit =
                    part_ == Part::SizeLine ? kMaxChunkLine : kMaxTrailerBytes - trailer_bytes_;
                if (end == std::string_view::npos) {
                    at_ = body.size();
                    return body.size() - line_start_ > limit ? State::Malformed : State::More;
                }
                auto line = body.substr(line_start_, end + 1 - line_start_);
                at_ = end + 1;
                line_start_ = at_;
                if (line.size() > limit || !line.ends_with("\r\n")) return State::Malformed;
                line.remove_suffix(2);
                if (part_ == Part::Trailer) {
                    if (line.empty()) return State::Done;
                    trailer_bytes_ += line.size() + 2;
                    break;
                }
                const auto size = chunk_size(line);
                if (!size) return State::Malformed;
                content_ += *size;
                remaining_ = *size;
                // A zero size leads to the trailer, so Data is entered only with bytes still to
                // take.
                part_ = *size == 0 ? Part::Trailer : Part::Data;
                break;
            }
        }
    }
    return State::More;
}

}  // namespace kelmo::loopback
