// The texts a request brings: bytes that are not UTF-8 and texts beyond their bound are refused naming the
// member, wherever they stand (a JSON body at any depth, a form field, a file name, a path segment), and
// nothing of the request is stored.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data_fixture.hpp"

namespace kelmo::service::testing {
namespace {

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

TEST_F(DataTest, TextsBeyondTheirBoundOrNotUtf8AreRefusedNamingTheirMember) {
    // Gives the PATCH case a record that exists, so its refusal comes from the text and not from a
    // missing record. It is also the one measurement expected at the end.
    const auto measurement = make_measurement("Panel");
    const auto record = fmt::format("measurements/{}", measurement);
    struct Case {
        const char* what;
        std::string method;
        std::string path;
        std::string body;
        std::string details;
    };
    // Most lengths are one past the bound, which pins the bound itself; the 4 MiB name checks that
    // a huge text gets the same answer. The byte FF occurs nowhere in UTF-8, and C3 needs a
    // continuation byte that the following dot is not. A hex escape swallows any hex digits after
    // it, so the next character must not be one. In the title case the bad byte is the 17th of the
    // body, and the expected message names column 18.
    const Case cases[] = {
        {"a project name of 257 characters", "POST", "projects",
         fmt::format(R"({{"name":"{}"}})", repeated("n", 257)), "name must have at most 256 characters."},
        {"a project name of 4 MiB", "POST", "projects",
         fmt::format(R"({{"name":"{}"}})", repeated("n", 4 << 20)), "name must have at most 256 characters."},
        {"notes of 16,385 characters", "PATCH", record + "/metadata",
         fmt::format(R"({{"notes":"{}"}})", repeated("\u00e9", 16385)),
         "notes must have at most 16384 characters."},
        {"a photo path of 1,025 characters, inside a list", "POST", "measurements",
         fmt::format(R"({{"title":"x","photos":[{{"filePath":"{}"}}]}})", repeated("p", 1025)),
         "filePath must have at most 1024 characters."},
        {"a job description of 16,385 characters", "POST", "jobs",
         fmt::format(R"({{"description":"{}"}})", repeated("d", 16385)),
         "description must have at most 16384 characters."},
        {"a password of 1,025 characters", "POST", "admin/users",
         fmt::format(R"({{"username":"long","password":"{}"}})", repeated("p", 1025)),
         "password must have at most 1024 characters."},
        {"a title that is not UTF-8", "POST", "measurements", "{\"title\":\"Panel \xFF\"}",
         "title: invalid unicode code point at line 1 column 18"},
        {"a folder that is not UTF-8", "POST", "files/upload",
         upload_body({{"file", "bytes", "wall.png", "image/png"}, {"folder", "room-\xFF", "", ""}}),
         "folder is not valid UTF-8."},
        {"a file name that is not UTF-8", "POST", "files/upload",
         upload_body({{"file", "bytes", "wall-\xC3.png", "image/png"}}),
         "The file name of part file is not valid UTF-8."},
        {"a synced file name that is not UTF-8", "POST", "desktop/measurements/sync",
         upload_body({{"metadata", R"({"clientMeasurementId":"m-1"})", "", ""},
                      {"sourceJson", "{}", "run-\xFF.json", "application/json"}}),
         "The file name of part sourceJson is not valid UTF-8."},
        {"a serial that is not UTF-8", "POST", "admin/devices/MIC-%FF/calibrations",
         upload_body({{"file", "{}", "cal.json", "application/json"}, {"calibrationVersion", "v1", "", ""}}),
         "serial is not valid UTF-8."},
        {"a calibration version of 257 characters", "POST", "admin/devices/MIC-7/calibrations",
         upload_body({{"file", "{}", "cal.json", "application/json"},
                      {"calibrationVersion", repeated("v", 257), "", ""}}),
         "calibrationVersion must have at most 256 characters."},
    };
    for (const auto& c : cases) {
        // The JSON bodies begin with a brace and the forms with their boundary, so the first bytes
        // choose the content type. A form sent as JSON would be refused for the wrong reason.
        // Sending as "admin" keeps missing rights from being the cause.
        const bool is_form = c.body.starts_with("--kelmo-test-boundary");
        auto reply = send(c.method, c.path, c.body, "admin", {},
                          is_form ? kFormType : std::string_view("application/json"));
        // The reply is cut to 300 bytes so that an answer echoing a huge text does not flood the
        // test's output.
        EXPECT_EQ(reply.status, 400) << c.what << ": " << reply.body.substr(0, 300);
        EXPECT_EQ(reply.json_text("details"), c.details) << c.what;
    }
    // Nothing was stored, and every listing is still JSON.
    for (const char* listing : {"projects", "files", "measurements", "jobs", "admin/devices"}) {
        // A stored text with broken bytes would show up here, as a listing that fails or no longer
        // parses.
        auto listed = get(listing, "admin");
        ASSERT_EQ(listed.status, 200) << listing;
        EXPECT_TRUE(json::parse(listed.body)) << listing;
    }
    EXPECT_EQ(get("projects", "admin").body, "[]");
    EXPECT_EQ(get("files", "admin").body, "[]");
    // Only the measurement made at the top: neither the refused posts nor the refused sync left
    // one behind.
    EXPECT_EQ(elements(get("measurements", "admin").json()).size(), 1u);

    // The bounds count characters: a name of 256 two-byte letters is a name.
    EXPECT_EQ(post("projects", fmt::format(R"({{"name":"{}"}})", repeated("\u00e9", 256)), "admin").status,
              201);
}

}  // namespace
}  // namespace kelmo::service::testing
