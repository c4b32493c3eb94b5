#pragma once
// A service fixture for the projects, measurements, files and desktop-sync routes: form uploads, the ids and
// members of answers, and a few records made in one call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service_fixture.hpp"

namespace kelmo::service::testing {

struct SentPart {
    std::string name;
    std::string bytes;
    std::string file_name;     // empty: a plain field
    std::string content_type;  // empty: none sent
};

// A multipart/form-data body of the parts (each with its own content type), and its content type.
inline constexpr std::string_view kFormType = "multipart/form-data; boundary=kelmo-test-boundary";
std::string upload_body(const std::vector<SentPart>& fields);

// "sha256:" and the lower-case hex digest of the bytes: how the service names a file's digest.
std::string sha256_text(std::string_view bytes);

// A member of a JSON answer: a number, a text ("" when missing or null), or whether it is null.
std::int64_t number_of(const json::Value& value, std::string_view member);
std::string text_of(const json::Value& value, std::string_view member);
bool is_null(const json::Value& value, std::string_view member);
// The elements of a JSON array answer (a copy, so that it outlives the answer it came from).
json::Array elements(const json::Value& value);

class DataTest : public ServiceTest {
  protected:
    Reply form(std::string_view path, const std::vector<SentPart>& fields, std::string_view who);
    // POST desktop/measurements/sync with the metadata (a JSON object text) and the file.
    Reply sync(std::string_view metadata, std::string_view file_name, std::string_view bytes,
               std::string_view who);

    // A project of `who` by name; its id.
    std::int64_t make_project(std::string_view name, std::string_view who = "operator");
    // A measurement of `who` (optionally in a project); its id.
    std::int64_t make_measurement(std::string_view title, std::string_view who = "operator",
                                  std::optional<std::int64_t> project = std::nullopt);
    // Makes `who` a member of the project with `role` (the owner asks).
    void share(std::int64_t project, std::string_view who, std::string_view role,
               std::string_view owner = "operator");
    // The ids of the measurements `who` lists (`query` after "measurements").
    std::vector<std::int64_t> listed_ids(std::string_view who, std::string_view query = "");
    // The listed record of a measurement, null when it is not listed.
    json::Value listed(std::int64_t id, std::string_view who = "operator", std::string_view query = "");
};

}  // namespace kelmo::service::testing
