/*
 * Turns short test calls into service requests and picks ids and members out of the JSON answers.
 * Uploads pass from sync through form to upload_body, which writes the parts as multipart text;
 * the record makers post JSON and read the new id with number_of. A wrong status is noted with
 * EXPECT, which lets the test run on, so a caller may continue with an id of -1.
 */
#include "data_fixture.hpp"

#include <fmt/format.h>

#include "kelmo/service/digest.hpp"

namespace kelmo::service::testing {

std::string sha256_text(std::string_view bytes) {
    return "sha256:" + sha256_hex(bytes);
}

std::string upload_body(const std::vector<SentPart>& fields) {
    std::string body;
    for (const auto& field : fields) {
        // The delimiter is "--" and the boundary named in kFormType, so the two must change
        // together. Names and bytes go in unescaped: a quote in a name or the delimiter within the
        // bytes would break the form.
        body += "--kelmo-test-boundary\r\nContent-Disposition: form-data; name=\"" + field.name + "\"";
        if (!field.file_name.empty()) body += "; filename=\"" + field.file_name + "\"";
        body += "\r\n";
        if (!field.content_type.empty()) body += "Content-Type: " + field.content_type + "\r\n";
        body += "\r\n" + field.bytes + "\r\n";
    }
    return body + "--kelmo-test-boundary--\r\n";
}

std::int64_t number_of(const json::Value& value, std::string_view member) {
    const auto* found = value.find(member);
    const auto* number = found ? found->as_number() : nullptr;
    // The number passes through a double, so ids are exact only up to 2^53 and a fraction is cut
    // off: 7.9 gives 7.
    return number ? static_cast<std::int64_t>(number->as_double()) : -1;
}

std::string text_of(const json::Value& value, std::string_view member) {
    const auto* found = value.find(member);
    return found && found->as_string() ? *found->as_string() : "";
}

bool is_null(const json::Value& value, std::string_view member) {
    const auto* found = value.find(member);
    // A missing member is not null here, whereas text_of gives "" for both.
    return found && found->is_null();
}

json::Array elements(const json::Value& value) {
    return value.as_array() ? *value.as_array() : json::Array{};
}

Reply DataTest::form(std::string_view path, const std::vector<SentPart>& fields, std::string_view who) {
    return send("POST", path, upload_body(fields), who, {}, kFormType);
}

Reply DataTest::sync(std::string_view metadata, std::string_view file_name, std::string_view bytes,
                     std::string_view who) {
    return form("desktop/measurements/sync",
                {{"metadata", std::string(metadata), "", ""},
                 {"sourceJson", std::string(bytes), std::string(file_name), "application/json"}},
                who);
}

std::int64_t DataTest::make_project(std::string_view name, std::string_view who) {
    auto reply = post("projects", fmt::format(R"({{"name":{}}})", json::quote(name)), who);
    EXPECT_EQ(reply.status, 201) << reply.body;
    return number_of(reply.json(), "id");
}

std::int64_t DataTest::make_measurement(std::string_view title, std::string_view who,
                                        std::optional<std::int64_t> project) {
    auto reply = post("measurements",
                      fmt::format(R"({{"title":{},"projectId":{}}})", json::quote(title),
                                  project ? std::to_string(*project) : "null"),
                      who);
    EXPECT_EQ(reply.status, 201) << reply.body;
    return number_of(reply.json(), "id");
}

void DataTest::share(std::int64_t project, std::string_view who, std::string_view role,
                     std::string_view owner) {
    // Unlike the titles above, who and role are not JSON-quoted, so they must hold no quotes or
    // backslashes.
    auto reply = post(fmt::format("projects/{}/members", project),
                      fmt::format(R"({{"username":"{}","role":"{}"}})", who, role), owner);
    EXPECT_EQ(reply.status, 200) << reply.body;
}

std::vector<std::int64_t> DataTest::listed_ids(std::string_view who, std::string_view query) {
    auto reply = get(fmt::format("measurements{}", query), who);
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::vector<std::int64_t> ids;
    for (const auto& m : elements(reply.json())) ids.push_back(number_of(m, "id"));
    return ids;
}

json::Value DataTest::listed(std::int64_t id, std::string_view who, std::string_view query) {
    auto reply = get(fmt::format("measurements{}", query), who);
    // The status is not checked: an answer that is no array, such as an error object, also ends in
    // null.
    for (const auto& m : elements(reply.json()))
        if (number_of(m, "id") == id) return m;
    return nullptr;
}

}  // namespace kelmo::service::testing
