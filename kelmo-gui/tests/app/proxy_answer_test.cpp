// The proxy's answer is written in the storage the body was received into, byte for byte the record's own
// compact JSON.

#include <gtest/gtest.h>

#include "cloud/proxy_answer.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/utf8.hpp"
#include "kelmo/gui/api_proxy.hpp"

namespace kelmo::gui {
namespace {

HttpClientResponse received(long status, std::string body) {
    HttpClientResponse raw;
    raw.status = status;
    raw.headers = {{"content-type", {"application/json"}},
                   {"set-cookie", {"a=1", "b=\"2\""}},
                   {"x-latin", {"caf\xC3\xA9"}}};
    raw.body = std::move(body);
    return raw;
}

// The record as the answer describes it, written by the record's own writer.
std::string record_text(const HttpClientResponse& raw) {
    ApiProxyResponse record;
    record.status = static_cast<std::uint16_t>(raw.status);
    record.status_text = std::string(canonical_reason(record.status));
    record.headers = {{"content-type", "application/json"}, {"set-cookie", "a=1"}, {"set-cookie", "b=\"2\""}};
    if (is_valid_utf8(raw.body)) record.body = raw.body;
    record.body_base64 = base64_encode(raw.body);
    return json::write_compact(record);
}

TEST(ProxyAnswer, IsTheRecordsCompactJsonForEveryKindOfBody) {
    std::vector<std::string> bodies = {"",
                                       "a",
                                       "ab",
                                       "abc",
                                       "{\"measurements\":[{\"id\":1,\"title\":\"Panel \\\"A\\\"\"}]}",
                                       "line\nbreak\r\ttab\x01\x1f",
                                       "caf\xC3\xA9 \xE2\x82\xAC",
                                       std::string("\xFF\xFE\x41", 3),
                                       std::string("\x00\x01\x02", 3),
                                       std::string(100'000, 'x') + "\"" + std::string(1'000, '\n')};
    for (int c = 0; c < 256; ++c)
        bodies.push_back("0123456789" + std::string(1, static_cast<char>(c)) + "xy");
    for (const auto& body : bodies) {
        for (long status : {200L, 299L, 404L}) {
            const auto raw = received(status, body);
            EXPECT_EQ(proxy_answer_text(raw), record_text(raw)) << testing::PrintToString(body) << status;
        }
    }
}

TEST(ProxyAnswer, IsBuiltInTheReceivedBodysStorageWithoutACopy) {
    for (std::string text :
         {std::string(1'000'000, 'x'), std::string(300'000, '"'), std::string(1'000, '\xFF')}) {
        auto raw = received(200, {});
        raw.body.reserve(proxy_answer_room(text.size()) + 6 * text.size());  // room even for "\u00XX" escapes
        raw.body = text;
        const char* storage = raw.body.data();
        const std::string expected = record_text(raw);
        const std::string answer = proxy_answer_text(std::move(raw));
        EXPECT_EQ(answer.data(), storage);
        EXPECT_EQ(answer, expected);
    }
    // Short of room, it moves once and is still whole.
    auto raw = received(200, std::string(1'000, '"'));
    raw.body.shrink_to_fit();
    const std::string expected = record_text(raw);
    EXPECT_EQ(proxy_answer_text(std::move(raw)), expected);
}

TEST(ProxyAnswer, RoomCoversTheAnswerOfATextBodyWithFewEscapes) {
    const std::string text = std::string(1'000'000, 'x') + std::string(100'000, '"');
    auto raw = received(200, text);
    EXPECT_LE(proxy_answer_text(std::move(raw)).size(), proxy_answer_room(text.size()));
}

}  // namespace
}  // namespace kelmo::gui
