/*
 * Drives the administration routes over HTTP: who may call them, the life of a user account, and
 * the calibrations of a device. The tests are chains in which later steps use ids and state from
 * earlier ones, such as the account that is created, changed, signed in and at last deleted.
 * Calibration files go as forms through the fixture class; the other requests carry JSON or no
 * body. The small readers at the top turn a missing or wrongly typed member into an empty text, -1
 * or an empty list, so that a bad answer fails a comparison and not the program.
 */
#include <gtest/gtest.h>

#include "kelmo/service/digest.hpp"
#include "service_fixture.hpp"

namespace kelmo::service::testing {
namespace {

std::string text_of(const json::Value& value, std::string_view member) {
    const auto* found = value.find(member);
    return found && found->as_string() ? *found->as_string() : "";
}

// Also used for sizes. The number passes through a double, which is exact for whole numbers up to
// 2^53.
std::int64_t id_of(const json::Value& value, std::string_view member) {
    const auto* found = value.find(member);
    return found && found->as_number() ? static_cast<std::int64_t>(found->as_number()->as_double()) : -1;
}

// The reference points into the given value, so that value must outlive it. The static empty array
// gives the fallback a lifetime long enough for the same use.
const json::Array& items(const json::Value& value) {
    static const json::Array none;
    return value.as_array() ? *value.as_array() : none;
}

class AdminTest : public ServiceTest {
  protected:
    Reply upload(std::string_view serial, std::vector<FormField> fields) {
        auto [body, type] = form_body(fields);
        return send("POST", "admin/devices/" + std::string(serial) + "/calibrations", body, "admin", {},
                    type);
    }
};

TEST_F(AdminTest, OnlyAdministratorsReachAdministration) {
    const std::pair<const char*, const char*> routes[] = {
        {"GET", "admin/users"},
        {"POST", "admin/users"},
        {"PATCH", "admin/users/1"},
        {"DELETE", "admin/users/1?confirm=true"},
        {"GET", "admin/devices"},
        {"GET", "admin/devices/SN1/calibrations"},
        {"POST", "admin/devices/SN1/calibrations"},
        {"PATCH", "admin/devices/SN1/calibrations/1/activate"},
        {"PATCH", "admin/devices/SN1/calibrations/1/deactivate"},
    };
    for (auto [method, path] : routes) {
        for (const char* who : {"operator", "manager", "viewer"}) {
            // No device SN1 is registered in this test, so 403 instead of 404 shows that the role
            // is checked before the target is looked up.
            auto reply = send(method, path, "{}", who);
            EXPECT_EQ(reply.status, 403) << method << " " << path << " as " << who;
            EXPECT_EQ(reply.json_text("message"), "Access denied") << method << " " << path;
        }
        EXPECT_EQ(send(method, path, "{}", "").status, 401) << method << " " << path;
    }
}

TEST_F(AdminTest, UsersAreCreatedChangedAndDeletedWithTheirRules) {
    auto created =
        post("admin/users",
             R"({"username":"tech","password":"tech password","email":"","userRole":"OPERATOR"})", "admin");
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(created.json_text("email"), "tech@users.kelmo.test");
    EXPECT_EQ(created.json_text("userMembership"), "BASIC");
    auto tech = id_of(created.json(), "id");
    EXPECT_EQ(login("tech", "tech password").json_text("userRole"), "OPERATOR");

    struct Case {
        const char* what;
        const char* method;
        std::string path;
        const char* body;
        int status;
        const char* details;
    };
    const auto admin_id = id_of(get("users/me", "admin").json(), "id");
    // Each of these requests is refused, so the account "tech" comes out of the table unchanged.
    // The length of a password counts characters: seven é are 14 bytes in UTF-8 and still too
    // short for 8. Names are compared without regard to case, which is why "TECH" is taken.
    const Case cases[] = {
        {"no password", "POST", "admin/users", R"({"username":"x"})", 400,
         "Username and password are required."},
        {"a password of 5 characters", "POST", "admin/users", R"({"username":"x","password":"short"})", 400,
         "The password must have at least 8 characters."},
        {"a password of 7 characters in 14 bytes", "POST", "admin/users",
         R"({"username":"x","password":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"})", 400,
         "The password must have at least 8 characters."},
        {"unknown role", "POST", "admin/users", R"({"username":"x","password":"p4ssword","userRole":"BOSS"})",
         400, "Unknown role 'BOSS'."},
        {"taken name", "POST", "admin/users", R"({"username":"TECH","password":"p4ssword"})", 409,
         "User 'TECH' already exists."},
        {"unknown membership", "PATCH", "admin/users/" + std::to_string(tech), R"({"userMembership":"GOLD"})",
         400, "Unknown membership 'GOLD'."},
        {"no confirm", "DELETE", "admin/users/" + std::to_string(tech), "", 400, "confirm=true is required"},
        {"oneself", "DELETE", "admin/users/" + std::to_string(admin_id) + "?confirm=true", "", 409,
         "You cannot delete your own account."},
    };
    for (const auto& c : cases) {
        auto reply = send(c.method, c.path, c.body, "admin");
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        EXPECT_EQ(reply.json_text("details"), c.details) << c.what;
    }
    EXPECT_EQ(patch("admin/users/999", R"({"userRole":"USER"})", "admin").json_text("message"),
              "User not found");

