#pragma once
// The service's accounts: users with a role and a membership, their argon2id password hashes, sessions,
// refresh tokens per device and password-reset tokens (all stored hashed). There is no built-in password:
// the first start creates the administrator `admin` with a random password written once to
// `admin-password.txt` (0600) in the service's folder; `kelmo-service add-user NAME ROLE` adds others.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelmo/core/json.hpp"
#include "kelmo/service/context.hpp"
#include "kelmo/service/db.hpp"

namespace kelmo::service {

// A user as the service sends it (never the password).
struct UserRecord {
    std::int64_t id = 0;
    std::string username;
    std::string email;
    Role user_role = Role::User;
    std::string user_membership = "BASIC";
    std::string created_at;
};
KELMO_JSON_RECORD(UserRecord, "UserRecord", field("id", &UserRecord::id),
                  field("username", &UserRecord::username), field("email", &UserRecord::email),
                  field("userRole", &UserRecord::user_role),
                  field("userMembership", &UserRecord::user_membership),
                  field("createdAt", &UserRecord::created_at));

inline constexpr std::string_view kFirstAdminName = "admin";

// A new database beside the password file of an earlier one would get an administrator whose password
// nobody has: refused, naming the file, before any table is made.
Status check_no_stale_admin_password(const std::filesystem::path& folder);

// On a service without users: creates `admin` (ADMIN) and writes its password to the password file.
Status ensure_first_admin(ServiceState& service);

// The columns `kUserColumns` lists, read from `row` starting at `first`.
inline constexpr const char* kUserColumns = "id, username, email, user_role, user_membership, created_at";
UserRecord read_user(const Statement& row, int first = 0);

// The one rule every way of setting a password follows: at least 8 characters. The reason `what` ("The new
// password") is refused, or nothing when it may be set.
std::optional<std::string> password_refusal(std::string_view password, std::string_view what);

// A user by name or e-mail (letter case aside), or by id.
Result<std::optional<UserRecord>> find_user(Connection& sql, std::string_view name_or_email);
Result<std::optional<UserRecord>> find_user_by_id(Connection& sql, std::int64_t id);

struct NewUser {
    std::string username;
    std::string password_hash;  // from hash_password, made before the transaction (it takes a while)
    Role role = Role::User;
    std::optional<std::string> email;  // blank: "<username>@users.kelmo.test"
    std::string membership = "BASIC";
};
// Adds a user; 409 "Conflict" when the name or e-mail is taken.
Checked<UserRecord> add_user(Connection& sql, const NewUser& user, std::string_view created_at);

// Adds a user with a fresh random password from the command line; gives the password (shown once).
Result<std::string> add_user_with_new_password(ServiceState& service, std::string_view username, Role role);

}  // namespace kelmo::service
