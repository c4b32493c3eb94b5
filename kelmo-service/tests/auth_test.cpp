#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace kelmo::service::testing {
namespace {

std::string text_of(const json::Value& value, std::string_view member) {
    const auto* found = value.find(member);
    return found && found->as_string() ? *found->as_string() : "";
}

TEST_F(ServiceTest, SignInAnswersTheUserRecordWithItsSessionToken) {
    auto reply = login("operator", password("operator"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto user = reply.json();
    EXPECT_EQ(text_of(user, "username"), "operator");
    EXPECT_EQ(text_of(user, "userRole"), "OPERATOR");
    EXPECT_EQ(text_of(user, "email"), "operator@users.kelmo.test");
    EXPECT_EQ(text_of(user, "userMembership"), "BASIC");
    EXPECT_EQ(text_of(user, "jwtToken").size(), 64u);
    EXPECT_EQ(user.find("password"), nullptr);

    auto me = send_request(port(), "GET", "/api/v1/users/me", "", text_of(user, "jwtToken"));
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json_text("username"), "operator");
    EXPECT_EQ(me.json().find("jwtToken"), nullptr);
}

TEST_F(ServiceTest, WrongCredentialsAndTokensAreRefused) {
    struct Case {
        const char* what;
        Reply reply;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"wrong password", login("operator", "operator-pass"), 401, "Invalid username or password"},
        {"unknown user", login("nobody", "whatever-pass"), 401, "Invalid username or password"},
        {"no token", send_request(port(), "GET", "/api/v1/users/me"), 401, "Authentication required"},
        {"unknown token", send_request(port(), "GET", "/api/v1/users/me", "", std::string(64, 'a')), 401,
         "Authentication required"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
        EXPECT_EQ(c.reply.json_text("message"), c.message) << c.what;
        auto status = c.reply.json().find("status");
        ASSERT_NE(status, nullptr) << c.what;
        EXPECT_EQ(status->as_number()->u, static_cast<std::uint64_t>(c.status)) << c.what;
    }
}

}  // namespace
}  // namespace kelmo::service::testing
