/*
 * Tests the desktop API proxy, from its pure helpers up to whole HTTP exchanges over a loopback
 * connection. The early tests call URL checking, base64, reason phrases and header filtering
 * directly and compare exact results and error texts. The later ones give a LoopbackHttpServer raw
 * reply bytes, send api_proxy_request to its base URL, then check the JSON record that comes back,
 * the raw request text the server captured, or both. Scripted replies are used up in order, one
 * per request, so a redirect test lists its hops first and the final answer last. Each exchange
 * builds its own server, so no captured requests carry over between tests.
 */
#include <gtest/gtest.h>

#include "kelmo/gui/api_proxy.hpp"
#include "loopback_http_server.hpp"

namespace kelmo::gui {
namespace {

using testing::LoopbackHttpServer;
using testing::ScriptedReply;

// Passed explicitly as the service host by url_rule only. The exchange tests use loopback URLs,
// which are accepted whatever the service host is.
constexpr std::string_view kService = "api.kelmo.example";

// "ok <href>" or the error text.
std::string url_rule(std::string_view url) {
    // Folding both outcomes into one string lets a single table hold accepted and refused URLs.
    // The "ok " prefix keeps an accepted href from being mistaken for an error text.
    auto r = validate_api_url(url, kService);
    return r ? "ok " + r->href() : r.error().message();
}

// The expected text is the normalised href, not the input. Scheme and host are lowercased, the
// default port goes (":443" vanishes, ":8443" stays), an empty path becomes "/", and "/a/../b"
// collapses to "/b". The host is compared as a whole name, so neither a longer name that starts
// with an accepted one nor "localhost." with its trailing dot passes.
TEST(ApiUrlRule, AcceptsTheServiceOverHttpsAndLoopbackOverHttpOrHttps) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.kelmo.example/api/v1/me", "ok https://api.kelmo.example/api/v1/me"},
        {"https://API.Kelmo.Example:8443/x?q=1", "ok https://api.kelmo.example:8443/x?q=1"},
        {"https://api.kelmo.example:443", "ok https://api.kelmo.example/"},
        {"http://api.kelmo.example/", "desktop API proxy refused URL host: api.kelmo.example"},
        {"http://localhost:8080/api", "ok http://localhost:8080/api"},
        {"https://LOCALHOST/", "ok https://localhost/"},
        {"http://127.0.0.1/a/../b", "ok http://127.0.0.1/b"},
        {"http://127.1/", "ok http://127.0.0.1/"},
        {"http://0x7f.0.0.1/", "ok http://127.0.0.1/"},
        {"http://2130706433/", "ok http://127.0.0.1/"},
        {"http://0177.0.0.1/", "ok http://127.0.0.1/"},
        {"http://[::1]:9000/", "ok http://[::1]:9000/"},
        {"http://[0:0:0:0:0:0:0:1]/", "ok http://[::1]/"},
        {"http://[::ffff:127.0.0.1]/", "desktop API proxy refused URL host: [::ffff:7f00:1]"},
        {"http://127.0.0.2/", "desktop API proxy refused URL host: 127.0.0.2"},
        {"http://localhost.evil.example/", "desktop API proxy refused URL host: localhost.evil.example"},
        {"http://localhost./", "desktop API proxy refused URL host: localhost."},
        {"https://api.kelmo.example.evil/", "desktop API proxy refused URL host: api.kelmo.example.evil"},
        {"https://user:pw@evil.example@api.kelmo.example/",
         "API URL must not include a user name or password"},
        {"http://admin@localhost:8080/", "API URL must not include a user name or password"},
        {"http://:secret@127.0.0.1/", "API URL must not include a user name or password"},
        {"https://@api.kelmo.example/", "ok https://api.kelmo.example/"},
        {"ftp://localhost/file", "desktop API proxy refused URL host: localhost"},
        {"ws://localhost/", "desktop API proxy refused URL host: localhost"},
        {"mailto:someone@example.com", "API URL must include a host"},
        {"file:///etc/passwd", "API URL must include a host"},
        {"/api/v1/me", "invalid API URL: relative URL without a base"},
        {"http://", "invalid API URL: empty host"},
        {"http://localhost:99999/", "invalid API URL: invalid port number"},
        {"http://256.0.0.1/", "invalid API URL: invalid IPv4 address"},
        {"http://[::1/", "invalid API URL: invalid IPv6 address"},
        {"http://exa mple.com/", "invalid API URL: invalid domain character"},
    };
    for (auto [url, expected] : cases) EXPECT_EQ(url_rule(url), expected) << url;
}

