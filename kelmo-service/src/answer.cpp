#include "kelmo/service/answer.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace kelmo::service {

Refusal::Refusal(int status_code, std::string message_text, std::optional<std::string> details_text)
    : status(status_code), message(std::move(message_text)), details(std::move(details_text)) {}

Refusal::Refusal(const Error& error) : status(500), message("Internal error") {
    std::fputs(fmt::format("kelmo-service: {}\n", error.message()).c_str(), stderr);
}

Answer json_answer(int status, const json::Value& body) {
    json::Writer writer(json::Style::Compact);
    writer.value(body);
    return json_text_answer(status, writer.take());
}

Answer json_text_answer(int status, std::string compact_json) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(compact_json);
    answer.content_type = kJsonType;
    return answer;
}

Answer no_content() {
    Answer answer;
    answer.status = 204;
    return answer;
}

Answer refusal_answer(const Refusal& refusal) {
    json::Writer writer(json::Style::Compact);
    writer.begin_object();
    writer.key("status");
    writer.integer(refusal.status);
    writer.key("message");
    writer.string(refusal.message);
    if (refusal.details) {
        writer.key("details");
        writer.string(*refusal.details);
    }
    writer.end_object();
    return json_text_answer(refusal.status, writer.take());
}

Checked<json::Value> read_json_body(const Request& request) {
    if (request.body.empty()) return json::Value(json::Object{});
    auto value = json::parse(request.body);
    if (!value) return refuse(400, "Bad request", value.error().message());
    return std::move(*value);
}

}  // namespace kelmo::service
