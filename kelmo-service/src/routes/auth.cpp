// Signing in and out: sessions for the page, refresh tokens per device for the desktop, password resets by
// a mail written to the service folder's outbox.
//
// Repeated wrong passwords are slowed per name (letter case aside, whether or not the user exists): after
// five in a row every further attempt with that name is refused with 429 for 1 s, and each further wrong
// password doubles the wait, up to 5 minutes. A right password clears the count.

#include <fmt/format.h>
#include <algorithm>

#include "kelmo/core/ascii.hpp"
#include "kelmo/service/accounts.hpp"
#include "kelmo/service/folder.hpp"
#include "private_file.hpp"
#include "routes/routes.hpp"
#include "secrets.hpp"

namespace kelmo::service {
namespace {

// The fifth recorded failure already sets a block; the four before it store 0 as the end of the
// block, which is in the past for any clock reading.
constexpr std::int64_t kFailuresBeforeSlowing = 5;
// The doubling reaches this limit of 300000 ms at the 14th failure in a row: the 13th gives 256000
// ms, and the 14th would give 512000.
constexpr std::int64_t kLongestBlockMs = 5 * 60 * 1000;
// A sign-in's body is a few hundred bytes: no client needs more, and none may make the service hold more
// before anybody has signed in.
constexpr std::size_t kMaxAuthBody = 8 * 1024;

// Read by both sign-ins; the page's login ignores the two device fields. The optionals keep a
// missing member apart from an empty one, which check_password needs for the password.
struct LoginBody {
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> device_id;
    std::optional<std::string> device_name;
};
KELMO_JSON_RECORD(LoginBody, "LoginBody", field("username", &LoginBody::username),
                  field("password", &LoginBody::password), field("deviceId", &LoginBody::device_id),
                  field("deviceName", &LoginBody::device_name));

struct RefreshBody {
    std::optional<std::string> refresh_token;
    std::optional<std::string> device_id;
};
KELMO_JSON_RECORD(RefreshBody, "RefreshBody", field("refreshToken", &RefreshBody::refresh_token),
                  field("deviceId", &RefreshBody::device_id));

struct ResetRequestBody {
    std::optional<std::string> identifier;
};
KELMO_JSON_RECORD(ResetRequestBody, "ResetRequestBody", field("identifier", &ResetRequestBody::identifier));

struct ResetConfirmBody {
    std::optional<std::string> token;
    std::optional<std::string> new_password;
};
KELMO_JSON_RECORD(ResetConfirmBody, "ResetConfirmBody", field("token", &ResetConfirmBody::token),
                  field("newPassword", &ResetConfirmBody::new_password));

// The user record with its session token.
struct SignedInUser {
    std::int64_t id = 0;
    std::string username;
    std::string email;
    Role user_role = Role::User;
    std::string user_membership;
    std::string created_at;
    // The plain token from open_session. The sessions table holds just its hash, so this answer is
    // the one chance to hand it to the client.
    std::string jwt_token;
};
KELMO_JSON_RECORD(SignedInUser, "SignedInUser", field("id", &SignedInUser::id),
                  field("username", &SignedInUser::username), field("email", &SignedInUser::email),
                  field("userRole", &SignedInUser::user_role),
                  field("userMembership", &SignedInUser::user_membership),
                  field("createdAt", &SignedInUser::created_at), field("jwtToken", &SignedInUser::jwt_token));

struct DesktopSession {
    SignedInUser user;
    std::string refresh_token;
    // When the refresh token expires, as text; the session inside `user` has a lifetime of its
    // own.
    std::string trusted_until;
};
KELMO_JSON_RECORD(DesktopSession, "DesktopSession", field("user", &DesktopSession::user),
                  field("refreshToken", &DesktopSession::refresh_token),
                  field("trustedUntil", &DesktopSession::trusted_until));

struct ServiceMessage {
    std::string message;
};
KELMO_JSON_RECORD(ServiceMessage, "ServiceMessage", field("message", &ServiceMessage::message));

// Coarser std::chrono durations convert to milliseconds implicitly and without loss, so a lifetime
// of 2 min comes out as 120000, ready to be added to now_ms.
std::int64_t millis(std::chrono::milliseconds d) {
    return d.count();
}

// The key under which failures are counted: " Lab1 " and "lab1" both become "lab1" and share one
// count. Reading, recording and clearing must all use this form, or a right password would leave
// the count standing.
std::string failure_key(std::string_view identifier) {
    return ascii_lower(trim_ascii_space(identifier));
}

// A hash of a password nobody has: names without a user take as long to refuse as names with one. Made in
// the place of the first sign-in that needs it.
const std::string& decoy_hash(Argon2Place& place) {
    // A local static is initialised once even when several threads arrive together. Later calls
    // reuse the hash and leave their own place unused here.
    static const std::string hash = place.hash(new_token()).value_or("");
    return hash;
}

// The end of the block on this key, or nothing when the key has no row or its time has come. A
// block ends at its exact millisecond, since an end equal to now no longer counts.
Result<std::optional<std::int64_t>> blocked_until(Connection& sql, std::string_view key,
                                                  std::int64_t now_ms) {
    auto row = TRY(sql.query(
        "SELECT blocked_until_ms AS blocked_until_ms FROM login_failures WHERE identifier = ?", key));
    if (!TRY(row.next()) || row.integer("blocked_until_ms") <= now_ms) return std::nullopt;
    return row.integer("blocked_until_ms");
}

// Reads the count and writes it back one higher, so it must run inside the caller's transaction:
// two attempts interleaved between the read and the write would count as one. The count outlives
// the block, so a wrong password after the wait goes on doubling from where it stood.
Status record_failure(Connection& sql, std::string_view key, std::int64_t now_ms) {
    auto row = TRY(sql.query("SELECT failures AS failures FROM login_failures WHERE identifier = ?", key));
    std::int64_t failures = TRY(row.next()) ? row.integer("failures") + 1 : 1;
    std::int64_t until = 0;
    if (failures >= kFailuresBeforeSlowing) {
        // Failure 5 gives 0 doublings and 1000 ms, failure 6 gives 2000 ms, failure 7 gives 4000
        // ms. The bound of 20 keeps the shift within 64 bits however high the count climbs; the
        // limit on the wait is applied after the shift and could not prevent an overflow.
        auto doublings = std::min<std::int64_t>(failures - kFailuresBeforeSlowing, 20);
        until = now_ms + std::min<std::int64_t>(1000ll << doublings, kLongestBlockMs);
    }
    // One statement serves a new name and a known one: ?2 and ?3 are used again in the update
    // part, so both ways store the same values.
    TRY(
        sql.run("INSERT INTO login_failures (identifier, failures, blocked_until_ms) VALUES (?1, ?2, ?3) "
                "ON CONFLICT (identifier) DO UPDATE SET failures = ?2, blocked_until_ms = ?3",
                key, failures, until));
    return {};
}

// The user whose name (or e-mail) and password these are.
Checked<UserRecord> check_password(const Context& ctx, const LoginBody& body) {
    // A missing name is treated as an empty one and counted under the empty key, like any other
    // name.
    auto identifier = body.username.value_or("");
    auto key = failure_key(identifier);
    // Taken first: a sign-in refused because too many checks wait already counts as no attempt.
    auto place = TRY(Argon2Place::take());
    // Read after the place is taken, so that time spent getting the place does not make the block
    // look longer than it is.
    auto now = ctx.now_ms();
    struct Stored {
        std::optional<UserRecord> user;
        std::string hash;
    };
    // First of two transactions: look at the block, count the attempt, fetch the stored hash. A
    // blocked attempt leaves before record_failure and therefore does not lengthen its own wait.
    auto stored = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<Stored> {
        // The wait is rounded up to whole seconds: 1 ms left is told as 1 s, 1001 ms as 2 s, so
        // the client is never told 0 s.
        if (auto until = TRY(blocked_until(sql, key, now)))
            return refuse(429, "Too many failed sign-ins",
                          fmt::format("Try again in {} s.", (*until - now + 999) / 1000));
        // Counted as failed in the same step that looked at the block, before the slow check: attempts that
        // come together each see the ones before them, so no more of them are checked than one after another
        // would be. A right password takes the count back.
        TRY(record_failure(sql, key, now));
        auto user = TRY(find_user(sql, trim_ascii_space(identifier)));
        // An empty Stored instead of a refusal: the decoy check still has to run, and the caller
        // then gets the same 401 as for a wrong password.
        if (!user) return Stored{};
        auto row = TRY(sql.query("SELECT password_hash AS password_hash FROM users WHERE id = ?", user->id));
        // Steps onto the row. The user was found in this same transaction, so the row is taken to
        // be there.
        TRY(row.next());
        return Stored{user, row.text("password_hash")};
    }));
    // The slow check runs outside the database's lock.
    bool right = place.matches(stored.user ? stored.hash : decoy_hash(place), body.password.value_or(""));
    // A missing password was checked as an empty one to keep the work the same, but is refused
    // here whatever the check said. All three cases share one text, which does not tell whether
    // the name exists.
    if (!stored.user || !body.password || !right) return refuse(401, "Invalid username or password");
    // A transaction of its own, because the first had to end before the slow check. It removes the
    // whole row, not just this attempt's share, so the next wrong password starts again at 1.
    TRY(ctx.db().transaction([&](Connection& sql) -> Status {
        TRY(sql.run("DELETE FROM login_failures WHERE identifier = ?", key));
        return {};
    }));
    return *stored.user;
}