TEST(ApiUrlRule, ResolvesRedirectTargetsAgainstTheCurrentUrl) {
    auto base = parse_web_url("http://127.0.0.1:8000/api/v1/items?page=2");
    ASSERT_TRUE(base);
    // The base path is /api/v1/items. "next" replaces its last segment, "../up" also drops "v1",
    // "?page=3" keeps the path and swaps the query, and "//localhost/x" keeps only the scheme, so
    // port 8000 is lost.
    const std::pair<const char*, const char*> cases[] = {
        {"/other", "http://127.0.0.1:8000/other"}, {"next", "http://127.0.0.1:8000/api/v1/next"},
        {"../up", "http://127.0.0.1:8000/api/up"}, {"?page=3", "http://127.0.0.1:8000/api/v1/items?page=3"},
        {"//localhost/x", "http://localhost/x"},   {"https://evil.example/", "https://evil.example/"},
    };
    for (auto [location, expected] : cases) {
        auto next = parse_web_url(location, &*base);
        ASSERT_TRUE(next) << location;
        EXPECT_EQ(next->href(), expected) << location;
    }
}

TEST(Base64, EncodesPaddedAndDecodesOnlyStrictText) {
    // The inputs leave zero, one or two bytes in the last group of three, which gives each padding
    // form. The last one needs its explicit length of 3 because a NUL byte inside the literal
    // would otherwise end the string.
    const std::pair<std::string, std::string> round_trips[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xFF\x00\x10", 3), "/wAQ"}};
    for (const auto& [raw, text] : round_trips) {
        EXPECT_EQ(base64_encode(raw), text);
        // The fallback turns a failed decode into an ordinary mismatch that prints, instead of
        // reading a value that is not there.
        EXPECT_EQ(base64_decode(text).value_or("<error>"), raw) << text;
    }
    // One byte needs two symbols, whose last four bits must be zero. "g" is 32 (100000) and fits,
    // but "h" is 33 (100001), so "Zh==" is refused although its padding is right. The messages
    // give the character code and its offset from zero: 104 is "h", 45 is "-", 32 is a space.
    const std::pair<const char*, const char*> refused[] = {
        {"Zg", "Invalid padding"},
        {"Zm8", "Invalid padding"},
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9v-A==", "Invalid symbol 45, offset 4."},
        {"Z===", "Invalid padding"},
        {"Zg=a", "Invalid padding"},
        {"Zm 9v", "Invalid symbol 32, offset 2."},
    };
    for (auto [text, error] : refused) {
        auto r = base64_decode(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), error) << text;
    }
}

TEST(CanonicalReason, NamesTheRegisteredCodesAndNothingBetweenThem) {
    struct Case {
        std::uint16_t status;
        std::string_view reason;
    };
    // A code without a registered phrase gives an empty string, whether it lies within the known
    // classes (199, 306, 509) or outside them (0, 600). The same rule shows up in the exchange
    // tests as an empty status_text for a 299 reply.
    for (const auto& [status, reason] : std::initializer_list<Case>{{100, "Continue"},
                                                                    {203, "Non Authoritative Information"},
                                                                    {418, "I'm a teapot"},
                                                                    {451, "Unavailable For Legal Reasons"},
                                                                    {511, "Network Authentication Required"},
                                                                    {0, ""},
                                                                    {199, ""},
                                                                    {306, ""},
                                                                    {509, ""},
                                                                    {600, ""}})
        EXPECT_EQ(canonical_reason(status), reason) << status;
}

