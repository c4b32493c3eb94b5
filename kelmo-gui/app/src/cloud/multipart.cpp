/*
 * Builds multipart/form-data bodies in memory, makes the boundaries that separate their parts and
 * checks MIME types. A body's part lines and its closing line use the one boundary kept in
 * MultipartBody, and content_type announces that same string, so header and body agree. The MIME
 * check is one scan from left to right, whose helpers return the index where they stopped.
 */
#include "cloud/multipart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kelmo/core/debug_text.hpp"

namespace kelmo::gui {

namespace {

// A quote would end the quoted value and a CR or LF the header line, so a"b is written a%22b.
std::string escape_quoted(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"') {
            out += "%22";
        } else if (c == '\r') {
            out += "%0D";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out += c;
        }
    }
    return out;
}

bool token_char(char ch) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

// Returns `i` itself when no token starts there, which is how callers detect an empty one.
std::size_t token_end(std::string_view text, std::size_t i) {
    while (i < text.size() && token_char(text[i])) ++i;
    return i;
}

std::size_t skip_ows(std::string_view text, std::size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return i;
}

}  // namespace

std::string MultipartBody::content_type() const {
    return "multipart/form-data; boundary=" + boundary;
}

MultipartBody encode_multipart(const std::vector<MultipartPart>& parts, std::string boundary) {
    // The parameter is moved from here, so the lines below read body.boundary. The parts are not
    // searched for it: the caller must pass one that occurs in none of them.
    MultipartBody body{std::move(boundary), {}};
    for (const auto& part : parts) {
        body.bytes += "--" + body.boundary + "\r\n";
        body.bytes += "Content-Disposition: form-data; name=\"" + escape_quoted(part.name) + "\"";
        if (part.file_name) body.bytes += "; filename=\"" + escape_quoted(*part.file_name) + "\"";
        body.bytes += "\r\n";
        if (part.content_type) body.bytes += "Content-Type: " + *part.content_type + "\r\n";
        body.bytes += "\r\n";
        body.bytes += part.data;
        // This CRLF belongs to the boundary line that follows, not to the data.
        body.bytes += "\r\n";
    }
    body.bytes += "--" + body.boundary + "--\r\n";
    return body;
}

Result<std::string> random_boundary() {
    unsigned char bytes[16];
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::string("reading random bytes: ") + std::strerror(errno));
    ssize_t n = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof bytes)) return fail("reading random bytes: short read");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "kelmo-form-";
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

Status check_mime_type(std::string_view text) {
    auto bad = [&] { return fail("invalid MIME type " + debug_text(text)); };
    std::size_t i = token_end(text, 0);
    if (i == 0 || i >= text.size() || text[i] != '/') return bad();
    std::size_t sub = token_end(text, i + 1);
    if (sub == i + 1) return bad();
    i = skip_ows(text, sub);
    // In "text/plain; charset=utf-8" `sub` is 10, the name runs from 12 to 19 and the value from
    // 20 to 25, the end. A trailing ';' is refused, as a name must follow it.
    while (i < text.size()) {
        if (text[i] != ';') return bad();
        i = skip_ows(text, i + 1);
        std::size_t name_end = token_end(text, i);
        if (name_end == i || name_end >= text.size() || text[name_end] != '=') return bad();
        i = name_end + 1;
        if (i < text.size() && text[i] == '"') {
            // A backslash takes the next character with it, so an escaped quote does not close the
            // text.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            if (i >= text.size()) return bad();
            ++i;
        } else {
            std::size_t value_end = token_end(text, i);
            if (value_end == i) return bad();
            i = value_end;
        }
        i = skip_ows(text, i);
    }
    return {};
}

}  // namespace kelmo::gui
