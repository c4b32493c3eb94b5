/*
 * Works from a parsed head alone, in two separate paths that keep no state between calls. One
 * copies the method, path and headers into a library request and splits the query into parameters
 * by hand, so that checks can run before any body is read. The other picks a status and text for a
 * refusal, then writes the complete HTTP answer around that text as one string.
 */
#include "head_refusals.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "kelmo/core/json.hpp"
#include "kelmo/loopback/percent_decode.hpp"

namespace kelmo::gui {
namespace {

constexpr const char* kTooLarge = "the request body is larger than 64 MiB";

// The bridge's own texts for what the front refuses itself. A malformed Content-Length is the only refusal
// of a whole head that has one and no Transfer-Encoding; a single one of digits alone was refused for its
// length (beyond any count the front reads).
Refusal front_refusal(const loopback::RequestHead* head, const loopback::Refusal& refused) {
    // A null head means that none was completed, which is what separates the two 408 texts.
    switch (refused.status) {
        case 408:
            return {408, head ? "request body not complete in time" : "request head not complete in time"};
        case 413:
            return {413, kTooLarge};
        case 431:
            return {431, "request head too large"};
        default:
            break;
    }
    if (refused.status == 400 && head && head->count("Transfer-Encoding") == 0) {
        if (const auto length = head->raw_field("Content-Length")) {
            // With one field, `99999999999999999999999` turns the front's 400 into a 413, while
            // `12x` stays a 400, as do two fields.
            if (head->count("Content-Length") == 1 &&
                length->find_first_not_of("0123456789") == std::string_view::npos)
                return {413, kTooLarge};
            return {400, "malformed Content-Length header"};
        }
    }
    return {refused.status, refused.details};
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

}  // namespace

httplib::Request request_of(const loopback::RequestHead& head) {
    httplib::Request req;
    req.method = head.method;
    req.path = head.path();
    // The library's headers are a multimap, so a repeated field stays repeated and a later count
    // of duplicates sees it.
    for (const auto& field : head.fields) req.headers.emplace(field.name, field.value);
    const auto query = head.target.find('?');
    if (query == std::string::npos) return req;
    const auto decode = [](std::string_view text) {
        std::string plain(text);
        // Must come before the percent-decoding: `a%2Bb+c` gives `a+b c`, while the other order
        // would turn the encoded plus into a blank too.
        std::replace(plain.begin(), plain.end(), '+', ' ');
        return loopback::percent_decode(plain);
    };
    std::string_view rest = std::string_view(head.target).substr(query + 1);
    while (!rest.empty()) {
        const auto pair = rest.substr(0, rest.find('&'));
        // The last pair has no `&` after it: for `a=1&b=2` the steps remove 4 and then 3
        // characters, where an uncapped 4 would overrun the view.
        rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
        if (pair.empty()) continue;
        const auto equals = pair.find('=');
        // Splits at the first `=` only, so `a=b=c` gives `a` the value `b=c`; a pair without one
        // becomes a name with an empty value.
        req.params.emplace(decode(pair.substr(0, equals)),
                           equals == std::string_view::npos ? "" : decode(pair.substr(equals + 1)));
    }
    return req;
}

std::string closing_answer(const loopback::RequestHead* head, const loopback::Refusal& refused) {
    const auto refusal = front_refusal(head, refused);
    // Quoted first, since Content-Length must count the quotes and escapes as well.
    const std::string body = json::quote(refusal.message);
    return fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: "
        "close\r\n\r\n{}",
        refusal.status, reason_phrase(refusal.status), body.size(), body);
}

}  // namespace kelmo::gui