TEST(ForwardedHeaders, SkipsTheEightNamesAndChecksNamesAndValues) {
    for (auto name : {"Host", "ORIGIN", "referer", "Connection", "content-LENGTH", "Sec-Fetch-Mode",
                      "sec-fetch-site", "Sec-Fetch-Dest"})
        EXPECT_TRUE(should_skip_forwarded_header(name)) << name;
    // The match ignores case but does not trim, so " host" is not skipped. It stays in the list
    // and is then refused as an invalid name in the table further down.
    for (auto name : {" host", "host ", "content-type", "x-host", "authorization"})
        EXPECT_FALSE(should_skip_forwarded_header(name)) << name;

    // What is kept stays in order and in its original case, and X-A and x-a remain two entries
    // instead of being merged. A tab and bytes above 0x7F are allowed in a value.
    auto kept =
        forwarded_headers({{"Host", "x"}, {"X-A", "1"}, {"x-a", "2\t\xC3\xA9"}, {"Sec-Fetch-Dest", "y"}});
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (std::vector<HeaderPair>{{"X-A", "1"}, {"x-a", "2\t\xC3\xA9"}}));

    // One bad pair fails the whole call, even after a good one such as X-Ok. The first message has
    // two spaces after "name" because the refused name itself begins with a space. The NUL case
    // needs an explicit length, or the value would be just "a".
    const std::pair<std::vector<HeaderPair>, const char*> refused[] = {
        {{{" host", "x"}}, "invalid HTTP header name  host: invalid HTTP header name"},
        {{{"", "x"}}, "invalid HTTP header name : invalid HTTP header name"},
        {{{"X-Ok", "1"}, {"X-Bad", "a\nb"}},
         "invalid HTTP header value for X-Bad: failed to parse header value"},
        {{{"X-Bad", std::string("a\0b", 3)}},
         "invalid HTTP header value for X-Bad: failed to parse header value"},
        {{{"X-Bad", "\x7F"}}, "invalid HTTP header value for X-Bad: failed to parse header value"},
    };
    for (const auto& [headers, error] : refused) {
        auto r = forwarded_headers(headers);
        ASSERT_FALSE(r) << error;
        EXPECT_EQ(r.error().message(), error);
    }
}

