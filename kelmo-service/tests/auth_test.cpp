/*
 * Checks sign-in and what follows from it: sessions, desktop refresh tokens, the password reset,
 * the first administrator's password, expiry and the blocking of repeated wrong passwords. Tokens
 * from one reply go into later requests, so the order of calls within a test matters. The clock
 * tests build their own in-process service, whose clock they move by hand instead of waiting. The
 * last two tests send sign-ins from many threads and accept a range of answers within limits,
 * since the order in which the threads arrive is not fixed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "secrets.hpp"
#include "service_fixture.hpp"

namespace kelmo::service::testing {
namespace {

using namespace std::chrono_literals;

std::string text_of(const json::Value& value, std::string_view member) {
    const auto* found = value.find(member);
    return found && found->as_string() ? *found->as_string() : "";
}

// Takes the closing brace off the sign-in body and appends the device members, so the text from
// credentials() must end in that brace. Nothing is escaped here: a device with a quote in it would
// break the JSON.
std::string desktop_credentials(std::string_view who, std::string_view password, std::string_view device) {
    auto body = credentials(who, password);
    body.pop_back();
    return body + R"(,"deviceId":")" + std::string(device) + R"(","deviceName":"Lab PC"})";
}

std::string refresh_body(std::string_view token, std::string_view device) {
    return R"({"refreshToken":")" + std::string(token) + R"(","deviceId":")" + std::string(device) + R"("})";
}

std::vector<std::string> outbox_lines(const std::filesystem::path& folder) {
    return test_support::read_lines(folder / "outbox.jsonl");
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
    // The requests are sent while this table is built, so they have all run before the first
    // check. A wrong password and an unknown name get the same message, which keeps the answer
    // from telling which names exist. The token of 64 letters has the length of a real one.
    const Case cases[] = {
        {"wrong password", login("operator", "operator-pass"), 401, "Invalid username or password"},
        {"unknown user", login("nobody", "whatever-pass"), 401, "Invalid username or password"},
        {"no token", send_request(port(), "GET", "/api/v1/users/me"), 401, "Authentication required"},
        {"unknown token", send_request(port(), "GET", "/api/v1/users/me", "", std::string(64, 'a')), 401,
         "Authentication required"},
        {"not JSON", send_request(port(), "POST", "/api/v1/auth/login", "{user"), 400, "Bad request"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
        EXPECT_EQ(c.reply.json_text("message"), c.message) << c.what;
        auto status = c.reply.json().find("status");
        ASSERT_NE(status, nullptr) << c.what;
        EXPECT_EQ(status->as_number()->u, static_cast<std::uint64_t>(c.status)) << c.what;
    }
}

TEST_F(ServiceTest, DesktopRefreshTokensTurnOverAndStayWithTheirDevice) {
    auto no_device = post("auth/desktop-login", credentials("operator", password("operator")));
    EXPECT_EQ(no_device.status, 400);
    EXPECT_EQ(no_device.json_text("details"), "deviceId is required");

    auto first = post("auth/desktop-login", desktop_credentials("operator", password("operator"), "lab-1"));
    ASSERT_EQ(first.status, 200) << first.body;
    auto first_token = first.json_text("refreshToken");
    EXPECT_EQ(first_token.size(), 64u);
    EXPECT_FALSE(first.json_text("trustedUntil").empty());
    EXPECT_EQ(text_of(*first.json().find("user"), "username"), "operator");

    // The refusal does not use the token up: the next request sends the same one from the right
    // device and gets its successor.
    auto other_device = post("auth/desktop-refresh", refresh_body(first_token, "lab-2"));
    EXPECT_EQ(other_device.status, 401);
    EXPECT_EQ(other_device.json_text("message"), "Refresh token belongs to another device");

    auto second = post("auth/desktop-refresh", refresh_body(first_token, "lab-1"));
    ASSERT_EQ(second.status, 200) << second.body;
    auto second_token = second.json_text("refreshToken");
    EXPECT_NE(second_token, first_token);
    auto session = text_of(*second.json().find("user"), "jwtToken");
    EXPECT_EQ(send_request(port(), "GET", "/api/v1/users/me", "", session).status, 200);

    // A refresh token works once. Presenting the old one again is refused but leaves the newer one
    // valid, as the last line shows.
    auto reused = post("auth/desktop-refresh", refresh_body(first_token, "lab-1"));
    EXPECT_EQ(reused.status, 401);
    EXPECT_EQ(reused.json_text("message"), "Refresh token is not valid");
    EXPECT_EQ(post("auth/desktop-refresh", refresh_body(second_token, "lab-1")).status, 200);
}

TEST_F(ServiceTest, LogoutEndsOnlyThatSession) {
    auto other = login("operator", password("operator")).json_text("jwtToken");
    EXPECT_EQ(post("auth/logout", "", "operator").status, 204);
    EXPECT_EQ(get("users/me", "operator").json_text("message"), "Authentication required");
    EXPECT_EQ(send_request(port(), "GET", "/api/v1/users/me", "", other).status, 200);
}

TEST_F(ServiceTest, PasswordResetMailsALinkThatWorksOnce) {
    auto blank = post("auth/password-reset/request", R"({"identifier":"  "})");
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(blank.json_text("details"), "Enter your username or email.");
    // An unknown name gets 200 and the same message as a real one, compared below; only the empty
    // outbox shows the difference.
    auto unknown = post("auth/password-reset/request", R"({"identifier":"nobody"})");
    EXPECT_EQ(unknown.status, 200);
    EXPECT_TRUE(outbox_lines(folder()).empty());

    auto sent = post("auth/password-reset/request", R"({"identifier":"Viewer@users.kelmo.test"})");
    EXPECT_EQ(sent.status, 200);
    EXPECT_EQ(sent.json_text("message"), unknown.json_text("message"));
    auto lines = outbox_lines(folder());
    ASSERT_EQ(lines.size(), 1u);
    auto mail = json::parse(lines[0]).value();
    EXPECT_EQ(text_of(mail, "to"), "viewer@users.kelmo.test");
    EXPECT_EQ(text_of(mail, "username"), "viewer");
    auto reset_token = text_of(mail, "token");
    EXPECT_EQ(text_of(mail, "link"), "/password-reset?token=" + reset_token);
    struct stat info {};
    ASSERT_EQ(::stat((folder() / "outbox.jsonl").c_str(), &info), 0);
    // The mail holds a working token, so only the owner of the file may read or write it. The mask
    // leaves out the file type bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto confirm = [&](std::string_view token, std::string_view password) {
        return post(
            "auth/password-reset/confirm",
            R"({"token":")" + std::string(token) + R"(","newPassword":")" + std::string(password) + R"("})");
    };
    // Kept from before the reset, to show at the end that a new password also ends a session
    // already open.
    const std::string old_session = token("viewer");
    // The refused passwords do not use the token up, since the same one succeeds further down.
    // Seven characters are one below the limit of 8.
    auto short_one = confirm(reset_token, "seven77");
    EXPECT_EQ(short_one.status, 400);
    EXPECT_EQ(short_one.json_text("details"), "The new password must have at least 8 characters.");
    EXPECT_EQ(confirm("not-a-token", "long enough").json_text("details"),
              "The reset link is invalid or has expired.");
    EXPECT_EQ(confirm(reset_token, "ünïcödé").status, 400) << "seven characters in more bytes";
    EXPECT_EQ(confirm(reset_token, "a new password").status, 200);
    EXPECT_EQ(confirm(reset_token, "another password").json_text("details"),
              "The reset link is invalid or has expired.");

    EXPECT_EQ(login("viewer", password("viewer")).status, 401);
    EXPECT_EQ(login("viewer", "a new password").status, 200);
    EXPECT_EQ(send_request(port(), "GET", "/api/v1/users/me", "", old_session).status, 401);
}

TEST_F(ServiceTest, FirstStartWritesTheAdministratorsPasswordOnceAndPrivately) {
    struct stat info {};
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder() / "admin-password.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(password("admin").size(), 20u);
    auto admin = login("admin", password("admin"));
    ASSERT_EQ(admin.status, 200);
    EXPECT_EQ(admin.json_text("userRole"), "ADMIN");

    // A second start must keep the password of the first one, and the old password still signs in.
    restart();
    EXPECT_EQ(admin_password(folder()), password("admin"));
    EXPECT_EQ(login("admin", password("admin")).status, 200);
    EXPECT_NE(add_user(folder(), "extra", "OPERATOR"), password("admin"));
}

TEST(ServiceClock, SessionsAndRefreshTokensExpireAfterTheirLifetimes) {
    InProcessService service;
    auto session = service.sign_in("operator");
    auto desktop = send_request(service.port(), "POST", "/api/v1/auth/desktop-login",
                                desktop_credentials("operator", service.password("operator"), "lab-1"));
    auto refresh = desktop.json_text("refreshToken");
    // One millisecond short of the hour the session still works. The next step reaches the hour
    // exactly and it is expired, so the limit itself no longer counts as valid, and the use in
    // between did not extend it.
    service.clock().advance(1h - 1ms);
    EXPECT_EQ(send_request(service.port(), "GET", "/api/v1/users/me", "", session).status, 200);
    service.clock().advance(1ms);
    auto expired = send_request(service.port(), "GET", "/api/v1/users/me", "", session);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.json_text("message"), "Session expired");
    // Together with the hour already passed this makes exactly 30 days since the desktop sign-in,
    // and at that moment the refresh token is already refused.
    service.clock().advance(24h * 30 - 1h);
    auto late =
        send_request(service.port(), "POST", "/api/v1/auth/desktop-refresh", refresh_body(refresh, "lab-1"));
    EXPECT_EQ(late.status, 401);
    EXPECT_EQ(late.json_text("message"), "Refresh token is not valid");
}

TEST(ServiceClock, RepeatedWrongPasswordsBlockTheNameForAGrowingWhile) {
    InProcessService service;
    auto attempt = [&](std::string_view who, std::string_view password) {
        return send_request(service.port(), "POST", "/api/v1/auth/login", credentials(who, password));
    };
    // Five failures start the block. They are made as "Operator" and the block is then met as
    // "operator", so the count ignores case.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("Operator", "wrong").status, 401) << i;
    // Even the right password is refused while the block lasts, and that refusal does not lengthen
    // it: one second later the next attempt is checked again.
    auto blocked = attempt("operator", service.password("operator"));
    EXPECT_EQ(blocked.status, 429);
    EXPECT_EQ(blocked.json_text("message"), "Too many failed sign-ins");
    EXPECT_EQ(blocked.json_text("details"), "Try again in 1 s.");
    EXPECT_EQ(attempt("viewer", service.password("viewer")).status, 200) << "other names are not blocked";
    EXPECT_EQ(attempt("ghost", "x").status, 401);

    service.clock().advance(1s);
    // The sixth failure in a row doubles the wait from 1 s to 2 s.
    EXPECT_EQ(attempt("operator", "wrong").status, 401);
    EXPECT_EQ(attempt("operator", service.password("operator")).json_text("details"), "Try again in 2 s.");
    service.clock().advance(2s);
    EXPECT_EQ(attempt("operator", service.password("operator")).status, 200);
    // Had the count been kept, this seventh failure would block the name again and the next
    // sign-in would get 429.
    EXPECT_EQ(attempt("operator", "wrong").status, 401) << "a right password clears the count";
    EXPECT_EQ(attempt("operator", service.password("operator")).status, 200);
}

// Sign-ins sent together, over real connections: the statuses they were answered with.
std::map<int, int> sign_in_together(int port, int count, const std::function<std::string(int)>& name_of) {
    std::mutex mutex;
    std::map<int, int> statuses;
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it; the rest may be taken
    // by reference, as the threads are joined before the function returns. name_of is called from
    // several threads at once.
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            auto reply =
                send_request(port, "POST", "/api/v1/auth/login", credentials(name_of(i), "wrong password"));
            // Locked only once the reply is there; holding the lock during the request would send
            // the sign-ins one by one.
            std::lock_guard lock(mutex);
            ++statuses[reply.status];
        });
    for (auto& t : threads) t.join();
    return statuses;
}

TEST(SignInsAtOnce, WrongPasswordsForOneNameSentTogetherAreCheckedNoMoreThanFiveTimes) {
    InProcessService service;
    auto statuses = sign_in_together(service.port(), 30, [](int) { return "operator"; });
    EXPECT_GE(statuses[401], 1);
    EXPECT_LE(statuses[401], 5) << "each one checked is a failure the others must see";
    EXPECT_EQ(statuses[401] + statuses[429] + statuses[503], 30);
    // Fewer than five checks may have failed, as some requests can end in 503, and then the name
    // is not blocked. The clock is not moved, so a block reached above still holds here.
    EXPECT_EQ(send_request(service.port(), "POST", "/api/v1/auth/login",
                           credentials("operator", service.password("operator")))
                  .status,
              statuses[401] == 5 ? 429 : 200);
}

TEST(SignInsAtOnce, AtMostTwoPasswordChecksRunAtOnceAndTheRestWaitOrAreRefused) {
    InProcessService service;
    // Thirty different names with one failure each stay far below the five of a block, so 429
    // cannot be the answer and whatever is turned away must be a 503.
    auto statuses = sign_in_together(service.port(), 30, [](int i) { return "nobody-" + std::to_string(i); });
    EXPECT_GE(statuses[401], 1);
    EXPECT_EQ(statuses[401] + statuses[503], 30) << "no other answer";
    // The statuses could add up to 30 with no limit at all, so the peak number of checks at once
    // is compared as well.
    EXPECT_LE(most_argon2_at_once(), 2u);
}

}  // namespace
}  // namespace kelmo::service::testing
