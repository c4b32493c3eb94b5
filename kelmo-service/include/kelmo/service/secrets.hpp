#pragma once
// Tokens and passwords. Tokens are 32 random bytes in hex, stored only as their BLAKE2b hash; passwords are
// stored as libsodium's argon2id strings. `init_secrets` must have run once before any of these.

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
Result<std::string> hash_password(std::string_view password);
bool password_matches(std::string_view stored_hash, std::string_view password);

}  // namespace kelmo::service
