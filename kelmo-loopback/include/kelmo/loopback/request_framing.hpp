#pragma once
// Where one HTTP/1.1 request ends in the bytes a connection has delivered so far, read before any server
// thread takes the request: the end of the head (within bounds of size and lines), what the head says about
// its body, and the end of a chunked body. Every line of a head ends with CRLF: a head with a line that ends
// in a bare LF is refused as soon as that line is here (cpp-httplib would pass such a line over, and a
// client that sends only bare LFs would wait for a head that never ends). The head ends at the first empty
// line after the request line.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmo::loopback {

// A request the front refuses itself: the status, its short message and the details, for the server to
// write as its own error answer.
struct Refusal {
    int status = 400;
    std::string message;
    std::string details;
};

struct Field {
    std::string name;
    std::string value;  // as the library reads it: without the blanks around it, percent-decoded
    std::string raw;    // as sent, without the blanks around it
};

struct HeadBounds {
    std::size_t max_bytes = 64 * 1024;
    std::size_t max_lines = 100;  // field lines, besides the request line and the empty line
};

// Follows a head as its bytes arrive; each call looks only at the bytes it has not seen, so a head that
// comes one byte at a time costs no more than one that comes whole.
class HeadScan {
  public:
    enum class State { Incomplete, Complete, TooLarge, BareLineFeed };

    explicit HeadScan(HeadBounds bounds) : bounds_(bounds) {}
    // `received` holds every byte of the connection's request so far, from its first.
    State feed(std::string_view received);
    // The head's size with its empty line, once Complete.
    std::size_t size() const { return end_; }

  private:
    HeadBounds bounds_;
    std::size_t seen_ = 0;
    std::size_t line_start_ = 0;
    std::size_t lines_ = 0;
    std::size_t end_ = 0;
};

struct RequestHead {
    std::string method;
    std::string target;  // as sent: the path and the query
    std::vector<Field> fields;

    // The first field of that name (letter case aside), decoded as the library decodes it for the handlers.
    std::optional<std::string_view> field(std::string_view name) const;
    // The same field as it was sent: what frames the body is read from the bytes themselves.
    std::optional<std::string_view> raw_field(std::string_view name) const;
    std::size_t count(std::string_view name) const;
    // The target before its query, percent-decoded as the library decodes it for the handlers.
    std::string path() const;
};

// The head's request line and fields; none when the request line is not three words (the library then
// answers it itself).
std::optional<RequestHead> parse_head(std::string_view head);

struct BodyFraming {
    enum class Kind { Length, Chunked } kind = Kind::Length;
    std::uint64_t length = 0;  // for Length; 0 also for a request that names no body at all
};

// How the body ends, or the refusal of a head whose framing cannot be relied on: a repeated or malformed
// Content-Length (read as sent: digits only), both a length and chunks, or a transfer coding other than
// chunked.
std::expected<BodyFraming, Refusal> body_framing(const RequestHead& head);

// Follows a chunked body as its bytes arrive, without decoding it: where it ends and how many bytes of
// content it carries so far.
class ChunkedScan {
  public:
    enum class State { More, Done, Malformed };

    // `body` holds every byte of the body received so far, from its first.
    State feed(std::string_view body);
    std::uint64_t content_bytes() const { return content_; }
    // The body's size with its framing, once Done.
    std::size_t size() const { return at_; }

  private:
    enum class Part { SizeLine, Data, DataEnd, Trailer };
    Part part_ = Part::SizeLine;
    std::size_t at_ = 0;          // the next byte to look at
    std::size_t line_start_ = 0;  // of the size or trailer line being read
    std::uint64_t remaining_ = 0;
    std::uint64_t content_ = 0;
    std::size_t trailer_bytes_ = 0;
};

}  // namespace kelmo::loopback
