#pragma once
// Where the service keeps its data: `$XDG_DATA_HOME/<data folder>/service/` (else
// `~/.local/share/<data folder>/service/`), a folder only its user may enter (0700). It holds the database
// (`service.db`), the uploaded files (`files/`), the password-reset mails (`outbox.jsonl`) and the first
// administrator's password (`admin-password.txt`).

#include <filesystem>

#include "kelmo/core/error.hpp"

namespace kelmo::service {

// The default folder from the environment.
Result<std::filesystem::path> default_service_folder();

// Creates the folder (and its parents) when missing and makes it 0700.
Status prepare_service_folder(const std::filesystem::path& folder);

inline constexpr const char* kDatabaseFile = "service.db";
inline constexpr const char* kAdminPasswordFile = "admin-password.txt";
inline constexpr const char* kOutboxFile = "outbox.jsonl";

}  // namespace kelmo::service
