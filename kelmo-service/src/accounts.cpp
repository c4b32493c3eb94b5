/*
 * Creates, looks up and checks user accounts, and gives an empty database its first administrator.
 * Functions that take a Connection work inside the caller's transaction, while the two that take
 * the whole service open their own and turn a refusal into a plain error. Generated passwords are
 * hashed before the inserting transaction opens, so that slow work does not hold the database.
 * Only the hash reaches the users table; the password itself goes to a file or back to the caller.
 */
#include "kelmo/service/accounts.hpp"

#include <fmt/format.h>

#include "kelmo/core/ascii.hpp"
#include "kelmo/core/utf8.hpp"
#include "kelmo/service/folder.hpp"
#include "private_file.hpp"
#include "secrets.hpp"

namespace kelmo::service {
namespace {

Status stale_password_file(const std::filesystem::path& file) {
    return fail(fmt::format("{} is left from an earlier database; remove it to create a new administrator",
                            file.string()));
}

// Writes the password file once: an existing file is never overwritten.
Status write_password_file(const std::filesystem::path& file, std::string_view username,
                           std::string_view password) {
    // Set by the writer when the file was already there, which tells that case apart from other
    // write failures so it gets its own message.
    bool existed = false;
    auto written =
        write_private_file(file, fmt::format("{}\n{}\n", username, password), FileWrite::CreateNew, &existed);
    if (existed) return stale_password_file(file);
    return written;
}

std::string now_text(Clock& clock) {
    return time_text(unix_millis(from_system_time(clock.system_now())));
}

}  // namespace

// A lookup that fails counts as a stale file too: when the folder cannot be examined, the absence
// of an old password is not proven.
Status check_no_stale_admin_password(const std::filesystem::path& folder) {
    const auto file = folder / kAdminPasswordFile;
    std::error_code error;
    if (std::filesystem::exists(file, error) || error) return stale_password_file(file);
    return {};
}

// Empty means accepted. Characters are counted rather than bytes, so seven two-byte letters (14
// bytes) are refused and eight of them pass.
std::optional<std::string> password_refusal(std::string_view password, std::string_view what) {
    constexpr std::size_t kShortest = 8;
    if (utf8_character_count(password) >= kShortest) return std::nullopt;
    return fmt::format("{} must have at least {} characters.", what, kShortest);
}

// Reads six neighbouring columns starting at `first`, so kUserColumns must keep this order. With
// `first` at 2 the e-mail comes from column 4. A role text that does not parse becomes User, so it
// grants no administrator rights.
UserRecord read_user(const Statement& row, int first) {
    UserRecord user;
    user.id = row.integer(first);
    user.username = row.text(first + 1);
    user.email = row.text(first + 2);
    user.user_role = parse_role(row.text(first + 3)).value_or(Role::User);
    user.user_membership = row.text(first + 4);
    user.created_at = row.text(first + 5);
    return user;
}

// One bound value is compared with both columns, so a name also finds the account that has it as
// its e-mail.
Result<std::optional<UserRecord>> find_user(Connection& sql, std::string_view name_or_email) {
    auto row = TRY(sql.query(
        fmt::format("SELECT {} FROM users WHERE username = ?1 OR email = ?1", kUserColumns), name_or_email));
    if (!TRY(row.next())) return std::nullopt;
    return read_user(row);
}

Result<std::optional<UserRecord>> find_user_by_id(Connection& sql, std::int64_t id) {
    auto row = TRY(sql.query(fmt::format("SELECT {} FROM users WHERE id = ?", kUserColumns), id));
    if (!TRY(row.next())) return std::nullopt;
    return read_user(row);
}

// The lookups and the insert must share the caller's transaction, or another writer could take the
// name in between. Since find_user matches both columns, a new username may not equal an existing
// e-mail either, nor a new e-mail an existing username.
Checked<UserRecord> add_user(Connection& sql, const NewUser& user, std::string_view created_at) {
    if (TRY(find_user(sql, user.username)))
        return refuse(409, "Conflict", fmt::format("User '{}' already exists.", user.username));
    std::string email = user.email && !trim_ascii_space(*user.email).empty()
                            ? std::string(trim_ascii_space(*user.email))
                            : user.username + "@users.kelmo.test";
    if (TRY(find_user(sql, email)))
        return refuse(409, "Conflict", fmt::format("The e-mail '{}' belongs to another user.", email));
    TRY(
        sql.run("INSERT INTO users (username, email, password_hash, user_role, user_membership, created_at) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                user.username, email, user.password_hash, role_text(user.role), user.membership, created_at));
    return UserRecord{sql.last_insert_id(), user.username,          email, user.role,
                      user.membership,      std::string(created_at)};
}

// Hashing happens between the two transactions. Should another process create the same
// administrator meanwhile, add_user answers with a conflict and this call fails without touching
// the password file.
Status ensure_first_admin(ServiceState& service) {
    bool empty = TRY(service.db.transaction([&](Connection& sql) -> Result<bool> {
        auto row = TRY(sql.query("SELECT count(*) AS users FROM users"));
        TRY(row.next());
        return row.integer("users") == 0;
    }));
    if (!empty) return {};
    auto password = new_password();
    NewUser admin{std::string(kFirstAdminName), TRY(hash_password(password)), Role::Admin, std::nullopt,
                  "BASIC"};
    auto file = service.folder / kAdminPasswordFile;
    auto created = service.db.transaction([&](Connection& sql) -> Checked<UserRecord> {
        auto user = TRY(add_user(sql, admin, now_text(service.clock)));
        // Inside the transaction: when the file cannot be written, no administrator is left without one.
        if (auto written = write_password_file(file, user.username, password); !written)
            return refuse(500, written.error().message());
        return user;
    });
    // The details are preferred because the message of a refusal is only its general title, such
    // as "Conflict".
    if (!created)
        return fail(fmt::format("creating the first administrator: {}",
                                created.error().details.value_or(created.error().message)));
    return {};
}

// The returned text is the only copy of the password, so the caller has to pass it on.
Result<std::string> add_user_with_new_password(ServiceState& service, std::string_view username, Role role) {
    auto password = new_password();
    NewUser user{std::string(username), TRY(hash_password(password)), role, std::nullopt, "BASIC"};
    auto added = service.db.transaction(
        [&](Connection& sql) -> Checked<UserRecord> { return add_user(sql, user, now_text(service.clock)); });
    if (!added) return fail(added.error().details.value_or(added.error().message));
    return password;
}

}  // namespace kelmo::service
