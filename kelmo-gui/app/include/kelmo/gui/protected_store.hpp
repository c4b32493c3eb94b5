#pragma once
// The protected store of the session's secrets: the session token, the user record, the desktop refresh
// token and its trusted-until time. The persistent part lives in the desktop's Secret Service (libsecret);
// the until-exit part lives in this process's memory only. Where no Secret Service answers, or it has no
// default collection to store into (making one would ask for a password), both parts are kept in memory
// until exit (announced once on stderr): secrets are never written to a file in the clear.
//
// The interface reaches it through the three commands of commands/protected_store_commands.hpp.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "kelmo/core/error.hpp"
#include "kelmo/gui/shell.hpp"

namespace kelmo::gui {

enum class StorePart { Persistent, UntilExit };

// Where the persistent part is kept.
class SecretBackend {
  public:
    virtual ~SecretBackend() = default;
    virtual Result<std::optional<std::string>> lookup(std::string_view key) = 0;
    virtual Status store(std::string_view key, std::string_view value) = 0;
    virtual Status clear(std::string_view key) = 0;
};

// Keeps secrets in process memory until exit.
class MemorySecretBackend final : public SecretBackend {
  public:
    Result<std::optional<std::string>> lookup(std::string_view key) override;
    Status store(std::string_view key, std::string_view value) override;
    Status clear(std::string_view key) override;

  private:
    std::map<std::string, std::string, std::less<>> values_;
};

// The Secret Service through libsecret, or why it cannot be used (no session bus, no service).
Result<std::unique_ptr<SecretBackend>> open_secret_service();

// True for the four keys the store holds.
bool is_protected_key(std::string_view key);
// Fails with "unknown protected store key: <key>" for any other.
Status check_protected_key(std::string_view key);

class ProtectedStore {
  public:
    explicit ProtectedStore(std::unique_ptr<SecretBackend> persistent);

    Result<std::optional<std::string>> get(StorePart part, std::string_view key);
    Status set(StorePart part, std::string_view key, std::string_view value);
    Status remove(StorePart part, std::string_view key);

  private:
    std::mutex mutex_;
    std::unique_ptr<SecretBackend> persistent_;
    MemorySecretBackend until_exit_;
};

// The store the application uses: the Secret Service, else memory only with one notice on `notice`.
// KELMO_PROTECTED_STORE=memory selects memory only without probing (tests).
std::shared_ptr<ProtectedStore> open_protected_store(std::ostream& notice);

}  // namespace kelmo::gui