// Opens a session and returns its plain token, of which the table keeps the hash. It starts no
// transaction itself; desktop_session relies on that to store session and refresh token in one
// step.
Result<std::string> open_session(Connection& sql, const Context& ctx, std::int64_t user_id) {
    auto now = ctx.now_ms();
    // Expired sessions of all users are swept out here, whenever somebody signs in or refreshes.
    TRY(sql.run("DELETE FROM sessions WHERE expires_at_ms <= ?", now));
    auto token = new_token();
    TRY(sql.run("INSERT INTO sessions (token_hash, user_id, expires_at_ms) VALUES (?, ?, ?)",
                token_hash(token), user_id, now + millis(ctx.service.lifetimes.session)));
    return token;
}

SignedInUser signed_in(const UserRecord& user, std::string token) {
    // Filled by position, so the order must follow the fields of SignedInUser: two swapped strings
    // would still compile.
    return {user.id,         user.username,   user.email, user.user_role, user.user_membership,
            user.created_at, std::move(token)};
}

// Opens a session and stores a refresh token bound to the device, both in the caller's
// transaction. Sign-in and refresh share it, so both answer with the same record and a full new
// refresh lifetime.
Result<DesktopSession> desktop_session(Connection& sql, const Context& ctx, const UserRecord& user,
                                       std::string_view device_id,
                                       const std::optional<std::string>& device_name) {
    auto now = ctx.now_ms();
    auto session = TRY(open_session(sql, ctx, user.id));
    TRY(sql.run("DELETE FROM refresh_tokens WHERE expires_at_ms <= ?", now));
    auto refresh = new_token();
    auto expires = now + millis(ctx.service.lifetimes.refresh);
    TRY(
        sql.run("INSERT INTO refresh_tokens (token_hash, user_id, device_id, device_name, expires_at_ms) "
                "VALUES (?, ?, ?, ?, ?)",
                token_hash(refresh), user.id, device_id, device_name, expires));
    return DesktopSession{signed_in(user, std::move(session)), std::move(refresh), time_text(expires)};
}

