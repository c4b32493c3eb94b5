#include "cloud/proxy_answer.hpp"

#include <algorithm>
#include <cstring>

#include "kelmo/core/json.hpp"
#include "kelmo/core/json_in_place.hpp"
#include "kelmo/core/utf8.hpp"
#include "kelmo/gui/api_proxy.hpp"

namespace kelmo::gui {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A response header value is passed on only when it is plain visible ASCII (TAB allowed).
bool plain_header_value(std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

// The answer's members before the body's text, as the record's writer puts them: `{"status":...,"body":`.
std::string answer_head(const HttpClientResponse& raw) {
    const auto status = static_cast<std::uint16_t>(std::clamp<long>(raw.status, 0, 65535));
    std::vector<HeaderPair> headers;
    for (const auto& [name, values] : raw.headers)
        for (const auto& value : values)
            if (plain_header_value(value)) headers.push_back({name, value});
    json::Writer w(json::Style::Compact);
    w.begin_object();
    w.key("status");
    w.count(status);
    w.key("statusText");
    w.string(canonical_reason(status));
    w.key("headers");
    json::write(w, headers);
    w.key("body");
    return w.take();
}

}  // namespace

// From the back each group of three bytes becomes four characters at or after where the group lies, so
// every write lands on bytes already read.
void base64_encode_from_back(std::string_view bytes, char* out) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    const std::size_t whole = bytes.size() / 3;
    if (const std::size_t rest = bytes.size() - whole * 3) {
        std::uint32_t v = byte(whole * 3) << 16;
        if (rest == 2) v |= byte(whole * 3 + 1) << 8;
        char* group = out + whole * 4;
        group[0] = kAlphabet[(v >> 18) & 63];
        group[1] = kAlphabet[(v >> 12) & 63];
        group[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        group[3] = '=';
    }
    for (std::size_t g = whole; g-- > 0;) {
        const std::uint32_t v = (byte(g * 3) << 16) | (byte(g * 3 + 1) << 8) | byte(g * 3 + 2);
        char* group = out + g * 4;
        group[0] = kAlphabet[(v >> 18) & 63];
        group[1] = kAlphabet[(v >> 12) & 63];
        group[2] = kAlphabet[(v >> 6) & 63];
        group[3] = kAlphabet[v & 63];
    }
}

std::size_t proxy_answer_room(std::size_t announced) {
    return announced + base64_size(announced) + announced / 4 + 64 * 1024;
}

std::string proxy_answer_text(HttpClientResponse raw) {
    constexpr std::string_view kBetween = ",\"bodyBase64\":\"";
    constexpr std::string_view kEnd = "\"}";
    const std::string head = answer_head(raw);
    std::string answer = std::move(raw.body);
    const std::size_t size = answer.size();
    // A body that is no UTF-8 is answered as "" beside its bytes.
    const bool text = is_valid_utf8(answer);
    const std::size_t quoted = text ? json::quoted_size(answer) : 2;
    const std::size_t encoded_at = head.size() + quoted + kBetween.size();
    const std::size_t total = encoded_at + base64_size(size) + kEnd.size();
    answer.resize_and_overwrite(total, [&](char* p, std::size_t) {
        // The base64 first: it starts past the text's end whenever the text is kept, so the text is whole
        // when it is quoted; the head goes in front last, over bytes both have read.
        const std::string_view body(p, size);
        base64_encode_from_back(body, p + encoded_at);
        if (text) {
            json::write_quoted_from_back(body, p + head.size());
        } else {
            std::memcpy(p + head.size(), "\"\"", 2);
        }
        std::memcpy(p, head.data(), head.size());
        std::memcpy(p + head.size() + quoted, kBetween.data(), kBetween.size());
        std::memcpy(p + total - kEnd.size(), kEnd.data(), kEnd.size());
        return total;
    });
    return answer;
}

}  // namespace kelmo::gui
