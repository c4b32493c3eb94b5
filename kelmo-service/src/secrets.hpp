#pragma once
// Tokens and passwords. Tokens are 32 random bytes in hex, stored only as their BLAKE2b hash; passwords are
// stored as libsodium's argon2id strings. `init_secrets` must have run once before any of these.

#include <cstddef>
#include <string>
#include <string_view>

#include "kelmo/core/error.hpp"

namespace kelmo::service {

Status init_secrets();

// 64 hex digits of fresh randomness.
std::string new_token();
// The hex of the token's 32-byte BLAKE2b hash: what the database keeps.
std::string token_hash(std::string_view token);

// A password for a new account: 20 characters of letters and digits without look-alikes (about 115 bits).
std::string new_password();

// Every argon2 computation of the process takes a place first: at most `kArgon2Running` run at once (each
// holds 64 MiB while it runs) and at most `kArgon2Waiting` more wait their turn; with every place taken the
// work is refused at once, its error `service_busy`, instead of piling up threads and memory.
inline constexpr std::size_t kArgon2Running = 2;
inline constexpr std::size_t kArgon2Waiting = 8;

class Argon2Place {
  public:
    // A place, or the refusal when every one is taken.
    static Result<Argon2Place> take();
    Argon2Place(Argon2Place&& other) noexcept;
    Argon2Place(const Argon2Place&) = delete;
    Argon2Place& operator=(const Argon2Place&) = delete;
    ~Argon2Place();

    // Each waits for its turn to run, then runs.
    Result<std::string> hash(std::string_view password);
    bool matches(std::string_view stored_hash, std::string_view password);

  private:
    Argon2Place() = default;
    bool held_ = false;
};

// Takes a place itself.
Result<std::string> hash_password(std::string_view password);

// The most argon2 computations that ever ran at once in this process.
std::size_t most_argon2_at_once();

}  // namespace kelmo::service