Checked<Answer> login(Context& ctx) {
    auto body = TRY(read_body<LoginBody>(ctx.request));
    auto user = TRY(check_password(ctx, body));
    // The password has been checked by now; the session is stored in a separate, short
    // transaction.
    auto token = TRY(ctx.db().transaction([&](Connection& sql) { return open_session(sql, ctx, user.id); }));
    return record_answer(200, signed_in(user, std::move(token)));
}

Checked<Answer> desktop_login(Context& ctx) {
    auto body = TRY(read_body<LoginBody>(ctx.request));
    auto user = TRY(check_password(ctx, body));
    // Looked at after the password, so a wrong password is answered with 401 even when deviceId is
    // missing as well.
    if (!body.device_id || body.device_id->empty()) return refuse(400, "Bad request", "deviceId is required");
    auto session = TRY(ctx.db().transaction(
        [&](Connection& sql) { return desktop_session(sql, ctx, user, *body.device_id, body.device_name); }));
    return record_answer(200, session);
}

// A refresh token is used once: the answer carries its successor for the same device.
Checked<Answer> desktop_refresh(Context& ctx) {
    auto body = TRY(read_body<RefreshBody>(ctx.request));
    // A missing token is hashed as an empty one to keep the query uniform; the test of
    // body.refresh_token below refuses it in any case.
    auto hash = token_hash(body.refresh_token.value_or(""));
    auto now = ctx.now_ms();
    // Lookup, removal and successor belong in one transaction: of two requests with the same
    // token, the later one finds no row and gets 401 rather than a second successor.
    auto session = TRY(ctx.db().transaction([&](Connection& sql) -> Checked<DesktopSession> {
        auto row =
            TRY(sql.query("SELECT user_id AS user_id, device_id AS device_id, device_name AS device_name, "
                          "expires_at_ms AS expires_at_ms FROM refresh_tokens "
                          "WHERE token_hash = ?",
                          hash));
        // The order of the tests matters: next() must have found a row before a column is read. A
        // token expiring exactly now is already refused.
        if (!body.refresh_token || !TRY(row.next()) || row.integer("expires_at_ms") <= now)
            return refuse(401, "Refresh token is not valid");
        // Refused before the delete, so a request naming the wrong device does not use up the
        // token.
        if (row.text("device_id") != body.device_id.value_or(""))
            return refuse(401, "Refresh token belongs to another device");
        auto user = TRY(find_user_by_id(sql, row.integer("user_id")));
        if (!user) return refuse(401, "Refresh token is not valid");
        // Device id and name come from the stored row, not from the request, so the successor
        // stays tied to the device that signed in.
        auto device_id = row.text("device_id");
        auto device_name = row.optional_text("device_name");
        TRY(sql.run("DELETE FROM refresh_tokens WHERE token_hash = ?", hash));
        return TRY(desktop_session(sql, ctx, *user, device_id, device_name));
    }));
    return record_answer(200, session);
}

