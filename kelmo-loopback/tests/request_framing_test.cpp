// Where a request ends in the bytes a connection delivered, before any server thread sees it.

#include "kelmo/loopback/request_framing.hpp"

#include <gtest/gtest.h>

namespace kelmo::loopback {
namespace {

using HeadState = HeadScan::State;

// Feeds the bytes whole and one at a time: both must end the same way.
std::pair<HeadState, std::size_t> scan_whole_and_bytewise(std::string_view bytes, HeadBounds bounds) {
    HeadScan whole(bounds);
    const auto state = whole.feed(bytes);
    HeadScan bytewise(bounds);
    auto state_bytewise = HeadState::Incomplete;
    // Each call hands over the prefix so far, not the next byte alone, so feed takes the bytes
    // delivered from the start of the connection again. The loop stops at the first verdict: with
    // two requests back to back it ends at the first one's last byte.
    for (std::size_t n = 1; n <= bytes.size() && state_bytewise == HeadState::Incomplete; ++n)
        state_bytewise = bytewise.feed(bytes.substr(0, n));
    EXPECT_EQ(state, state_bytewise) << bytes;
    // A size is compared only for a complete head; the other states are reported with size 0,
    // which is why their rows in the table below expect 0.
    if (state == HeadState::Complete) {
        EXPECT_EQ(whole.size(), bytewise.size()) << bytes;
    }
    return {state, state == HeadState::Complete ? whole.size() : 0};
}

std::string fields(int count) {
    std::string out;
    // For a one-digit index a line is 14 bytes, so fields(3) adds 42.
    for (int i = 0; i < count; ++i) out += "X-Field-" + std::to_string(i) + ": v\r\n";
    return out;
}

TEST(RequestFraming, AHeadEndsAtItsFirstEmptyLineWithinItsBounds) {
    // At most 200 bytes and 3 field lines. The rows for field lines stay far below 200 bytes (60
    // with three lines, 72 with four), so there the line count alone decides.
    const HeadBounds bounds{200, 3};
    const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        HeadState state;
        std::size_t size;
    };
    // The size counts the closing empty line: 2 + 14 + 2 + 2 = 20 for the head that starts with
    // CRLF, whose empty first line stands as the request line. The rows with 200 letters pass the
    // byte bound at 19 + 200 = 219, and finding the end in the same feed must not rescue them.
    const Case cases[] = {
        {"a whole head", get, HeadState::Complete, get.size()},
        {"a second request after it", get + get, HeadState::Complete, get.size()},
        {"its empty line missing", "GET / HTTP/1.1\r\nHost: a\r\n", HeadState::Incomplete, 0},
        {"a bare line feed is refused at once", "GET / HTTP/1.1\r\nHost: a\n", HeadState::BareLineFeed, 0},
        {"a request line ending in a bare line feed", "GET / HTTP/1.1\n", HeadState::BareLineFeed, 0},
        {"the request line is no empty line", "\r\nGET / HTTP/1.1\r\n\r\n", HeadState::Complete, 20},
        {"as many field lines as allowed", "GET / HTTP/1.1\r\n" + fields(3) + "\r\n", HeadState::Complete,
         16 + fields(3).size() + 2},
        {"one field line too many", "GET / HTTP/1.1\r\n" + fields(4), HeadState::TooLarge, 0},
        {"too many bytes, no end in sight", "GET / HTTP/1.1\r\nX: " + std::string(200, 'a'),
         HeadState::TooLarge, 0},
        {"too many bytes, the end among them", "GET / HTTP/1.1\r\nX: " + std::string(200, 'a') + "\r\n\r\n",
         HeadState::TooLarge, 0},
    };
    for (const auto& c : cases) {
        auto [state, size] = scan_whole_and_bytewise(c.bytes, bounds);
        EXPECT_EQ(state, c.state) << c.what;
        EXPECT_EQ(size, c.size) << c.what;
    }
}

TEST(RequestFraming, TheHeadIsReadAsTheLibraryReadsIt) {
    // Unlike the scan, which refuses a bare line feed, parse_head splits there: "bare line" is
    // dropped for want of a colon, and the field after it is still read.
    auto head = parse_head(
        "POST /api/v1/files%2Fraw?path=a%20b HTTP/1.1\r\nHost: 127.0.0.1:1\r\ncontent-length:  12 \r\n"
        "Empty:\r\nbare line\nX-Encoded: a%20b\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->method, "POST");
    EXPECT_EQ(head->target, "/api/v1/files%2Fraw?path=a%20b");
    // The path loses its query and is decoded, so %2F becomes a slash, while the target above
    // stays as sent.
    EXPECT_EQ(head->path(), "/api/v1/files/raw");
    EXPECT_EQ(head->field("Content-Length"), "12");
    EXPECT_EQ(head->field("x-encoded"), "a b");
    EXPECT_EQ(head->raw_field("x-encoded"), "a%20b");
    EXPECT_EQ(head->count("Empty"), 0u) << "a field without a value is left out";
    // Host, content-length and X-Encoded remain.
    EXPECT_EQ(head->fields.size(), 3u);
    EXPECT_FALSE(parse_head("GET /\r\n\r\n")) << "two words";
    EXPECT_FALSE(parse_head("GET / HTTP/1.1 more\r\n\r\n")) << "four words";
}

TEST(RequestFraming, TheBodyIsFramedByOneLengthOrByChunksElseRefused) {
    struct Case {
        const char* fields;
        int status;  // 0: framed
        BodyFraming::Kind kind;
        std::uint64_t length;
    };
    // Without either field the body is empty. The length must be plain digits as sent: %32 would
    // decode to 2 and is still refused, and twenty nines exceed 64 bits. Two lengths are refused
    // even when they agree, as is a length beside chunks. A transfer coding other than a single
    // "chunked" gets 501 instead of 400.
    const Case cases[] = {
        {"", 0, BodyFraming::Kind::Length, 0},
        {"Content-Length: 0\r\n", 0, BodyFraming::Kind::Length, 0},
        {"Content-Length: 1000000000\r\n", 0, BodyFraming::Kind::Length, 1'000'000'000},
        {"Transfer-Encoding: Chunked\r\n", 0, BodyFraming::Kind::Chunked, 0},
        {"Content-Length: -1\r\n", 400, {}, 0},
        {"Content-Length: 12abc\r\n", 400, {}, 0},
        {"Content-Length: 1e3\r\n", 400, {}, 0},
        {"Content-Length: %32\r\n", 400, {}, 0},
        {"Content-Length: +5\r\n", 400, {}, 0},
        {"Content-Length: 99999999999999999999\r\n", 400, {}, 0},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", 400, {}, 0},
        {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400, {}, 0},
        {"Transfer-Encoding: gzip, chunked\r\n", 501, {}, 0},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 501, {}, 0},
    };
    for (const auto& c : cases) {
        auto head = parse_head(std::string("POST / HTTP/1.1\r\n") + c.fields + "\r\n");
        // The head itself must parse, so that a refusal below can only come from body_framing.
        ASSERT_TRUE(head) << c.fields;
        auto framing = body_framing(*head);
        if (c.status != 0) {
            ASSERT_FALSE(framing) << c.fields;
            EXPECT_EQ(framing.error().status, c.status) << c.fields;
            // A refused framing holds no value, so the row's kind and length are not looked at.
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a framing that holds a value.
        ASSERT_TRUE(framing) << c.fields << framing.error().details;
        EXPECT_EQ(framing->kind, c.kind) << c.fields;
        EXPECT_EQ(framing->length, c.length) << c.fields;
    }
}

TEST(RequestFraming, AChunkedBodyEndsAfterItsLastChunkAndTrailers) {
    using State = ChunkedScan::State;
    struct Case {
        const char* what;
        std::string body;
        State state;
        std::uint64_t content;
        std::size_t size;
    };
    // Content is 5 + 6 = 11 bytes; the extension after the semicolon counts towards the body's
    // size but not its content.
    const std::string two_chunks = "5\r\nhello\r\n6;name=x\r\n world\r\n0\r\n\r\n";
    const std::string trailer = "3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n";
    // Content grows by a chunk's announced size once its size line is read: "a" gives 10 with only
    // three bytes delivered, and the overlong chunk still reports 2. A size line that runs on
    // without an end is malformed, not merely unfinished, so it cannot make the scan wait forever.
    const Case cases[] = {
        {"two chunks", two_chunks, State::Done, 11, two_chunks.size()},
        {"the next request after it", two_chunks + "GET / HTTP/1.1\r\n", State::Done, 11, two_chunks.size()},
        {"a trailer", trailer, State::Done, 3, trailer.size()},
        {"the last chunk's empty line missing", "5\r\nhello\r\n0\r\n", State::More, 5, 0},
        {"a chunk not all here", "a\r\nhel", State::More, 10, 0},
        {"upper-case size", "A\r\n0123456789\r\n0\r\n\r\n", State::Done, 10, 20},
        {"no size", "\r\nhello\r\n", State::Malformed, 0, 0},
        {"not hex", "5x\r\nhello\r\n", State::Malformed, 0, 0},
        {"a size beyond any count", "1000000000000000\r\n", State::Malformed, 0, 0},
        {"data longer than its size", "2\r\nabc\r\n", State::Malformed, 2, 0},
        {"a size line without its end", "5" + std::string(2000, ' '), State::Malformed, 0, 0},
    };
    for (const auto& c : cases) {
        ChunkedScan whole;
        const auto state = whole.feed(c.body);
        EXPECT_EQ(state, c.state) << c.what;
        EXPECT_EQ(whole.content_bytes(), c.content) << c.what;
        // The size is where the next request starts, so it is checked only once the body has
        // ended.
        if (state == State::Done) {
            EXPECT_EQ(whole.size(), c.size) << c.what;
        }
        // A scan carries its progress between feeds, so the second pass needs a new one.
        ChunkedScan bytewise;
        auto state_bytewise = State::More;
        for (std::size_t n = 1; n <= c.body.size() && state_bytewise == State::More; ++n)
            state_bytewise = bytewise.feed(std::string_view(c.body).substr(0, n));
        EXPECT_EQ(state_bytewise, c.state) << c.what << ", one byte at a time";
    }
}

}  // namespace
}  // namespace kelmo::loopback