TEST(ApiProxyRequestChecks, RefusesInOrderBeforeAnythingIsSent) {
    // With no replies scripted, the server is here to supply a URL that passes the host rule and
    // to record whether anything reaches it.
    LoopbackHttpServer server({});
    const std::string url = server.base() + "/x";
    struct Case {
        ApiProxyRequest request;
        const char* error;
    };
    // Two rows hold two faults each and so pin the order. The first has a refused host and a bad
    // header value and reports the host; the fourth has a bad header name and bad base64 and
    // reports the header. The last row shows that the base64 body is decoded, and can fail, even
    // when a text body is present.
    const Case cases[] = {
        {{"GET", "http://evil.example/", {{"X", "a\nb"}}, {}, {}},
         "desktop API proxy refused URL host: evil.example"},
        {{"", url, {}, {}, {}}, "invalid HTTP method: invalid HTTP method"},
        {{"GE T", url, {}, {}, {}}, "invalid HTTP method: invalid HTTP method"},
        {{"GET", url, {{"Bad Name", "v"}}, {}, std::string("!!")},
         "invalid HTTP header name Bad Name: invalid HTTP header name"},
        {{"POST", url, {}, std::string("text"), std::string("abc")},
         "invalid base64 request body: Invalid padding"},
    };
    for (const auto& c : cases) {
        auto r = api_proxy_request(c.request);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_TRUE(server.requests().empty());
}

// The answer read back as the page reads it.
ApiProxyResponse proxied(const ApiProxyRequest& request, HttpClientOptions options = {}) {
    auto r = api_proxy_request(request, options);
    // Only EXPECT works here, since gtest's ASSERT macros need a function that returns void. On
    // failure the caller gets a default record, so its own checks run on without touching a
    // missing value.
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    if (!r) return {};
    auto record = json::read<ApiProxyResponse>(r->json);
    EXPECT_TRUE(record) << r->json;
    return record.value_or(ApiProxyResponse{});
}

TEST(ApiProxyExchange, ForwardsMethodHeadersAndBodyAsGiven) {
    LoopbackHttpServer server({{"HTTP/1.1 201 Created\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"}});
    // The last two fields are the text body and the base64 body. When both are given the base64
    // one is sent: its 7 decoded bytes give "Content-Length: 7", replacing the page's 999, and
    // "ignored" never leaves.
    auto response = proxied({"patch",
                             server.base() + "/api/v1/x?y=1",
                             {{"Content-Type", "application/json"},
                              {"X-Kelmo-Client-Type", "desktop"},
                              {"X-Twice", "1"},
                              {"X-Twice", "2"},
                              {"Origin", "http://page"},
                              {"Content-Length", "999"},
                              {"X-Latin", "caf\xC3\xA9"}},
                             std::string("ignored"),
                             base64_encode("{\"a\":1}")});
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.status_text, "Created");
    EXPECT_EQ(response.body, "ok");
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string raw = server.requests()[0];
    // The method goes out exactly as given; "patch" is not raised to upper case.
    EXPECT_TRUE(raw.starts_with("patch /api/v1/x?y=1 HTTP/1.1\r\n")) << raw;
    // Searching for the lines as one run also proves their order, and that the repeated X-Twice is
    // neither merged nor reduced to one.
    EXPECT_NE(raw.find("\r\nContent-Type: application/json\r\nX-Kelmo-Client-Type: desktop\r\nX-Twice: "
                       "1\r\nX-Twice: 2\r\n"),
              std::string::npos)
        << raw;
    EXPECT_NE(raw.find("\r\nX-Latin: caf\xC3\xA9\r\n"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("Origin"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("999"), std::string::npos) << raw;
    EXPECT_NE(raw.find("\r\nContent-Length: 7\r\n"), std::string::npos) << raw;
    EXPECT_TRUE(raw.ends_with("\r\n\r\n{\"a\":1}")) << raw;
}

TEST(ApiProxyExchange, SendsATextBodyWithoutAddingAContentType) {
    LoopbackHttpServer server(
        {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
    proxied({"POST", server.base() + "/a", {}, std::string("h\xC3\xA9"), std::nullopt});
    // An empty base64 string still counts as a body: it displaces "text" and sends zero bytes with
    // "Content-Length: 0". Only an absent value, as in the request before, lets the text body
    // through.
    proxied({"POST", server.base() + "/b", {}, std::string("text"), std::string("")});
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\nh\xC3\xA9"));
    for (const auto& raw : requests) {
        EXPECT_EQ(raw.find("Content-Type"), std::string::npos) << raw;
        EXPECT_EQ(raw.find("Expect"), std::string::npos) << raw;
    }
    EXPECT_TRUE(requests[1].ends_with("Content-Length: 0\r\n\r\n")) << requests[1];
}

// Byte for byte what the peer receives: the request line, the Host the message needs, the page's headers in
// its order, the body's length where there is a body, and nothing libcurl would add by itself (its
// "Accept: */*", a form content type, "Expect: 100-continue" before a large body).
TEST(ApiProxyExchange, ThePeerGetsOnlyThePagesHeaders) {
    // The PUT row expects the decoded size, 2 * 1024 * 1024 = 2097152, and not the 2796204
    // characters the same body takes up as base64.
    const std::string large(2 * 1024 * 1024, 'x');
    struct Case {
        ApiProxyRequest request;
        // The header lines expected between the Host line and the blank line that ends the head.
        std::string head_after_host;
    };
    // The url here is only a path; the loop puts the server's base in front once the port is
    // known. The empty Accept value must still arrive as "Accept:". To libcurl a plain "Accept:"
    // line means "remove this header", so an empty value needs its own handling.
    const Case cases[] = {
        {{"GET", "/a", {}, std::nullopt, std::nullopt}, ""},
        {{"GET", "/a", {{"Accept", "application/json"}}, std::nullopt, std::nullopt},
         "Accept: application/json\r\n"},
        {{"GET", "/a", {{"Accept", ""}, {"X-A", "1"}}, std::nullopt, std::nullopt}, "Accept:\r\nX-A: 1\r\n"},
        {{"HEAD", "/a", {}, std::nullopt, std::nullopt}, ""},
        {{"DELETE", "/a", {{"Authorization", "Bearer t"}}, std::nullopt, std::nullopt},
         "Authorization: Bearer t\r\n"},
        {{"POST", "/a", {{"Content-Type", "application/json"}}, std::string("{}"), std::nullopt},
         "Content-Type: application/json\r\nContent-Length: 2\r\n"},
        {{"PUT", "/a", {}, std::nullopt, base64_encode(large)}, "Content-Length: 2097152\r\n"},
    };
    for (const auto& c : cases) {
        // A 204 reply has no body by definition, so the same script serves HEAD as well as the
        // methods that send one.
        LoopbackHttpServer server({{"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"}});
        ApiProxyRequest request = c.request;
        request.url = server.base() + request.url;
        EXPECT_EQ(proxied(request).status, 204);
        ASSERT_EQ(server.requests().size(), 1u) << request.method;
        const std::string raw = server.requests()[0];
        // The 4 takes in the blank line, so the comparison covers the complete head and an
        // unexpected header anywhere in it fails the test.
        const std::string head = raw.substr(0, raw.find("\r\n\r\n") + 4);
        EXPECT_EQ(head, c.request.method + " /a HTTP/1.1\r\nHost: 127.0.0.1:" +
                            std::to_string(server.port()) + "\r\n" + c.head_after_host + "\r\n")
            << request.method;
    }
}

TEST(ApiProxyExchange, AnswersEveryResponseShapeAsARecord) {
    struct Case {
        std::string reply;
        std::uint16_t status;
        std::string status_text;
        std::vector<HeaderPair> headers;
        std::string body;
        // The received bytes are here in each case, while body holds them only when they are valid
        // UTF-8. FF FE 41 therefore gives an empty body and "//5B" here, so an empty body alone
        // does not mean that nothing was received.
        std::string body_base64;
    };
    // The length is given because the literal contains NUL bytes.
    const std::string gzip_bytes("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // The status text follows from the code, not from the reply, so "404 Gone Fishing" reads "Not
    // Found". Header names are lowercased and repeats are gathered at the first one's place, which
    // moves the second set-cookie ahead of x-a. A value with non-ASCII bytes, X-Latin, is left
    // out, while one with a tab stays. Gzip data is passed on still compressed with its
    // content-encoding header; chunks are joined, "abc" and "de" giving "abcde".
    const Case cases[] = {
        {"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nhi", 200, "OK", {{"content-length", "2"}}, "hi", "aGk="},
        {"HTTP/1.1 299 Whatever\r\nContent-Length: 0\r\n\r\n", 299, "", {{"content-length", "0"}}, "", ""},
        {"HTTP/1.1 404 Gone Fishing\r\nSet-Cookie: a=1\r\nX-A: x\r\nSet-Cookie: b=2\r\nX-Latin: "
         "caf\xC3\xA9\r\nX-Tab: a\tb\r\n"
         "Content-Length: 0\r\n\r\n",
         404,
         "Not Found",
         {{"set-cookie", "a=1"},
          {"set-cookie", "b=2"},
          {"x-a", "x"},
          {"x-tab", "a\tb"},
          {"content-length", "0"}},
         "",
         ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n\xFF\xFE\x41",
         200,
         "OK",
         {{"content-length", "3"}},
         "",
         "//5B"},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\n" + gzip_bytes,
         200,
         "OK",
         {{"content-encoding", "gzip"}, {"content-length", "10"}},
         "",
         base64_encode(gzip_bytes)},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         200,
         "OK",
         {{"transfer-encoding", "chunked"}},
         "abcde",
         "YWJjZGU="},
        {"HTTP/1.1 204 No Content\r\n\r\n", 204, "No Content", {}, "", ""},
        {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\nboom!",
         500,
         "Internal Server Error",
         {{"content-length", "5"}},
         "boom!",
         "Ym9vbSE="},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server({{c.reply}});
        auto r = proxied({"GET", server.base() + "/", {}, {}, {}});
        EXPECT_EQ(r.status, c.status) << c.reply;
        EXPECT_EQ(r.status_text, c.status_text) << c.reply;
        EXPECT_EQ(r.headers, c.headers) << c.reply;
        EXPECT_EQ(r.body, c.body) << c.reply;
        EXPECT_EQ(r.body_base64, c.body_base64) << c.reply;
    }
}

TEST(ApiProxyExchange, ACutConnectionOrAStalledReplyIsAnError) {
    {
        // The server promises 100 bytes, sends the 7 of "partial" and closes. A short body is an
        // error and not a truncated record.
        LoopbackHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"}});
        auto r = api_proxy_request({"GET", server.base() + "/", {}, {}, {}});
        ASSERT_FALSE(r);
        EXPECT_TRUE(
            r.error().message().starts_with("error sending request for url (" + server.base() + "/): "))
            << r.error().message();
    }
    {
        // The true flag keeps the connection open after the scripted bytes, so only the 200 ms
        // time-out can end this exchange.
        LoopbackHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nslow", true}});
        HttpClientOptions options;
        options.timeout = std::chrono::milliseconds(200);
        auto r = api_proxy_request({"GET", server.base() + "/", {}, {}, {}}, options);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
    }
    {
        // This counts on nothing listening on port 1, so the connection itself fails. The message
        // starts the same way as for a reply that was cut off.
        auto r = api_proxy_request({"GET", "http://127.0.0.1:1/", {}, {}, {}});
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with("error sending request for url (http://127.0.0.1:1/): "));
    }
}

// Gives hops redirects and then a 200. The request for /start is answered with a redirect to
// /hop1, /hop1 with one to /hop2 and so on, so following the whole chain takes hops + 1 requests.
std::vector<ScriptedReply> redirect_chain(int hops) {
    std::vector<ScriptedReply> replies;
    for (int i = 1; i <= hops; ++i)
        replies.push_back(
            {"HTTP/1.1 302 Found\r\nLocation: /hop" + std::to_string(i) + "\r\nContent-Length: 0\r\n\r\n"});
    replies.push_back({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"});
    return replies;
}

TEST(ApiProxyRedirects, FollowsTenInARowAndRefusesTheEleventh) {
    {
        LoopbackHttpServer server(redirect_chain(10));
        auto r = proxied({"GET", server.base() + "/start", {}, {}, {}});
        EXPECT_EQ(r.body, "done");
        EXPECT_EQ(server.requests().size(), 11u);
        EXPECT_TRUE(server.requests().back().starts_with("GET /hop10 "));
    }
    {
        // The first ten redirects lead to /hop10, which is the eleventh request and is answered
        // with the eleventh redirect. That one is refused before a twelfth request goes out, and
        // the error names the URL that sent the redirect, not its target.
        LoopbackHttpServer server(redirect_chain(11));
        auto r = api_proxy_request({"GET", server.base() + "/start", {}, {}, {}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  "error following redirect for url (" + server.base() + "/hop10): too many redirects");
        EXPECT_EQ(server.requests().size(), 11u);
    }
}

TEST(ApiProxyAnswerLimit, ALongerAnswerStopsTheTransferWithAClearError) {
    // The server keeps each connection open after its bytes: only an early stop answers before the time-out.
    struct Case {
        const char* method;
        std::string reply;
        std::string outcome;  // the body, or the error after the URL
    };
    // The limit is inclusive: 16 bytes pass and 17 do not. A declared length that is too large is
    // enough by itself, before any body byte arrives. The chunk size "20" is hexadecimal, so that
    // chunk holds 32 bytes. For HEAD the length describes a body that is not sent, so it does not
    // count against the limit.
    const Case cases[] = {
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n",
         "the answer is larger than 16 bytes"},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'x') + "\r\n",
         "the answer is larger than 16 bytes"},
        {"GET", "HTTP/1.1 200 OK\r\n\r\n" + std::string(17, 'x'), "the answer is larger than 16 bytes"},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'x'), std::string(16, 'x')},
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server({{c.reply, true}});
        HttpClientOptions options;
        options.max_answer_bytes = 16;
        // Far longer than the exchange should take, so a missing early stop shows up as a long
        // wait and a different error text.
        options.timeout = std::chrono::seconds(60);
        auto r = api_proxy_request({c.method, server.base() + "/big", {}, {}, {}}, options);
        // A row that wrongly succeeds compares its body with the error text, and one that wrongly
        // fails compares its error with the body, so a single outcome field covers both
        // directions.
        if (r) {
            EXPECT_EQ(json::read<ApiProxyResponse>(r->json).value().body, c.outcome) << c.reply;
        } else {
            EXPECT_EQ(r.error().message(),
                      "error reading response body for url (" + server.base() + "/big): " + c.outcome)
                << c.reply;
        }
    }
    EXPECT_EQ(HttpClientOptions{}.max_answer_bytes, 256u * 1024 * 1024);
}