// Ends the one session that sent the request; the user's other sessions and refresh tokens stay.
Checked<Answer> logout(Context& ctx) {
    auto caller = TRY(require_session(ctx));
    TRY(ctx.db().transaction([&](Connection& sql) -> Status {
        TRY(sql.run("DELETE FROM sessions WHERE token_hash = ?", caller.session_hash));
        return {};
    }));
    return no_content();
}

// Appends one mail to the outbox (0600), on disk before the answer.
Status write_mail(const std::filesystem::path& outbox, const json::Value& mail) {
    // The mail and its newline go out in a single append, so the next mail starts on a line of its
    // own.
    json::Writer writer(json::Style::Compact);
    writer.value(mail);
    return write_private_file(outbox, writer.take() + "\n", FileWrite::Append);
}

Checked<Answer> request_reset(Context& ctx) {
    auto body = TRY(read_body<ResetRequestBody>(ctx.request));
    auto identifier = std::string(trim_ascii_space(body.identifier.value_or("")));
    if (identifier.empty()) return refuse(400, "Bad request", "Enter your username or email.");
    auto now = ctx.now_ms();
    TRY(ctx.db().transaction([&](Connection& sql) -> Status {
        auto user = TRY(find_user(sql, identifier));
        // An unknown name ends the step without an error, and the answer below is then the same as
        // after a written mail.
        if (!user) return {};
        auto token = new_token();
        TRY(sql.run("DELETE FROM reset_tokens WHERE expires_at_ms <= ?", now));
        TRY(sql.run("INSERT INTO reset_tokens (token_hash, user_id, expires_at_ms) VALUES (?, ?, ?)",
                    token_hash(token), user->id, now + millis(ctx.service.lifetimes.password_reset)));
        // The mail carries the plain token, the table its hash. Writing it inside the transaction
        // makes a failed write fail the whole step instead of reporting a sent link.
        return write_mail(ctx.folder() / kOutboxFile,
                          json::Object{{"sentAt", time_text(now)},
                                       {"to", user->email},
                                       {"username", user->username},
                                       {"subject", "Reset your password"},
                                       {"token", token},
                                       {"link", "/password-reset?token=" + token}});
    }));
    return record_answer(200, ServiceMessage{"If the account exists, a reset link has been sent."});
}

