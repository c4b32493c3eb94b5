#pragma once
// What a route handler works with: the request, the database, the clock, the service's folder, and the
// checks of who is calling.
//
//     auto caller = TRY(require_session(ctx));                       // any signed-in user, else 401
//     auto admin = TRY(require_role(ctx, {Role::Admin}));            // 403 "Access denied" for the others
//
// A missing or unknown bearer token answers 401 "Authentication required", an expired one 401 "Session
// expired".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "kelmo/core/clock.hpp"
#include "kelmo/core/json.hpp"
#include "kelmo/core/time.hpp"
#include "kelmo/service/answer.hpp"
#include "kelmo/service/db.hpp"
#include "kelmo/service/request.hpp"

namespace kelmo::service {

enum class Role { User, Operator, Manager, Admin };
KELMO_JSON_ENUM(Role, "Role", {Role::User, "USER"}, {Role::Operator, "OPERATOR"}, {Role::Manager, "MANAGER"},
                {Role::Admin, "ADMIN"});

std::string_view role_text(Role role);
std::optional<Role> parse_role(std::string_view text);

struct Caller {
    std::int64_t user_id = 0;
    std::string username;
    Role role = Role::User;
    // The stored hash of the session token the request came with (logout ends that one).
    std::string session_hash;
};

// The lifetimes of what the service hands out.
struct Lifetimes {
    std::chrono::milliseconds session{std::chrono::hours(1)};
    std::chrono::milliseconds refresh{std::chrono::hours(24 * 30)};
    std::chrono::milliseconds password_reset{std::chrono::hours(1)};
};

// What lives as long as the service, shared by every request.
struct ServiceState {
    Db& db;
    Clock& clock;
    // The service's folder (0700): the database, the uploaded files, the mail outbox, the password file.
    std::filesystem::path folder;
    Lifetimes lifetimes;
};

struct Context {
    ServiceState& service;
    const Request& request;

    Db& db() const { return service.db; }
    Clock& clock() const { return service.clock; }
    const std::filesystem::path& folder() const { return service.folder; }
    // The wall-clock time now, in milliseconds since the epoch and as RFC 3339 text ("...Z", milliseconds).
    std::int64_t now_ms() const;
    std::string now_text() const;
};

// The caller of a bearer token at `now_ms`, or the 401 refusal. Event streams call it again while they run,
// so that they end when the session does.
Checked<Caller> session_of(Db& db, std::string_view token, std::int64_t now_ms);

Checked<Caller> require_session(const Context& ctx);
Checked<Caller> require_role(const Context& ctx, std::initializer_list<Role> roles);

// RFC 3339 text of a time in milliseconds since the epoch ("2026-05-16T09:00:00.000Z").
std::string time_text(std::int64_t unix_ms);

}  // namespace kelmo::service
