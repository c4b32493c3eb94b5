#pragma once
// One request as the route handlers see it: the method, the path below /api/v1/, the named path segments,
// the query, the headers and the whole body (bounded by the server before any handler runs).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmo::service {

struct Header {
    std::string name;
    std::string value;
};

// One part of a multipart/form-data body, as the server has already taken it apart (at most
// `kMaxFormParts` parts, all within the body bound).
struct UploadPart {
    std::string name;
    std::string file_name;  // empty for a plain field
    std::string content_type;
    std::string bytes;
};

inline constexpr std::size_t kMaxFormParts = 64;

struct Request {
    std::string method;
    // Below "/api/v1/", without the query: "projects/12/members".
    std::string path;
    // The ":name" segments of the matched route, decoded ("id" -> "12").
    std::map<std::string, std::string, std::less<>> params;
    // Decoded query parameters in the order sent.
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<Header> headers;
    // The body of any request that is not multipart/form-data.
    std::string body;
    // The parts of a multipart/form-data body (then `body` stays empty).
    bool multipart = false;
    std::vector<UploadPart> parts;

    // The first query parameter of that name.
    std::optional<std::string> query_value(std::string_view name) const;
    // A query parameter read as a whole number; empty when it is missing or not one.
    std::optional<std::int64_t> query_number(std::string_view name) const;
    // The first header of that name (letter case aside).
    std::optional<std::string> header(std::string_view name) const;
    // A path segment read as a whole number (routes match ":id" only on digits).
    std::optional<std::int64_t> number_param(std::string_view name) const;
    // The first part of that name, or null.
    const UploadPart* part(std::string_view name) const;
    // The token of "Authorization: Bearer <token>".
    std::optional<std::string> bearer_token() const;
};

// A decimal whole number with nothing around it ("12"; not "+12", " 12" or "1e3").
std::optional<std::int64_t> parse_whole_number(std::string_view text);

}  // namespace kelmo::service