Checked<Answer> confirm_reset(Context& ctx) {
    auto body = TRY(read_body<ResetConfirmBody>(ctx.request));
    // Tested before the token is looked up, so a refused password leaves the reset link usable for
    // another try. A missing password is tested as an empty one.
    if (auto refused = password_refusal(body.new_password.value_or(""), "The new password"))
        return refuse(400, "Bad request", *refused);
    // Trimmed, so that a token pasted with spaces around it still matches its stored hash.
    auto hash = token_hash(trim_ascii_space(body.token.value_or("")));
    auto now = ctx.now_ms();
    // The slow hash is made before the transaction, to keep the database free meanwhile.
    // Dereferencing new_password needs password_refusal to have turned down the empty text that
    // stands for a missing one.
    auto password_hash = TRY(hash_password(*body.new_password));
    // The bool carries nothing but success; what matters is that the password change and the
    // removal of tokens and sessions happen in one step.
    TRY(ctx.db().transaction([&](Connection& sql) -> Checked<bool> {
        auto row =
            TRY(sql.query("SELECT user_id AS user_id, expires_at_ms AS expires_at_ms FROM reset_tokens "
                          "WHERE token_hash = ?",
                          hash));
        if (!TRY(row.next()) || row.integer("expires_at_ms") <= now)
            return refuse(400, "Bad request", "The reset link is invalid or has expired.");
        auto user_id = row.integer("user_id");
        TRY(sql.run("UPDATE users SET password_hash = ? WHERE id = ?", password_hash, user_id));
        // The old password's sessions and devices end with it.
        TRY(sql.run("DELETE FROM reset_tokens WHERE user_id = ?", user_id));
        TRY(sql.run("DELETE FROM sessions WHERE user_id = ?", user_id));
        TRY(sql.run("DELETE FROM refresh_tokens WHERE user_id = ?", user_id));
        return true;
    }));
    return record_answer(200, ServiceMessage{"Your password has been changed. You can sign in now."});
}

}  // namespace

// Of these handlers logout alone asks for a session; the others answer callers who have not signed
// in, which is why the body limit is passed with each route.
void register_auth_routes(Routes& routes) {
    routes.add("POST", "auth/login", login, kMaxAuthBody);
    routes.add("POST", "auth/desktop-login", desktop_login, kMaxAuthBody);
    routes.add("POST", "auth/desktop-refresh", desktop_refresh, kMaxAuthBody);
    routes.add("POST", "auth/logout", logout, kMaxAuthBody);
    routes.add("POST", "auth/password-reset/request", request_reset, kMaxAuthBody);
    routes.add("POST", "auth/password-reset/confirm", confirm_reset, kMaxAuthBody);
}

}  // namespace kelmo::service