    auto changed = patch("admin/users/" + std::to_string(tech),
                         R"({"userRole":"MANAGER","userMembership":"PRO"})", "admin");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.json_text("userRole"), "MANAGER");
    EXPECT_EQ(changed.json_text("email"), "tech@users.kelmo.test");
    // Signed in before the deletion, so that the last use of this token shows that deleting the
    // account also ends its session.
    auto tech_session = login("tech", "tech password").json_text("jwtToken");
    EXPECT_EQ(del("admin/users/" + std::to_string(tech) + "?confirm=true", "admin").status, 204);
    EXPECT_EQ(send_request(port(), "GET", "/api/v1/users/me", "", tech_session).status, 401);
    auto names = get("admin/users", "admin").json();
    EXPECT_EQ(items(names).size(), 4u);
}

TEST_F(AdminTest, CalibrationUploadsRegisterTheDeviceAndOneVersionIsActive) {
    const std::string first_file = R"({"sensitivity":[1,2,3]})";
    auto first = upload("SN-42", {{"file", "cal-1.json", first_file},
                                  {"calibrationVersion", "", "v1"},
                                  {"activate", "", "true"},
                                  {"deviceModel", "", "Infineon18"},
                                  {"ownerUsername", "", "operator"}});
    ASSERT_EQ(first.status, 201) << first.body;
    auto v1 = first.json();
    EXPECT_EQ(text_of(v1, "checksum"), sha256_hex(first_file));
    EXPECT_EQ(text_of(v1, "status"), "AVAILABLE");
    EXPECT_EQ(text_of(v1, "filePath"), "calibrations/SN-42/v1/cal-1.json");
    EXPECT_EQ(id_of(v1, "size"), static_cast<std::int64_t>(first_file.size()));
    auto second = upload(
        "SN-42", {{"file", "cal-2.json", "{}"}, {"calibrationVersion", "", "v2"}, {"activate", "", "false"}});
    ASSERT_EQ(second.status, 201);
    EXPECT_EQ(second.json_text("status"), "INACTIVE");
    // A version may exist once per device; this second v1 is refused and adds nothing, as the list
    // of two below confirms.
    EXPECT_EQ(upload("SN-42", {{"file", "x.json", "{}"}, {"calibrationVersion", "", "v1"}}).status, 409);
    EXPECT_EQ(upload("SN-42", {{"calibrationVersion", "", "v3"}}).json_text("details"),
              "The parts file and calibrationVersion are required.");

    auto v2_id = std::to_string(id_of(second.json(), "calibrationId"));
    EXPECT_EQ(
        patch("admin/devices/SN-42/calibrations/" + v2_id + "/activate", "", "admin").json_text("status"),
        "AVAILABLE");
    auto listed = get("admin/devices/SN-42/calibrations", "admin").json();
    ASSERT_EQ(items(listed).size(), 2u);
    // Activating v2 switched v1 off, which had been AVAILABLE, so one version is active at a time.
    EXPECT_EQ(text_of(items(listed)[0], "status"), "INACTIVE");
    // The id is a real one, but it belongs to SN-42; under another serial it is not found, so an
    // id alone is not enough.
    EXPECT_EQ(patch("admin/devices/OTHER/calibrations/" + v2_id + "/activate", "", "admin").status, 404);

    // The array is copied here; a reference would point into the reply's temporary value, which is
    // gone after this statement.
    auto device = items(get("admin/devices?query=infineon", "admin").json());
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(text_of(device[0], "activeCalibrationVersion"), "v2");
    EXPECT_EQ(text_of(device[0], "ownerUsername"), "operator");
    // Upper and lower case do not matter, and a part of the text is enough. The rows hit the
    // serial, a version and the owner; V1 matches although v2 is the active version by now.
    // Without a query the device is listed too.
    const std::pair<const char*, std::size_t> searches[] = {{"admin/devices?query=sn-4", 1},
                                                            {"admin/devices?query=V1", 1},
                                                            {"admin/devices?query=OPER", 1},
                                                            {"admin/devices?query=nothing", 0},
                                                            {"admin/devices", 1}};
    for (auto [path, count] : searches) EXPECT_EQ(items(get(path, "admin").json()).size(), count) << path;

    EXPECT_EQ(
        patch("admin/devices/SN-42/calibrations/" + v2_id + "/deactivate", "", "admin").json_text("status"),
        "INACTIVE");
    auto after = items(get("admin/devices", "admin").json());
    ASSERT_EQ(after.size(), 1u);
    // No other version takes over when the active one is switched off: the member stays in the
    // record as null.
    EXPECT_TRUE(after[0].find("activeCalibrationVersion")->is_null());
}

}  // namespace
}  // namespace kelmo::service::testing