TEST(ApiProxyRedirects, EveryHopPassesTheHostRule) {
    // The first request goes to an accepted host, so the refusal can only come from checking the
    // redirect target. The error joins the URL that redirected with the text the host rule gives
    // for a direct request.
    LoopbackHttpServer server(
        {{"HTTP/1.1 307 Temporary Redirect\r\nLocation: http://evil.example/steal\r\n\r\n"}});
    auto r = api_proxy_request({"GET", server.base() + "/", {{"Authorization", "Bearer secret"}}, {}, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "error following redirect for url (" + server.base() +
                                       "/): desktop API proxy refused URL host: evil.example");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ApiProxyRedirects, CredentialsStayWithinTheOriginAndSeeOtherBecomesGet) {
    LoopbackHttpServer server({
        {"HTTP/1.1 307 Temporary Redirect\r\nLocation: /same\r\nContent-Length: 0\r\n\r\n"},
        {"HTTP/1.1 303 See Other\r\nLocation: http://localhost:{port}/other\r\nContent-Length: 0\r\n\r\n"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
    });
    proxied({"POST",
             server.base() + "/",
             {{"Authorization", "Bearer secret"}, {"Cookie", "c=1"}, {"Content-Type", "text/plain"}},
             std::string("body"),
             {}});
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Within the origin, a 307 keeps the method, the body and the credentials.
    EXPECT_TRUE(requests[1].starts_with("POST /same ")) << requests[1];
    EXPECT_NE(requests[1].find("Authorization: Bearer secret"), std::string::npos);
    EXPECT_TRUE(requests[1].ends_with("\r\n\r\nbody"));
    EXPECT_TRUE(requests[2].starts_with("GET /other ")) << requests[2];
    // Two rules meet in this hop: 303 turns the POST into a GET, which loses the body and its
    // Content-Type, and the change of origin takes away Authorization and Cookie.
    for (auto gone : {"Authorization", "Cookie", "Content-Type", "body"})
        EXPECT_EQ(requests[2].find(gone), std::string::npos) << gone << "\n" << requests[2];
}

TEST(ApiProxyRedirects, AnotherOriginGetsOnlyTheHeadersABrowserWouldSendItUnasked) {
    LoopbackHttpServer server({
        {"HTTP/1.1 302 Found\r\nLocation: /same\r\nContent-Length: 0\r\n\r\n"},
        {"HTTP/1.1 302 Found\r\nLocation: http://localhost:{port}/other\r\nContent-Length: 0\r\n\r\n"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
    });
    proxied({"GET",
             server.base() + "/",
             {{"X-Api-Key", "k-123"},
              {"Authorization", "Bearer secret"},
              {"X-Kelmo-Client-Type", "desktop"},
              {"Proxy-Authorization", "Basic cA=="},
              {"Accept", "application/json"},
              {"Accept-Language", "de"},
              {"Range", "bytes=0-9"}},
             {},
             {}});
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The first hop stays within the origin, so a custom header survives it. Without this check, a
    // header lost too early would look the same as one dropped at the change of origin.
    EXPECT_NE(requests[1].find("X-Api-Key: k-123"), std::string::npos) << requests[1];
    EXPECT_TRUE(requests[2].starts_with("GET /other ")) << requests[2];
    // X-Kelmo-Client-Type carries no credential and is dropped as well, so a header does not have
    // to be a known credential to be held back.
    for (auto gone : {"X-Api-Key", "Authorization", "X-Kelmo-Client-Type", "Proxy-Authorization"})
        EXPECT_EQ(requests[2].find(gone), std::string::npos) << gone << "\n" << requests[2];
    // The line breaks around each text pin the whole header line, so neither a changed value nor a
    // longer name ending in "Accept" would match.
    for (auto kept :
         {"\r\nAccept: application/json\r\n", "\r\nAccept-Language: de\r\n", "\r\nRange: bytes=0-9\r\n"})
        EXPECT_NE(requests[2].find(kept), std::string::npos) << kept << "\n" << requests[2];
}

TEST(ApiProxyRedirects, ABodyIsNeverResentToAnotherOrigin) {
    struct Case {
        const char* method;
        const char* status;
        const char* location;
        std::string outcome;  // the path the body reached, or the error after the first URL
    };
    // What counts is whether the body would travel on. 307 and 308 keep method and body, and 301
    // keeps them for PUT, so these are refused across origins. A POST answered with 302 becomes a
    // GET without a body and may go on, and a 307 within the origin may resend.
    const Case cases[] = {
        {"POST", "307 Temporary Redirect", "http://localhost:{port}/other",
         "a 307 redirect to another origin would resend the request body"},
        {"PUT", "308 Permanent Redirect", "http://localhost:{port}/other",
         "a 308 redirect to another origin would resend the request body"},
        {"PUT", "301 Moved Permanently", "http://localhost:{port}/other",
         "a 301 redirect to another origin would resend the request body"},
        {"POST", "307 Temporary Redirect", "/same", "POST /same"},
        {"POST", "302 Found", "http://localhost:{port}/other", "GET /other"},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server({
            {std::string("HTTP/1.1 ") + c.status + "\r\nLocation: " + c.location +
             "\r\nContent-Length: 0\r\n\r\n"},
            {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        });
        auto r = api_proxy_request({c.method, server.base() + "/", {}, std::string("secret body"), {}});
        auto requests = server.requests();
        if (r) {
            ASSERT_EQ(requests.size(), 2u) << c.status;
            EXPECT_TRUE(requests[1].starts_with(c.outcome + " ")) << requests[1];
        } else {
            EXPECT_EQ(r.error().message(),
                      "error following redirect for url (" + server.base() + "/): " + c.outcome);
            // The refusal comes before the second request, so the server has seen only the first
            // one and its 200 reply stays unused.
            EXPECT_EQ(requests.size(), 1u) << c.status;
        }
    }
}

}  // namespace
}  // namespace kelmo::gui
